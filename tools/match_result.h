// What one headless match leaves behind: the score, the time played and the
// referee's decisions with the running tick in which each came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulation/readouts.h"

namespace tarvo {

struct GoalEvent {
    int64_t tick = 0;  // running tick, from 1; 0 is the kick-off
    Goal goal = Goal::Left;
    bool operator==(const GoalEvent&) const = default;
};

struct FoulEvent {
    int64_t tick = 0;
    int team = 1;  // the side with two robots in one goal area
    bool operator==(const FoulEvent&) const = default;
};

// A team that could not go on: its module crashed, hung, exited or broke its
// sandbox. The match ends at that tick and the team loses it.
struct Forfeit {
    int team = 1;       // 1 or 2
    int64_t tick = 0;   // running tick in which it happened; 0 is the kick-off
    std::string reason; // one line: team, module file, tick and what happened
    bool operator==(const Forfeit&) const = default;
};

// At most this many goals and as many fouls are listed per match; a module
// can cause a foul on every tick, and the rest are only counted.
constexpr std::size_t kMaxListedEvents = 10000;

struct MatchResult {
    int16_t scoreLeft = 0;   // goals into the left goal (team 1's)
    int16_t scoreRight = 0;  // goals into the right goal (team 2's)
    int64_t ticks = 0;       // running ticks played
    int32_t matchMs = 0;     // the match clock at the end, ms
    std::vector<GoalEvent> goals;  // in the order they happened
    std::vector<FoulEvent> fouls;
    int64_t goalsLeftOut = 0;  // goals beyond kMaxListedEvents, counted only
    int64_t foulsLeftOut = 0;
    std::optional<Forfeit> forfeit;  // set when a team forfeited the match
    int64_t overruns[2] = {0, 0};    // late answers thrown away, team 1 and team 2
    bool operator==(const MatchResult&) const = default;
};

}  // namespace tarvo

// What one headless match leaves behind: the score, the time played and the
// referee's decisions with the running tick in which each came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "loader/match_clock.h"
#include "simulation/readouts.h"
#include "loader/debug_frame.h"
#include "runner/match_stats.h"

namespace tarvo {

// Who scored: the robot that last touched the ball before it went in, since
// the last restart. Team 1 (bodies +1..+3) scores into the left goal, team 2
// into the right one; a goal into a team's own goal is an own goal.
struct GoalEvent {
    int64_t tick = 0;  // running tick, from 1; 0 is the kick-off
    Goal goal = Goal::Left;
    int team = 0;          // the last toucher's team, 1 or 2; 0 when no robot touched the ball
    int robot = 0;         // its robot number 1..3; 0 with team 0
    bool ownGoal = false;  // the toucher's team defends the goal the ball went in
    bool operator==(const GoalEvent&) const = default;
};

// The goal event of a goal into `which` after the ball was last touched by
// body `toucher` (+-1..+-3; 0 for none).
GoalEvent attributeGoal(int64_t tick, Goal which, int toucher);

struct FoulEvent {
    int64_t tick = 0;
    int team = 1;  // the side with two robots in one goal area
    bool operator==(const FoulEvent&) const = default;
};

// A team that could not go on: its module crashed, hung, exited or broke its
// sandbox. The match ends at that tick and the team loses it.
struct Forfeit {
    int team = 1;        // 1 or 2
    int64_t tick = 0;    // running tick in which it happened; 0 is the kick-off
    std::string reason;  // one line: team, module file, tick and what happened
    bool operator==(const Forfeit&) const = default;
};

// At most this many goals and as many fouls are listed per match; a module
// can cause a foul on every tick, and the rest are only counted.
constexpr std::size_t kMaxListedEvents = 10000;

struct MatchResult {
    int16_t scoreLeft = 0;         // goals into the left goal (team 1's)
    int16_t scoreRight = 0;        // goals into the right goal (team 2's)
    int64_t ticks = 0;             // running ticks played
    int32_t matchMs = 0;           // the match clock at the end, ms
    std::vector<GoalEvent> goals;  // in the order they happened
    std::vector<FoulEvent> fouls;
    int64_t goalsLeftOut = 0;  // goals beyond kMaxListedEvents, counted only
    int64_t foulsLeftOut = 0;
    std::optional<Forfeit> forfeit;  // set when a team forfeited the match
    int64_t overruns[2] = {0, 0};    // late answers thrown away, team 1 and team 2
    // How the modules read the time of day; seed with ClockMode::Match.
    ClockMode clock = ClockMode::Wall;
    uint64_t seed = 0;
    std::optional<MatchStats> stats;  // when asked for (--stats)
    // What each team drew through the debug channel; only when one did.
    std::optional<std::array<DebugCounts, 2>> debug;
    bool operator==(const MatchResult&) const = default;
};

inline GoalEvent attributeGoal(int64_t tick, Goal which, int toucher) {
    GoalEvent g;
    g.tick = tick;
    g.goal = which;
    if (toucher != 0) {
        g.team = toucher > 0 ? 1 : 2;
        g.robot = toucher > 0 ? toucher : -toucher;
        // Team 2 defends the left goal, team 1 the right one.
        g.ownGoal = (which == Goal::Left) == (g.team == 2);
    }
    return g;
}

}  // namespace tarvo

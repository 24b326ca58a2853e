// What one headless match leaves behind: the score, the time played and the
// referee's decisions with the running tick in which each came.
#pragma once

#include <cstdint>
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

struct MatchResult {
    int16_t scoreLeft = 0;   // goals into the left goal (team 1's)
    int16_t scoreRight = 0;  // goals into the right goal (team 2's)
    int64_t ticks = 0;       // running ticks played
    int32_t matchMs = 0;     // the match clock at the end, ms
    std::vector<GoalEvent> goals;  // in the order they happened
    std::vector<FoulEvent> fouls;
    bool operator==(const MatchResult&) const = default;
};

}  // namespace tarvo

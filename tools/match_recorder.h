// The headless runner's readouts: no panel to show, so it keeps the referee's
// decisions, each stamped with the running tick in which it came.
#pragma once

#include <cstdint>
#include <vector>

#include "simulation/readouts.h"
#include "tools/match_result.h"

namespace tarvo {

class MatchRecorder : public Readouts {
public:
    // The tick that the next events belong to (0 for the kick-off).
    void setTick(int64_t tick) { tick_ = tick; }

    void goalScored(Goal which) override { goals_.push_back({tick_, which}); }
    void foulCommitted(int team) override { fouls_.push_back({tick_, team}); }

    // Goals and fouls recorded so far, in order.
    const std::vector<GoalEvent>& goals() const { return goals_; }
    const std::vector<FoulEvent>& fouls() const { return fouls_; }
    // Hands the recorded events over, leaving the recorder empty.
    std::vector<GoalEvent> takeGoals() { return std::move(goals_); }
    std::vector<FoulEvent> takeFouls() { return std::move(fouls_); }

private:
    int64_t tick_ = 0;
    std::vector<GoalEvent> goals_;
    std::vector<FoulEvent> fouls_;
};

}  // namespace tarvo

// The referee log: the readouts of a match with no panel to show. It keeps
// the referee's decisions, each stamped with the running tick in which it
// came, and names the robot behind each goal. It writes no record.
#pragma once

#include <cstdint>
#include <vector>

#include "simulation/readouts.h"
#include "runner/match_result.h"

namespace tarvo {

class RefereeLog : public Readouts {
public:
    // The tick that the next events belong to (0 for the kick-off).
    void setTick(int64_t tick) { tick_ = tick; }

    // The robot that touched the ball last, since the last restart, is the
    // one who scored; every restart puts the ball at rest and forgets it.
    void ballTouched(int robot) override { lastTouch_ = robot; }
    void goalScored(Goal which) override {
        if (goals_.size() < kMaxListedEvents) {
            goals_.push_back(attributeGoal(tick_, which, lastTouch_));
        } else {
            ++goalsLeftOut_;
        }
        lastTouch_ = 0;
    }
    void foulCommitted(int team) override {
        if (fouls_.size() < kMaxListedEvents) {
            fouls_.push_back({tick_, team});
        } else {
            ++foulsLeftOut_;
        }
        lastTouch_ = 0;
    }

    // Goals and fouls recorded so far, in order.
    const std::vector<GoalEvent>& goals() const { return goals_; }
    const std::vector<FoulEvent>& fouls() const { return fouls_; }
    // Events beyond the first kMaxListedEvents of each kind.
    int64_t goalsLeftOut() const { return goalsLeftOut_; }
    int64_t foulsLeftOut() const { return foulsLeftOut_; }
    // Hands the recorded events over, leaving the log empty.
    std::vector<GoalEvent> takeGoals() { return std::move(goals_); }
    std::vector<FoulEvent> takeFouls() { return std::move(fouls_); }

private:
    int64_t tick_ = 0;
    int lastTouch_ = 0;  // body index; 0: no robot since the last restart
    std::vector<GoalEvent> goals_;
    std::vector<FoulEvent> fouls_;
    int64_t goalsLeftOut_ = 0;
    int64_t foulsLeftOut_ = 0;
};

}  // namespace tarvo

// The referee's goals and fouls of a match as the desktop shows them (the
// notices, the replay's event list and the timeline's marks), each with the
// running tick it came in and, for a goal, the robot that touched the ball
// last before it went in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/forwarding_readouts.h"
#include "record/viewer_rules.h"
#include "simulation/readouts.h"
#include "simulation/world.h"

namespace tarvo {

struct MatchEvent {
    int64_t tick = 0;         // the running tick it happened in
    bool goal = false;        // else a foul
    Goal which = Goal::Left;  // goals: the goal the ball went into
    int team = 0;  // goals: the team it counts for (1 scores into the left goal); fouls: the team that fouled
    int scorer = 0;  // goals: body index of the last robot to touch the ball (+-1..+-3); 0 for none
    bool operator==(const MatchEvent&) const = default;

    // The scorer's team (1 or 2) and robot number (1..3); 0 for no scorer.
    int scorerTeam() const { return scorer > 0 ? 1 : scorer < 0 ? 2 : 0; }
    int scorerRobot() const { return scorer < 0 ? -scorer : scorer; }
    // The last robot to touch the ball defends the goal it went into.
    bool ownGoal() const { return goal && scorer != 0 && scorerTeam() != team; }
};

// "GOAL team 2 (ZORVIK2) robot 1", "GOAL team 2 (ZORVIK2), own goal by team 1
// (ZORVIK1) robot 3", "GOAL team 1 (ZORVIK1)" when no robot touched the ball:
// the team the goal counts for first. "foul team 1 (ZORVIK1)".
std::string eventText(const MatchEvent& event, const std::string& team1Name, const std::string& team2Name);

// Where to land for the previous or next goal or foul (goals only, if asked)
// from tick `from`: `lead` ticks before it, not before 0. -1 when there is none.
int64_t eventLanding(const std::vector<MatchEvent>& events, int64_t from, bool next, bool goalsOnly,
                     int64_t lead);

// The event whose notice shows at running tick `tick`: the last one at or
// before it, if it came less than kNoticeTicks before. Null for none.
const MatchEvent* eventShownAt(const std::vector<MatchEvent>& events, int64_t tick);

// Passes every report on to `inner` (none: to nobody) and keeps the goals
// and fouls. The last touch is forgotten at every restart: a goal, a foul, a
// kick-off.
class EventCollector : public ForwardingReadouts {
public:
    EventCollector(const World& world, Readouts* inner);

    const std::vector<MatchEvent>& events() const { return events_; }
    // A kick-off: the ball is put at rest on the centre spot.
    void kickedOff() { lastTouch_ = 0; }

    void goalScored(Goal which) override;
    void foulCommitted(int team) override;
    void ballTouched(int robot) override;

private:
    const World& world_;
    int lastTouch_ = 0;
    std::vector<MatchEvent> events_;
};

}  // namespace tarvo

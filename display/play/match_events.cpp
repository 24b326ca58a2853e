/*
 * Collects goals and fouls from the referee's reports, stamped with the world's running tick, and
 * words and searches the resulting list. A touch is held until a goal stores it as its scorer;
 * goals and fouls both clear it. eventShownAt needs the list in tick order, while eventLanding
 * sorts its own landing ticks.
 */
#include "display/play/match_events.h"

#include <algorithm>

namespace tarvo {

std::string eventText(const MatchEvent& event, const std::string& team1Name, const std::string& team2Name) {
    auto team = [&](int t) {
        return "team " + std::to_string(t) + " (" + (t == 1 ? team1Name : team2Name) + ")";
    };
    if (!event.goal) return "foul " + team(event.team);
    // The team the goal counts for comes first, always.
    if (event.scorer == 0) return "GOAL " + team(event.team);
    const std::string robot = " robot " + std::to_string(event.scorerRobot());
    if (event.ownGoal())
        return "GOAL " + team(event.team) + ", own goal by " + team(event.scorerTeam()) + robot;
    return "GOAL " + team(event.team) + robot;
}

int64_t eventLanding(const std::vector<MatchEvent>& events, int64_t from, bool next, bool goalsOnly,
                     int64_t lead) {
    std::vector<int64_t> at;
    for (const MatchEvent& e : events)
        if (e.goal || !goalsOnly) at.push_back(std::max<int64_t>(0, e.tick - lead));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    // Both searches leave out `from` itself, so repeated jumps move on. With goals at 500 and 900
    // and a lead of 200 the landings are 300 and 700: from 300, next gives 700 and previous gives
    // -1.
    if (next) {
        auto it = std::upper_bound(at.begin(), at.end(), from);
        return it == at.end() ? -1 : *it;
    }
    auto it = std::lower_bound(at.begin(), at.end(), from);
    return it == at.begin() ? -1 : *std::prev(it);
}

// The result points into `events` and holds only until that vector changes.
const MatchEvent* eventShownAt(const std::vector<MatchEvent>& events, int64_t tick) {
    auto after = std::upper_bound(events.begin(), events.end(), tick,
                                  [](int64_t t, const MatchEvent& e) { return t < e.tick; });
    if (after == events.begin()) return nullptr;
    const MatchEvent& last = *std::prev(after);
    return tick - last.tick < kNoticeTicks ? &last : nullptr;
}

namespace {

// Static, so the reference stays valid for a collector made without an inner readout.
Readouts& nobody() {
    static Readouts none;
    return none;
}

}  // namespace

EventCollector::EventCollector(const World& world, Readouts* inner)
    : ForwardingReadouts(inner != nullptr ? *inner : nobody()), world_(world) {}

void EventCollector::goalScored(Goal which) {
    events_.push_back({world_.ticks, true, which, which == Goal::Left ? 1 : 2, lastTouch_});
    lastTouch_ = 0;
    ForwardingReadouts::goalScored(which);
}

void EventCollector::foulCommitted(int team) {
    events_.push_back({world_.ticks, false, Goal::Left, team, 0});
    lastTouch_ = 0;
    ForwardingReadouts::foulCommitted(team);
}

void EventCollector::ballTouched(int robot) {
    lastTouch_ = robot;
    ForwardingReadouts::ballTouched(robot);
}

}  // namespace tarvo

/*
 * Sets the process's host clock just before passing each call to the wrapped team, so that its
 * module reads the time of its own match. A call for a match on the other clock may have changed
 * the setting in between, so it is set anew each time.
 */
#include "loader/clocked_team.h"

#include "loader/host_clock.h"
#include "loader/match_clock.h"

namespace tarvo {

void ClockedTeam::serve(const World& world) const {
    setHostTimeOfDay(matchTimeOfDay(start_, world.matchClock));
}

void ClockedTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    serve(world);
    inner_->place(world, kind, robots);
}

void ClockedTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    serve(world);
    inner_->decide(world, previous, answers);
}

void WallClockTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    setHostWallClock();
    inner_->place(world, kind, robots);
}

void WallClockTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    setHostWallClock();
    inner_->decide(world, previous, answers);
}

void WallClockTeam::decisionDue(const World& world, const Decision& previous) {
    setHostWallClock();
    inner_->decisionDue(world, previous);
}

// Null is answered before wrapping, since the wrappers call through inner_ unchecked; a mode other
// than Match gets the wall clock.
std::unique_ptr<Team> servedClock(Team* inner, const MatchClockSetting& clock, int64_t match) {
    if (inner == nullptr) return nullptr;
    if (clock.mode == ClockMode::Match)
        return std::make_unique<ClockedTeam>(inner, matchStartTimeOfDay(clock.seed, match));
    return std::make_unique<WallClockTeam>(inner);
}

}  // namespace tarvo

/*
 * Sets the served time of day from the world's match clock before handing each call to inner_,
 * because the module may read the time while that call runs.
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

}  // namespace tarvo

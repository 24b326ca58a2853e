// The referee: goals, the goal-area rule, and the restarts through POSICIONA.
#pragma once

#include <cstdint>

#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

// Both modules place robots 1..3 (team 1 then team 2 for each number), at rest.
void placeTeams(World& world, const Teams& teams, int16_t kind);
// Ball centre past an end-line limit inside a goal mouth: score and restart.
void checkGoals(World& world, const Teams& teams, Readouts& out);
// Two robots of one team inside one goal area: restart on the foul spot.
void applyGoalAreaRule(World& world, const Teams& teams, Readouts& out);
// Ball to the centre, both teams placed, moved bodies redrawn, running set.
void kickOff(World& world, const Teams& teams, Readouts& out);

}  // namespace tarvo

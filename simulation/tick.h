// One simulation tick: the nine steps, in their fixed order.
#pragma once

#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

// Runs the nine steps if world.running, otherwise changes nothing.
// Returns whether a tick ran.
bool tick(World& world, const Teams& teams, Readouts& out);

}  // namespace tarvo

// The motion step: ball friction, pending turns, velocities into unit steps.
#pragma once

#include "simulation/world.h"

namespace tarvo {

// Ball friction every 100th tick (the first in the 200th), then for every body
// a pending turn of one degree or at most one unit per axis.
void moveBodies(World& world);

}  // namespace tarvo

// The closed field: end and side lines, and the four bevelled corners.
#pragma once

#include "simulation/world.h"

namespace tarvo {

// The ball rebounds with 80 % of the component that hits a line; a robot stops.
void bounceOffWalls(World& world);
// The bevels x+y=70, x+y=2130, x-y=1230, y-x=830 mirror the velocity at 80 %.
void bounceOffCorners(World& world);

}  // namespace tarvo

// Contacts between bodies: robots stop, a touched ball is kicked, and every
// touching pair is pushed apart along its line of centres.
#pragma once

#include <cstdint>

#include "simulation/readouts.h"
#include "simulation/world.h"

namespace tarvo {

// The 21 pairs, (i, j) for i = -3..2 and j = i+1..3, in that order. Each
// kick is reported to out.ballTouched, which observes and changes nothing.
void resolveContacts(World& world, Readouts& out);
// The same with nobody told of the touches.
void resolveContacts(World& world);
// Robot k (+-1..+-3) kicks the ball: only the ball's velocity and accumulators change.
void kickBall(World& world, int k);
// Pushes a touching pair about 1.1 x (size_i + size_j) apart around its midpoint.
// dx, dy = centre of i minus centre of j; dist their length.
void separatePair(World& world, int i, int j, int32_t dx, int32_t dy, double dist);

}  // namespace tarvo

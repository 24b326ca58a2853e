// How a viewer moves through a match and what it tells, the same in the
// desktop program and in the browser page (which reads them from the core
// compiled for it): where a jump to a goal or foul lands, how long a notice
// stays, the step of one decision cycle, and the speeds a match plays at.
#pragma once

#include <cstdint>

#include "simulation/match_constants.h"

namespace tarvo {

// A jump to a goal or foul lands this many running ticks before it: 2 s of match time.
constexpr int64_t kEventLeadTicks = 2 * kTicksPerSecond;
// A goal's or foul's notice stays this long on the field: 2 s of match time.
constexpr int64_t kNoticeTicks = 2 * kTicksPerSecond;
// The step of Right and Left: one decision cycle.
constexpr int64_t kCycleTicks = kDecisionPeriod;
// The paced speeds: 2^log2 times real time, from 1/16 to 64.
constexpr int kSlowestSpeedLog2 = -4;
constexpr int kFastestSpeedLog2 = 6;

}  // namespace tarvo

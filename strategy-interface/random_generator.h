// The strategy modules' pseudo-random generator: a 32-bit linear congruential
// generator reseeded from the local time of day. Every module links its own
// copy of this library (hidden, linked privately), so each module has its own
// seed and no module can disturb another's draws.
#pragma once

#include <cstdint>

#include "local_clock.h"

namespace tarvo {

// The module-wide seed; the only state a strategy module keeps.
extern std::uint32_t randomSeed;

// The seed a time of day gives: (second * 256 + hundredths) in the high 16 bits,
// (hour * 256 + minute) in the low 16 bits.
std::uint32_t seedFromTimeOfDay(const TimeOfDay& t);

// Sets randomSeed from the local time of day (readLocalTimeOfDay).
void reseedFromClock();

// Advances randomSeed to (randomSeed * 134775813 + 1) mod 2^32 and returns the
// integer part of randomSeed * n / 2^32: a draw in 0..n-1 for n in 1..65535.
std::uint16_t randomBelow(std::uint16_t n);

}  // namespace tarvo

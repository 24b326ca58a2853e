// The match clock: the time of day that the strategy modules read, made a
// function of the match instead of the wall clock, so that a seed plays a
// match again exactly.
//
// A match of seed S and number N (from 1 within a run) starts at the time of
// day
//     start = mix64(S * 2^32 + N) mod 8,640,000      (hundredths after midnight)
// with mix64 the SplitMix64 step, all arithmetic modulo 2^64:
//     z = x + 0x9E3779B97F4A7C15
//     z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//     z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//     mix64(x) = z ^ (z >> 31)
// and its time of day advances by one hundredth of a second every 10 ms of
// the match clock (every 20 ticks):
//     timeOfDay = (start + matchClock / 10) mod 8,640,000
// where matchClock is World::matchClock (ms) when a module is called.
#pragma once

#include <cstdint>

#include "simulation/clock_mode.h"
#include "tarvo_strategy.h"

namespace tarvo {

constexpr int32_t kHundredthsPerDay = TARVO_HUNDREDTHS_PER_DAY;

// The SplitMix64 step above.
constexpr uint64_t mix64(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The time of day at which match `match` (from 1) of seed `seed` starts.
constexpr int32_t matchStartTimeOfDay(uint64_t seed, int64_t match) {
    const uint64_t x = (seed << 32) + static_cast<uint64_t>(match);
    return static_cast<int32_t>(mix64(x) % kHundredthsPerDay);
}

// The time of day a module reads at matchClockMs into a match that started at start.
constexpr int32_t matchTimeOfDay(int32_t start, int32_t matchClockMs) {
    const int64_t t = int64_t{start} + (matchClockMs >= 0 ? matchClockMs / 10 : 0);
    return static_cast<int32_t>(t % kHundredthsPerDay);
}

// A fresh seed for a run that names none: drawn from the wall clock.
uint64_t seedFromWallClock();

}  // namespace tarvo

// The local time of day the strategy modules reseed their generator from.
// The shipped modules link local_clock.cpp, which asks the host's match clock
// when the host serves one (TARVO_HOST_TIME_OF_DAY in tarvo_strategy.h) and
// reads the system clock otherwise; a test links its own definition of
// readLocalTimeOfDay instead, so the random paths of a strategy can be driven
// from a chosen time of day.
#pragma once

namespace tarvo {

// A local time of day at a resolution of hundredths of a second.
struct TimeOfDay {
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59
    int hundredths = 0;  // 0..99
};

// Reads the local time of day now: the host's match clock, or the real clock.
TimeOfDay readLocalTimeOfDay();

}  // namespace tarvo

// The host's side of the match clock: the time of day this process serves to
// the strategy modules it calls.
//
// The modules' clock code looks up the C function tarvo_host_time_of_day
// (TARVO_HOST_TIME_OF_DAY in tarvo_strategy.h) with dlsym(RTLD_DEFAULT, ...)
// on its first read and caches what it finds. So the function must be in the
// process's global scope before a module is first called: an executable links
// this library with tarvo_serve_host_clock(target) in CMake, which exports
// that one symbol from the executable. Until setHostTimeOfDay is called the
// process serves the wall clock, and modules read the real clock.
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
// Returns 1 and writes the served time of day (hundredths after midnight)
// when the process plays on the match clock; returns 0 on the wall clock.
__attribute__((visibility("default"))) int tarvo_host_time_of_day(int32_t* hundredthsOfDay);
}

namespace tarvo {

// From now on modules read this time of day (0..8639999; taken modulo a day).
void setHostTimeOfDay(int32_t hundredthsOfDay);
// From now on modules read the real clock.
void setHostWallClock();
// What the process serves now: the time of day, or nothing for the wall clock.
std::optional<int32_t> hostTimeOfDay();

}  // namespace tarvo

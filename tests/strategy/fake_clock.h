// A settable time of day for the strategy tests. The test executable links
// fake_clock.cpp in place of the real clock, so every reseedFromClock() inside
// the strategy code reads the time set here.
#pragma once

#include "local_clock.h"

namespace tarvo::testing {

// Makes every following readLocalTimeOfDay() return t.
void setFakeTimeOfDay(const TimeOfDay& t);

// A time of day from its four parts.
TimeOfDay timeOfDay(int hour, int minute, int second, int hundredths);

}  // namespace tarvo::testing

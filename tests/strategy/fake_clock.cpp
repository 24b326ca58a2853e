/*
 * Replaces the real clock with one stored time that setFakeTimeOfDay() overwrites and
 * readLocalTimeOfDay() returns, so time stands still between two sets.
 */
#include "fake_clock.h"

namespace tarvo {

namespace {
TimeOfDay fakeNow;
}  // namespace

TimeOfDay readLocalTimeOfDay() { return fakeNow; }

namespace testing {

void setFakeTimeOfDay(const TimeOfDay& t) { fakeNow = t; }

TimeOfDay timeOfDay(int hour, int minute, int second, int hundredths) {
    TimeOfDay t;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.hundredths = hundredths;
    return t;
}

}  // namespace testing
}  // namespace tarvo

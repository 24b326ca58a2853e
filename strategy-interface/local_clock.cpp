// The clock behind the modules' generator. A host that plays on a match clock
// of its own serves the time of day through an optional C function that the
// module looks up by name (so the module exports and needs nothing more than
// before); any other host, or a host on the wall clock, leaves the module on
// the real clock: wall-clock time broken down in the local time zone.
#include "local_clock.h"

#include <dlfcn.h>
#include <time.h>

#include "tarvo_strategy.h"

namespace tarvo {

namespace {

// Looked up once, on the first read: a host exports the function from its
// executable (or makes it global before it first calls a module), so it is
// there from the start or not at all. Modules are called from one thread only.
bool lookedUp = false;
TarvoHostTimeOfDayFn hostFn = nullptr;

TarvoHostTimeOfDayFn hostClock() {
    if (!lookedUp) {
        hostFn = reinterpret_cast<TarvoHostTimeOfDayFn>(dlsym(RTLD_DEFAULT, TARVO_HOST_TIME_OF_DAY));
        lookedUp = true;
    }
    return hostFn;
}

TimeOfDay fromHundredths(int32_t t) {
    TimeOfDay d;
    d.hour = t / 360000;
    d.minute = t / 6000 % 60;
    d.second = t / 100 % 60;
    d.hundredths = t % 100;
    return d;
}

TimeOfDay readRealTimeOfDay() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    TimeOfDay t;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    // A leap second reads as 60; keep the documented 0..59 range.
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    t.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
    return t;
}

}  // namespace

TimeOfDay readLocalTimeOfDay() {
    if (const TarvoHostTimeOfDayFn fn = hostClock()) {
        int32_t t = -1;
        // A value out of range is the host's fault; the real clock is then the safe answer.
        if (fn(&t) != 0 && t >= 0 && t < TARVO_HUNDREDTHS_PER_DAY) return fromHundredths(t);
    }
    return readRealTimeOfDay();
}

}  // namespace tarvo

// The real clock behind the modules' generator: wall-clock time broken down in
// the local time zone.
#include "local_clock.h"

#include <time.h>

namespace tarvo {

TimeOfDay readLocalTimeOfDay() {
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

}  // namespace tarvo

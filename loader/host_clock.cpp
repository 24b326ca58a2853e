#include "loader/host_clock.h"

#include "loader/match_clock.h"

namespace {
// Set on the calling thread right before each call of a module, and read by
// that call: one per thread, so threads that each play matches of their own
// (the training environments' workers) serve each its own match's clock.
thread_local bool serving = false;
thread_local int32_t served = 0;
}  // namespace

extern "C" int tarvo_host_time_of_day(int32_t* hundredthsOfDay) {
    if (!serving || hundredthsOfDay == nullptr) return 0;
    *hundredthsOfDay = served;
    return 1;
}

namespace tarvo {

void setHostTimeOfDay(int32_t hundredthsOfDay) {
    int32_t t = hundredthsOfDay % kHundredthsPerDay;
    if (t < 0) t += kHundredthsPerDay;
    served = t;
    serving = true;
}

void setHostWallClock() { serving = false; }

std::optional<int32_t> hostTimeOfDay() {
    if (!serving) return std::nullopt;
    return served;
}

}  // namespace tarvo

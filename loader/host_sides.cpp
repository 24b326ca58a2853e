#include "loader/host_sides.h"

namespace {
// Set on the calling thread right before each call, one per thread as the
// match clock is (loader/host_clock.cpp): the training environments' worker
// threads each play matches of their own.
thread_local bool serving = false;
thread_local tarvo::HostSides served;
}  // namespace

extern "C" int tarvo_host_sides(int32_t* playingSide, int32_t* ownSide) {
    if (!serving || playingSide == nullptr || ownSide == nullptr) return 0;
    *playingSide = served.playing;
    *ownSide = served.own;
    return 1;
}

namespace tarvo {

void setHostSides(HostSides sides) {
    served = sides;
    serving = true;
}

void clearHostSides() { serving = false; }

std::optional<HostSides> hostSides() {
    if (!serving) return std::nullopt;
    return served;
}

}  // namespace tarvo

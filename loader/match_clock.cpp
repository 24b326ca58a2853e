#include "loader/match_clock.h"

#include <time.h>

namespace tarvo {

uint64_t seedFromWallClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ns =
        static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<uint64_t>(now.tv_nsec);
    // Mixed, so that runs started close together get unrelated seeds.
    return mix64(ns) & kMaxSeed;
}

}  // namespace tarvo

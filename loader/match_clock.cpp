#include "loader/match_clock.h"

#include <time.h>

namespace tarvo {

const char* clockModeName(ClockMode mode) { return mode == ClockMode::Match ? "match" : "wall"; }

std::optional<ClockMode> clockModeFromName(const std::string& name) {
    if (name == "wall") return ClockMode::Wall;
    if (name == "match") return ClockMode::Match;
    return std::nullopt;
}

uint64_t seedFromWallClock() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ns = static_cast<uint64_t>(now.tv_sec) * 1'000'000'000ull +
                        static_cast<uint64_t>(now.tv_nsec);
    // Mixed, so that runs started close together get unrelated seeds.
    return mix64(ns) & kMaxSeed;
}

}  // namespace tarvo

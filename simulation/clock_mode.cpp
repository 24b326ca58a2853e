/*
 * Maps clock modes to names and back; matching is exact and case-sensitive, and any other name
 * gives nullopt.
 */
#include "simulation/clock_mode.h"

namespace tarvo {

const char* clockModeName(ClockMode mode) { return mode == ClockMode::Match ? "match" : "wall"; }

std::optional<ClockMode> clockModeFromName(const std::string& name) {
    if (name == "wall") return ClockMode::Wall;
    if (name == "match") return ClockMode::Match;
    return std::nullopt;
}

}  // namespace tarvo

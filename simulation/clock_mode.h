// How the strategy modules of a match read the time of day: the real clock,
// or the match clock of a seed (loader/match_clock.h has its formulas). The
// setting sits here, below the loader, because records and reports carry it
// without loading or serving anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo {

enum class ClockMode {
    Wall,   // modules read the real clock, as on the desktop
    Match,  // modules read the match clock from a seed
};

// "wall" or "match".
const char* clockModeName(ClockMode mode);
// The mode a name gives, if it is one.
std::optional<ClockMode> clockModeFromName(const std::string& name);

constexpr uint64_t kMaxSeed = UINT32_MAX;  // seeds are 0..4294967295

// How the matches of a run read the time of day.
struct MatchClockSetting {
    ClockMode mode = ClockMode::Wall;
    uint64_t seed = 0;  // with ClockMode::Match
    bool operator==(const MatchClockSetting&) const = default;
};

}  // namespace tarvo

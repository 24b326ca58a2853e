#include "random_generator.h"

namespace tarvo {

namespace {
constexpr std::uint32_t kMultiplier = 134775813u;  // LCG multiplier
constexpr std::uint32_t kIncrement = 1u;           // LCG increment
}  // namespace

std::uint32_t randomSeed = 0;

std::uint32_t seedFromTimeOfDay(const TimeOfDay& t) {
    const std::uint32_t high =
        static_cast<std::uint32_t>(t.second) * 256u + static_cast<std::uint32_t>(t.hundredths);
    const std::uint32_t low =
        static_cast<std::uint32_t>(t.hour) * 256u + static_cast<std::uint32_t>(t.minute);
    return (high << 16) + low;
}

void reseedFromClock() { randomSeed = seedFromTimeOfDay(readLocalTimeOfDay()); }

std::uint16_t randomBelow(std::uint16_t n) {
    // Unsigned 32-bit arithmetic wraps: this is the "mod 2^32".
    randomSeed = randomSeed * kMultiplier + kIncrement;
    // The 64-bit product keeps every bit of seed * n before taking its top half.
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(randomSeed) * n) >> 32);
}

}  // namespace tarvo

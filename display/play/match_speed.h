// How fast the desktop program plays a match: a power of two times real time
// (one second of match time, 2000 ticks, per second of wall time) from 1/16
// to 64, or "max", one tick per pass of the event loop with no pacing at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record/viewer_rules.h"
#include "simulation/match_constants.h"

namespace tarvo {

class MatchSpeed {
public:
    static constexpr int kSlowestLog2 = kSlowestSpeedLog2;  // x1/16
    static constexpr int kFastestLog2 = kFastestSpeedLog2;  // x64
    static constexpr int64_t kRealTimeTicksPerSecond = kTicksPerSecond;

    // Real time.
    constexpr MatchSpeed() = default;
    static constexpr MatchSpeed realTime() { return MatchSpeed(); }
    static constexpr MatchSpeed max() {
        MatchSpeed s;
        s.max_ = true;
        return s;
    }
    // 2^log2 times real time, log2 clamped to -4..6.
    static MatchSpeed times(int log2);

    bool isMax() const { return max_; }
    int log2() const { return log2_; }  // meaningless for max
    // Ticks per second of wall time: 125 .. 128000; 0 for max.
    int64_t ticksPerSecond() const;
    // The factor as a number (1/16 .. 64); 0 for max.
    double factor() const;

    // Twice as fast, stopping at 64; max stays max.
    MatchSpeed faster() const;
    // Half as fast, stopping at 1/16; max goes down to 64.
    MatchSpeed slower() const;

    // "x1", "x8", "x1/16", "max".
    std::string text() const;
    // "0.0625" .. "64" (a power of two; "1/16" style too) or "max".
    static std::optional<MatchSpeed> parse(std::string_view text);

    bool operator==(const MatchSpeed&) const = default;

private:
    int log2_ = 0;
    bool max_ = false;
};

// "x2.3", "x0.41", "x130": a measured speed as a factor of real time, two or
// three significant digits.
std::string speedFactorText(double factor);

// The legend's line under the speed: "speed x8" while paused; while playing
// the measured speed ("measured x2.3") when it is known and differs from the
// chosen one by more than 5 % (always at max, which has no chosen rate);
// otherwise empty.
std::string speedDetailText(bool playing, MatchSpeed chosen, std::optional<double> measured);

}  // namespace tarvo

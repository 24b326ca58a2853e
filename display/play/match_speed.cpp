#include "display/play/match_speed.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tarvo {

MatchSpeed MatchSpeed::times(int log2) {
    MatchSpeed s;
    s.log2_ = std::clamp(log2, kSlowestLog2, kFastestLog2);
    return s;
}

int64_t MatchSpeed::ticksPerSecond() const {
    if (max_) return 0;
    // 2000 = 125 x 16: every speed is a whole number of ticks a second.
    return log2_ >= 0 ? kRealTimeTicksPerSecond << log2_ : kRealTimeTicksPerSecond >> -log2_;
}

double MatchSpeed::factor() const { return max_ ? 0.0 : std::ldexp(1.0, log2_); }

MatchSpeed MatchSpeed::faster() const { return max_ ? *this : times(log2_ + 1); }

MatchSpeed MatchSpeed::slower() const { return max_ ? times(kFastestLog2) : times(log2_ - 1); }

std::string MatchSpeed::text() const {
    if (max_) return "max";
    char buffer[16];
    if (log2_ >= 0)
        std::snprintf(buffer, sizeof buffer, "x%d", 1 << log2_);
    else
        std::snprintf(buffer, sizeof buffer, "x1/%d", 1 << -log2_);
    return buffer;
}

std::optional<MatchSpeed> MatchSpeed::parse(std::string_view text) {
    if (text == "max") return max();
    const std::string s(text);
    if (s.empty()) return std::nullopt;
    double value = 0;
    const std::size_t slash = s.find('/');
    errno = 0;
    char* end = nullptr;
    if (slash == std::string::npos) {
        value = std::strtod(s.c_str(), &end);
        if (end != s.c_str() + s.size()) return std::nullopt;
    } else {
        // "1/16": a whole numerator over a whole denominator.
        const long num = std::strtol(s.c_str(), &end, 10);
        if (end != s.c_str() + slash || slash == 0) return std::nullopt;
        const char* denStart = s.c_str() + slash + 1;
        const long den = std::strtol(denStart, &end, 10);
        if (end == denStart || *end != '\0' || den <= 0) return std::nullopt;
        value = static_cast<double>(num) / static_cast<double>(den);
    }
    if (errno != 0 || !std::isfinite(value) || value <= 0) return std::nullopt;
    int exponent = 0;
    const double mantissa = std::frexp(value, &exponent);  // value = mantissa x 2^exponent
    if (mantissa != 0.5) return std::nullopt;              // not a power of two
    const int log2 = exponent - 1;
    if (log2 < kSlowestLog2 || log2 > kFastestLog2) return std::nullopt;
    return times(log2);
}

std::string speedDetailText(bool playing, MatchSpeed chosen, std::optional<double> measured) {
    // A measured speed within this fraction of the chosen one is not shown.
    constexpr double kShownDeviation = 0.05;
    if (!playing) return "speed " + chosen.text();
    if (!measured) return {};
    // Exactly 5 % off is close enough; the margin keeps a factor such as
    // 1.05, which has no exact binary form, on that side of the line.
    const double chosenFactor = chosen.factor();
    if (!chosen.isMax() && std::abs(*measured - chosenFactor) <= kShownDeviation * chosenFactor * (1 + 1e-9))
        return {};
    return "measured " + speedFactorText(*measured);
}

std::string speedFactorText(double factor) {
    char buffer[32];
    // %g would write 130 as 1.3e+02.
    if (factor >= 99.5)
        std::snprintf(buffer, sizeof buffer, "x%.0f", factor);
    else
        std::snprintf(buffer, sizeof buffer, "x%.2g", factor);
    return buffer;
}

}  // namespace tarvo

#include "display/drawing/robot_outline.h"

#include <cmath>

namespace tarvo {

namespace {

constexpr long double kRadiansPerDegree = 0.017453292519943295L;

// Cosine and sine of a whole-degree angle, computed once per angle. The
// redraw asks for the same few headings over and over, and extended-precision
// sine and cosine are the dearest part of drawing a robot. The cached values
// are the very values a fresh computation gives, so caching changes no pixel.
struct CosSin {
    long double cos;
    long double sin;
    bool known;
};
CosSin angleCache[65536];

const CosSin& cosSinOf(int16_t degrees) {
    CosSin& entry = angleCache[static_cast<uint16_t>(degrees)];
    if (!entry.known) {
        const long double theta = static_cast<long double>(degrees) * kRadiansPerDegree;
        entry.cos = std::cos(theta);
        entry.sin = std::sin(theta);
        entry.known = true;
    }
    return entry;
}

// Truncation toward zero of an extended value, kept to its low 16 bits.
// A direct conversion would switch the x87 rounding mode twice per call,
// which costs more than the rest of the outline; this takes a first guess
// through double precision and corrects it by exact extended comparisons.
int16_t low16(long double v) {
    auto k = static_cast<int64_t>(static_cast<double>(v));
    if (v >= 0) {
        while (static_cast<long double>(k) > v) --k;
        while (static_cast<long double>(k + 1) <= v) ++k;
    } else {
        while (static_cast<long double>(k) < v) ++k;
        while (static_cast<long double>(k - 1) >= v) --k;
    }
    return static_cast<int16_t>(k);
}

}  // namespace

std::array<QPoint, 4> robotOutline(int16_t x, int16_t y, int16_t heading, int16_t size) {
    // sqrt(2) from the single-precision 2.0, times the size, in extended precision.
    const long double r = std::sqrt(static_cast<long double>(2.0f)) * static_cast<long double>(size);
    std::array<QPoint, 4> corners;
    for (int k = 0; k < 4; ++k) {
        const auto angle = static_cast<int16_t>(heading + 45 + 90 * k);  // 16-bit arithmetic
        const CosSin& cs = cosSinOf(angle);
        corners[static_cast<std::size_t>(k)] = QPoint(low16(r * cs.cos + static_cast<long double>(x)),
                                                      low16(r * cs.sin + static_cast<long double>(y)));
    }
    return corners;
}

}  // namespace tarvo

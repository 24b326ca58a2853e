/*
 * Turns headings and centre offsets into radians for the C library's cosine and sine; both kick
 * functions share directionOf.
 */
#include "simulation/library_trig.h"

#include <cmath>
#include <numbers>

namespace tarvo {

double directionOf(double dy, double dx) {
    if (dx != 0) {
        double a = std::atan(dy / dx);
        // atan covers only the right half-plane: dx = -1, dy = 0 gives 0, moved to pi.
        if (dx < 0) a += std::numbers::pi;
        return a;
    }
    return dy > 0 ? std::numbers::pi / 2 : 3 * std::numbers::pi / 2;
}

HeadingTrig libraryHeadingTrig(int heading) {
    const double theta = heading * std::numbers::pi / 180;
    return {std::cos(theta), std::sin(theta)};
}

KickTrig libraryKickTrig(int dx, int dy) {
    const double a = directionOf(dy, dx);
    return {std::cos(a), std::sin(a)};
}

KickTrig libraryKickTrigBack(int dx, int dy) {
    const double a = directionOf(dy, dx);
    // Evaluated at -a itself, not by negating a sine, so the identity can be checked.
    return {std::cos(-a), std::sin(-a)};
}

}  // namespace tarvo

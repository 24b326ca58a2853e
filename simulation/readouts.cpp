#include "simulation/readouts.h"

#include <cmath>

#include "simulation/world.h"

namespace tarvo {

namespace {
constexpr int16_t kReadoutPeriod = 10;  // running ticks between speed readouts and redraws
}

int64_t roundedSquareRoot(int64_t n) {
    // The whole part r of the root first, corrected past the double's last
    // bit. Then, since (r + 1/2)^2 = r^2 + r + 1/4 is never a whole number,
    // the root of a whole n rounds up exactly when n > r^2 + r: no tie ever
    // comes up, and the result is what a correctly rounded root in any
    // precision, rounded to the nearest whole number, gives. It takes no x87
    // rounding call, whose cost swings with where the stack happens to lie.
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return n > r * r + r ? r + 1 : r;
}

std::string scoreText(int16_t left, int16_t right) {
    return std::to_string(left) + " x " + std::to_string(right);
}

void updateSpeedReadout(World& world, Readouts& out) {
    if (--world.readoutCountdown > 0) return;
    world.readoutCountdown = kReadoutPeriod;

    const Body& ball = world.bodies[kBall];
    // 64-bit so that two components of -32768 cannot overflow the sum.
    const int64_t squared = int64_t(ball.vx) * ball.vx + int64_t(ball.vy) * ball.vy;
    out.showBallSpeed(static_cast<int32_t>(roundedSquareRoot(squared)));
    out.redrawMovedBodies(world);
}

void advanceClock(World& world, Readouts& out) {
    world.clockRemainder += 1000;
    if (world.clockRemainder >= 2000) {
        world.clockRemainder -= 2000;
        ++world.matchClock;
    }
    if (world.matchClock % 100 == 0) out.showClock(world.matchClock / 100);
}

}  // namespace tarvo

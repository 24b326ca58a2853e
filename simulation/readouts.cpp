#include "simulation/readouts.h"

#include <cmath>

#include "simulation/world.h"

namespace tarvo {

namespace {
constexpr int16_t kReadoutPeriod = 10;  // running ticks between speed readouts and redraws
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
    const long double speed = std::sqrt(static_cast<long double>(squared));
    out.showBallSpeed(static_cast<int32_t>(std::nearbyint(speed)));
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

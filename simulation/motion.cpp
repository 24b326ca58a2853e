#include "simulation/motion.h"

#include <cstdlib>

namespace tarvo {

namespace {

constexpr int16_t kFrictionPeriod = 100;  // ticks between ball-friction steps
constexpr int kStepThreshold = 2000;      // accumulated |v| per one-unit step

// Friction: v * 0.95 truncated toward zero, which for every 16-bit v is the
// exact integer quotient 19 v / 20 (C++ division truncates toward zero).
inline int16_t applyFriction(int16_t v) { return static_cast<int16_t>(19 * v / 20); }

// One axis of the motion law: the accumulator gains |v|; above 2000 the body
// steps one unit toward the sign of v. Speeds above 2000 would let the
// accumulator grow without bound, so it is held at 2000 after the step:
// such a body then steps every tick, the fastest the law allows.
inline void stepAxis(int16_t& pos, int16_t& acc, int16_t v) {
    int a = acc + std::abs(static_cast<int>(v));
    if (a > kStepThreshold) {
        a -= kStepThreshold;
        pos = static_cast<int16_t>(pos + (v > 0) - (v < 0));
        if (a > kStepThreshold) a = kStepThreshold;
    }
    acc = static_cast<int16_t>(a);
}

}  // namespace

void moveBodies(World& world) {
    if (--world.frictionCountdown == 0) {
        world.frictionCountdown = kFrictionPeriod;
        Body& ball = world.bodies[kBall];
        ball.vx = applyFriction(ball.vx);
        ball.vy = applyFriction(ball.vy);
    }

    for (Body& b : world.bodies.slot) {
        if (b.turnLeft != 0) {
            // Turns are always clockwise, one degree a tick, standing still.
            // The heading is kept below 360 so it never reaches the 16-bit
            // limit; a negative heading (from a placement) counts up untouched.
            int heading = b.heading + 1;
            if (heading >= 360) heading -= 360;
            b.heading = static_cast<int16_t>(heading);
            b.turnLeft = static_cast<int16_t>(b.turnLeft - 1);
            b.vx = 0;
            b.vy = 0;
        }
        stepAxis(b.x, b.accX, b.vx);
        stepAxis(b.y, b.accY, b.vy);
    }
}

}  // namespace tarvo

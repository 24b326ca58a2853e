#include "simulation/contacts.h"

#include <algorithm>
#include <cmath>

#include "simulation/exact_trig.h"

namespace tarvo {

namespace {

constexpr double kKickDamping = 0.8;              // share of the mirrored relative velocity the ball keeps
constexpr double kSeparation = 1.1;               // pairs end 1.1 x (size_i + size_j) apart
constexpr int kMaxKickSpeed = kMaxBallComponent;  // per component, 1/2000 unit per tick

inline int roundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// (a + b) halved and rounded toward minus infinity.
inline int floorHalf(int a, int b) {
    const int s = a + b;
    return s >= 0 ? s / 2 : -((-s + 1) / 2);
}

}  // namespace

void kickBall(World& world, int k) {
    Body& ball = world.bodies[kBall];
    const Body& robot = world.bodies[k];

    // cos and sin of the line of centres' direction, as the native C library has them.
    const KickTrig t = kickTrig(ball.x - robot.x, ball.y - robot.y);

    // Relative velocity, computed wide so that no robot velocity can wrap it;
    // the clamp below bounds the result.
    const double rx = std::nearbyint(ball.vx - (robot.vx * 100) / 46.0);
    const double ry = std::nearbyint(ball.vy - (robot.vy * 100) / 46.0);

    // Into the contact frame, reverse the component along the contact line,
    // back out, damped.
    const double c = t.cos, s = t.sin;
    const double u = c * rx + s * ry;
    const double w = c * ry - s * rx;
    const double cn = t.cos, sn = -t.sin;  // cos(-a), sin(-a)
    const double nvx = std::nearbyint((cn * -u + sn * w) * kKickDamping);
    const double nvy = std::nearbyint((cn * w + sn * u) * kKickDamping);

    ball.vx = static_cast<int16_t>(std::clamp(nvx, -double(kMaxKickSpeed), double(kMaxKickSpeed)));
    ball.vy = static_cast<int16_t>(std::clamp(nvy, -double(kMaxKickSpeed), double(kMaxKickSpeed)));
    ball.accX = 0;
    ball.accY = 0;
}

void separatePair(World& world, int i, int j, int32_t dx, int32_t dy, double dist) {
    Body& a = world.bodies[i];
    Body& b = world.bodies[j];
    if (dist == 0) {
        // Same point: no line of centres, so push apart along x, i to the larger x.
        dx = 1;
        dy = 0;
        dist = 1;
    }
    const int mx = floorHalf(a.x, b.x);
    const int my = floorHalf(a.y, b.y);
    const double f = (a.size + b.size) / dist * kSeparation;
    const int hx = roundEven(f * dx) / 2;  // halved toward zero
    const int hy = roundEven(f * dy) / 2;
    a.x = static_cast<int16_t>(mx + hx);
    b.x = static_cast<int16_t>(mx - hx);
    a.y = static_cast<int16_t>(my + hy);
    b.y = static_cast<int16_t>(my - hy);
}

void resolveContacts(World& world) {
    Readouts nobody;
    resolveContacts(world, nobody);
}

void resolveContacts(World& world, Readouts& out) {
    for (int i = kFirstBody; i < kLastBody; ++i) {
        for (int j = i + 1; j <= kLastBody; ++j) {
            const Body& a = world.bodies[i];
            const Body& b = world.bodies[j];
            const int32_t dx = a.x - b.x;
            const int32_t dy = a.y - b.y;
            const int64_t reach = a.size + b.size;
            // Most pairs are apart along one axis alone; that settles the test
            // below without the squares, and gives the same answer.
            if (dx >= reach || -dx >= reach || dy >= reach || -dy >= reach) continue;
            // 64-bit squares: a body placed far off the field must not overflow the test.
            const int64_t d2 = int64_t(dx) * dx + int64_t(dy) * dy;
            if (d2 >= reach * reach) continue;

            if (i == kBall) {
                kickBall(world, j);
                out.ballTouched(j);
            } else if (j == kBall) {
                kickBall(world, i);
                out.ballTouched(i);
            } else {
                world.bodies[i].vx = world.bodies[i].vy = 0;
                world.bodies[j].vx = world.bodies[j].vy = 0;
            }
            separatePair(world, i, j, dx, dy, std::sqrt(double(d2)));
        }
    }
}

}  // namespace tarvo

// Small builders and printers shared by the core's tests.
#pragma once

#include <cstdint>
#include <ostream>

#include "simulation/world.h"

namespace tarvo {

// Readable failure messages for bodies and whole worlds.
inline void PrintTo(const Body& b, std::ostream* os) {
    *os << "{heading " << b.heading << ", turnLeft " << b.turnLeft << ", size " << b.size << ", at (" << b.x
        << ", " << b.y << "), v (" << b.vx << ", " << b.vy << "), acc (" << b.accX << ", " << b.accY
        << "), color " << b.color << "}";
}

inline void PrintTo(const World& w, std::ostream* os) {
    *os << "{running " << w.running << ", score " << w.scoreLeftGoal << ":" << w.scoreRightGoal << ", clock "
        << w.matchClock << "+" << w.clockRemainder << ", countdowns " << w.frictionCountdown << "/"
        << w.readoutCountdown << "/" << w.decisionCountdown;
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        *os << "\n  body " << i << " ";
        PrintTo(w.bodies[i], os);
    }
    *os << "}";
}

namespace test {

// Sets a body's position and velocity, leaving everything else as it is.
inline void put(Body& b, int x, int y, int vx = 0, int vy = 0) {
    b.x = static_cast<int16_t>(x);
    b.y = static_cast<int16_t>(y);
    b.vx = static_cast<int16_t>(vx);
    b.vy = static_cast<int16_t>(vy);
}

// The start world with every robot parked at rest on a row at y = 120, 150
// units apart (x 200..1100, the ball's slot left out), and the ball at rest
// on the centre spot. No parked robot touches another, a line or a bevel,
// so each test moves only the bodies it is about.
inline World parkedWorld() {
    World w = makeInitialWorld();
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        if (i == kBall) continue;
        put(w.bodies[i], 650 + 150 * i, 120);
    }
    return w;
}

// A parked world with the ball placed and moving as given.
inline World worldWithBall(int x, int y, int vx, int vy) {
    World w = parkedWorld();
    put(w.bodies[kBall], x, y, vx, vy);
    return w;
}

}  // namespace test
}  // namespace tarvo

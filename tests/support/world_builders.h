// Small builders and printers shared by the tests of the core, the loader
// and the runner.
#pragma once

#include <cstdint>
#include <ostream>

#include "simulation/decisions.h"
#include "simulation/readouts.h"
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

// A world in which every field is set away from a new match's: bodies at
// the edges of what 16 bits hold, scores, clock, countdowns, tick count, both
// triples, and the view the core itself built from those bodies.
inline World everyFieldSet() {
    World w = makeInitialWorld();
    const int16_t headings[] = {400, -30, -400, 90, 32759, -32760, 181};
    const int16_t xs[] = {0, 1300, -32768, 650, 32767, 37, 1263};
    const int16_t vxs[] = {-32768, 32767, 5, -5, 0, 1999, -1};
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        Body& b = w.bodies[i];
        const auto k = static_cast<std::size_t>(i + 3);
        b.heading = headings[k];
        b.turnLeft = static_cast<int16_t>(i == 2 ? -32768 : 7 * i);
        b.size = static_cast<int16_t>(30 + i);
        b.x = xs[k];
        b.y = static_cast<int16_t>(100 + 100 * (i + 3));
        b.vx = vxs[k];
        b.vy = static_cast<int16_t>(-3 * i);
        b.accX = static_cast<int16_t>(100 + i);
        b.accY = static_cast<int16_t>(200 + i);
        b.color = 0x00123456u + static_cast<uint32_t>(k);
    }
    w.scoreLeftGoal = 4;
    w.scoreRightGoal = 1;
    w.team1Decision = {ACTION_TURN, 1200, 45};
    w.team2Decision = {ACTION_DRIVE, -700, -32768};
    w.decisionCountdown = 1;
    Readouts none;
    runDecisionCycle(w, Teams{}, none);  // builds the view, asks no one
    w.running = true;
    w.matchClock = 12345;
    w.clockRemainder = 1000;
    w.frictionCountdown = 17;
    w.readoutCountdown = 3;
    w.decisionCountdown = 42;
    w.ticks = 987654;
    return w;
}

}  // namespace test
}  // namespace tarvo

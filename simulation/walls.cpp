#include "simulation/walls.h"

namespace tarvo {

namespace {

// v * 0.8 truncated toward zero: for every 16-bit v the exact integer
// quotient 4 v / 5.
inline int16_t damp(int v) { return static_cast<int16_t>(4 * v / 5); }

inline bool isRobot(const World& world, const Body& b) { return &b != &world.bodies[kBall]; }

// The bevel test: the centre is within about `size` of the bevel line when
// e < size * 1.41, asked exactly in integers as 100 e < 141 size.
inline bool nearBevel(int e, int size) { return 100 * e < 141 * size; }

}  // namespace

void bounceOffWalls(World& world) {
    for (Body& b : world.bodies.slot) {
        const int size = b.size;
        if (b.x < size || b.x > kFieldWidth - size) {
            // End lines; the side-line test waits for the next tick.
            b.vx = static_cast<int16_t>(-damp(b.vx));
            if (isRobot(world, b)) b.vx = b.vy = 0;
            b.x = static_cast<int16_t>(b.x < size ? size : kFieldWidth - size);
        } else if (b.y < size || b.y > kFieldHeight - size) {
            b.vy = static_cast<int16_t>(-damp(b.vy));
            if (isRobot(world, b)) b.vx = b.vy = 0;
            b.y = static_cast<int16_t>(b.y < size ? size : kFieldHeight - size);
        }
    }
}

void bounceOffCorners(World& world) {
    for (Body& b : world.bodies.slot) {
        const int x = b.x, y = b.y, size = b.size;
        const int u = b.vx;
        if (nearBevel(x + y - 70, size) || nearBevel(2130 - x - y, size)) {
            // Mirror at a line x + y = const.
            b.vx = static_cast<int16_t>(-damp(b.vy));
            b.vy = static_cast<int16_t>(-damp(u));
        } else if (nearBevel(1230 - x + y, size) || nearBevel(830 + x - y, size)) {
            // Mirror at a line x - y = const.
            b.vx = damp(b.vy);
            b.vy = damp(u);
        } else {
            continue;
        }
        if (isRobot(world, b)) b.vx = b.vy = 0;
        // Two units toward the centre line moves the body off whichever bevel.
        b.x = static_cast<int16_t>(x < 650 ? x + 2 : x - 2);
    }
}

}  // namespace tarvo

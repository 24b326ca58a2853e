// The world state of a match: seven bodies, score, clock, the countdowns that
// pace the tick, and the strategy view derived from the bodies. A plain,
// copyable, comparable value: the desktop program keeps one, tests, the
// headless runner and the replay viewer as many as they like. What the screen
// shows (where each body was last drawn) belongs to the field view, so a world
// can be saved, restored and compared without the screen falling out of step.
#pragma once

#include <array>
#include <cstdint>

#include "simulation/match_constants.h"
#include "tarvo_strategy.h"

// BodyView is a C struct from the module contract; give it equality so the
// whole world can be compared.
inline bool operator==(const BodyView& a, const BodyView& b) {
    return a.heading == b.heading && a.x == b.x && a.y == b.y && a.vx == b.vx && a.vy == b.vy;
}

namespace tarvo {

// Body indices: -3..-1 team 2 (robot n is -n), 0 the ball, 1..3 team 1.
constexpr int kFirstBody = -3;
constexpr int kLastBody = 3;
constexpr int kBall = 0;

constexpr int16_t kRobotSize = 37;  // half side of a robot square, field units
constexpr int16_t kBallSize = 21;   // ball radius, field units

// Colours as $00BBGGRR.
constexpr uint32_t kTeam1Color = 0x000000FF;  // red
constexpr uint32_t kTeam2Color = 0x00FFFF00;  // aqua
constexpr uint32_t kBallColor = 0x00007FFF;   // orange

constexpr int16_t kFieldWidth = 1300;  // x of the right end line
constexpr int16_t kFieldHeight = 900;  // y of the lower side line

// A table of seven entries addressed by body index -3..3.
template <class T>
struct BodyTable {
    std::array<T, 7> slot{};
    constexpr T& operator[](int i) { return slot[static_cast<std::size_t>(i + 3)]; }
    constexpr const T& operator[](int i) const { return slot[static_cast<std::size_t>(i + 3)]; }
    bool operator==(const BodyTable&) const = default;
};

// One moving body. Field order and widths are part of the model.
struct Body {
    int16_t heading = 0;   // whole degrees, not reduced (see moveBodies)
    int16_t turnLeft = 0;  // degrees of turn still pending; the body stands while != 0
    int16_t size = 0;      // half side of a robot (37), radius of the ball (21)
    int16_t x = 0;         // centre, field units
    int16_t y = 0;
    int16_t vx = 0;  // 1/2000 field unit per tick
    int16_t vy = 0;
    int16_t accX = 0;  // per-axis accumulators of |v|, 0..2000
    int16_t accY = 0;
    uint32_t color = 0;  // $00BBGGRR
    bool operator==(const Body&) const = default;
};

// One module's answer triple, owned by the simulator and never cleared: an
// output the module leaves unwritten keeps its previous value.
struct Decision {
    int16_t action = 0;
    int16_t speed = 0;
    int16_t turn = 0;
    bool operator==(const Decision&) const = default;
};

struct World {
    BodyTable<Body> bodies;
    bool running = false;
    int16_t scoreLeftGoal = 0;  // goals into the left goal, shown first
    int16_t scoreRightGoal = 0;
    int32_t matchClock = 0;                       // match time, ms
    int32_t clockRemainder = 0;                   // +1000 a tick, -2000 a millisecond
    int16_t frictionCountdown = 200;              // ticks to the next ball-friction step
    int16_t readoutCountdown = 10;                // ticks to the next speed readout and redraw
    int16_t decisionCountdown = kDecisionPeriod;  // ticks to the next strategy decision cycle
    int64_t ticks = 0;                            // running ticks since initWorld; tick N is the Nth
    BodyTable<BodyView> worldView;                // rebuilt at every decision cycle
    Decision team1Decision;
    Decision team2Decision;
    bool operator==(const World&) const = default;
};

// Start values of a new match: clock, scores and the tick count zero, bodies
// at their start places. The countdowns keep their values.
void initWorld(World& world);

// A World as the program has it once the main window exists.
World makeInitialWorld();

}  // namespace tarvo

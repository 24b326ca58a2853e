// The world state: start values, initWorld, and the record's layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "simulation/world.h"
#include "tests/support/world_builders.h"

namespace tarvo {
namespace {

// The body record is shared with code that reads it field by field: keep the
// order and the 16-bit widths.
static_assert(std::is_same_v<decltype(Body::heading), int16_t> &&
              std::is_same_v<decltype(Body::turnLeft), int16_t> &&
              std::is_same_v<decltype(Body::size), int16_t> && std::is_same_v<decltype(Body::x), int16_t> &&
              std::is_same_v<decltype(Body::y), int16_t> && std::is_same_v<decltype(Body::vx), int16_t> &&
              std::is_same_v<decltype(Body::vy), int16_t> && std::is_same_v<decltype(Body::accX), int16_t> &&
              std::is_same_v<decltype(Body::accY), int16_t> &&
              std::is_same_v<decltype(Body::color), uint32_t>);
// Strict less-than pins only the order of the fields, not their exact offsets, so padding ahead of
// the 32-bit color is still accepted.
static_assert(offsetof(Body, heading) < offsetof(Body, turnLeft) &&
              offsetof(Body, turnLeft) < offsetof(Body, size) && offsetof(Body, size) < offsetof(Body, x) &&
              offsetof(Body, x) < offsetof(Body, y) && offsetof(Body, y) < offsetof(Body, vx) &&
              offsetof(Body, vx) < offsetof(Body, vy) && offsetof(Body, vy) < offsetof(Body, accX) &&
              offsetof(Body, accX) < offsetof(Body, accY) && offsetof(Body, accY) < offsetof(Body, color));
// The clock needs the full 32 bits: a 600 s match ends at matchClock 600000, far past the 32767 an
// int16_t can hold.
static_assert(std::is_same_v<decltype(World::matchClock), int32_t> &&
              std::is_same_v<decltype(World::clockRemainder), int32_t> &&
              std::is_same_v<decltype(World::scoreLeftGoal), int16_t> &&
              std::is_same_v<decltype(World::frictionCountdown), int16_t>);

// No initWorld() runs here, so these values come from World's own construction. The countdowns
// matter most, because initWorld() leaves them as it finds them.
TEST(WorldState, ValuesAtProgramLoad) {
    const World w;
    EXPECT_FALSE(w.running);
    EXPECT_EQ(w.frictionCountdown, 200);
    EXPECT_EQ(w.readoutCountdown, 10);
    EXPECT_EQ(w.decisionCountdown, 100);
    EXPECT_EQ(w.team1Decision, (Decision{0, 0, 0}));
    EXPECT_EQ(w.team2Decision, (Decision{0, 0, 0}));
}

// Robots stand 300 apart at y = 1200 - 300 * index, so -3 gives 2100 and 3 gives 300. The ball,
// index 0, is off that rule at 450.
TEST(WorldState, InitWorldPutsEveryBodyOnItsStartPlace) {
    struct Case {
        int index;
        int16_t x, y, size;
        uint32_t color;
    };
    const Case cases[] = {
        {-3, 187, 2100, 37, 0x00FFFF00}, {-2, 187, 1800, 37, 0x00FFFF00}, {-1, 187, 1500, 37, 0x00FFFF00},
        {0, 650, 450, 21, 0x00007FFF},   {1, 187, 900, 37, 0x000000FF},   {2, 187, 600, 37, 0x000000FF},
        {3, 187, 300, 37, 0x000000FF},
    };
    const World w = makeInitialWorld();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const Body& b = w.bodies[c.index];
        // Body's order puts size before x and y, unlike Case. The zeros are heading, turnLeft,
        // both velocities and both accumulators: each body starts at rest with no turn pending.
        EXPECT_EQ(b, (Body{0, 0, c.size, c.x, c.y, 0, 0, 0, 0, c.color}));
    }
    EXPECT_FALSE(w.running);
    EXPECT_EQ(w.scoreLeftGoal, 0);
    EXPECT_EQ(w.scoreRightGoal, 0);
    EXPECT_EQ(w.matchClock, 0);
    EXPECT_EQ(w.clockRemainder, 0);
}

// Starting from a world with its fields already set makes a reset that initWorld() misses show up
// in the final comparison.
TEST(WorldState, InitWorldResetsMatchButLeavesCountdowns) {
    const World before = test::everyFieldSet();
    World w = before;

    initWorld(w);

    // The view and the triples are the decision cycle's: the next one
    // rebuilds the view, and a module's unwritten outputs keep their values.
    World expected = makeInitialWorld();
    // These three numbers must equal what everyFieldSet() stores; change them together.
    expected.frictionCountdown = 17;
    expected.readoutCountdown = 3;
    expected.decisionCountdown = 42;
    expected.worldView = before.worldView;
    expected.team1Decision = before.team1Decision;
    expected.team2Decision = before.team2Decision;
    EXPECT_EQ(w, expected);
}

// Index i lives in slot[i + 3], so valid indices run from -3 to 3.
TEST(WorldState, BodyTableIsIndexedFromMinusThree) {
    World w;
    w.bodies[-3].x = 11;
    w.bodies[0].x = 22;
    w.bodies[3].x = 33;
    EXPECT_EQ(w.bodies.slot[0].x, 11);
    EXPECT_EQ(w.bodies.slot[3].x, 22);
    EXPECT_EQ(w.bodies.slot[6].x, 33);
}

TEST(WorldState, WorldsCompareByValue) {
    const World a = test::parkedWorld();
    World b = a;
    EXPECT_EQ(a, b);
    b.bodies[-2].accY = 1;
    EXPECT_NE(a, b);
    // Restoring b first isolates the next change; otherwise the earlier difference alone would
    // satisfy EXPECT_NE.
    b = a;
    b.worldView[1].vx = 1;
    EXPECT_NE(a, b);
    b = a;
    b.team2Decision.turn = 1;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tarvo

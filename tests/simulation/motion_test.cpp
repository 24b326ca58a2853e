// The motion step: the one-unit-per-axis motion law, pending turns and the
// never-wrapping heading, and the ball's friction with its countdown.
#include <gtest/gtest.h>

#include <vector>

#include "simulation/motion.h"
#include "simulation/world.h"
#include "tests/support/world_builders.h"

namespace tarvo {
namespace {

// n ticks without a step, then one.
std::vector<int> zerosThenOne(std::size_t n) {
    // The last entry stands for tick n + 1, so 2000 zeros put the step in tick 2001.
    std::vector<int> v(n, 0);
    v.push_back(1);
    return v;
}

// A world whose friction never falls due during a short test.
World frictionlessWorld() {
    World w = test::parkedWorld();
    // The count drops by one a tick, so 30000 outlasts the 2001 ticks of the slowest motion case.
    w.frictionCountdown = 30000;
    return w;
}

// Each tick adds the size of the speed to the axis's accumulator. Once the sum is above 2000, not
// at it, the body moves one unit in the direction of the speed and 2000 is taken off. At 1000 the
// sums are 1000, 2000, 3000, so the third tick steps and leaves 1000, and the fifth steps again.
TEST(MotionLaw, StepsFollowTheAccumulator) {
    struct Case {
        const char* name;
        int16_t v;
        int16_t acc;
        std::vector<int> offsets;  // position after tick 1, 2, ... relative to the start
    };
    // What a step leaves over is held to at most 2000: at -32768 the first tick leaves 30768,
    // which is cut to 2000.
    const Case cases[] = {
        {"2000 fills the accumulator first, then a unit every tick", 2000, 0, {0, 1, 2, 3, 4}},
        {"-2000 the same towards smaller values", -2000, 0, {0, -1, -2, -3, -4}},
        {"1000: first step in the third tick, then every second", 1000, 0, {0, 0, 1, 1, 2, 2, 3}},
        {"-1000 with a carried-over 1500", -1000, 1500, {-1, -1, -2, -2, -3}},
        {"-600 with 1500 left over steps at once", -600, 1500, {-1, -1, -1, -1, -2}},
        {"0 with 1500 left over never moves", 0, 1500, {0, 0, 0, 0}},
        {"1 needs 2001 ticks for the first step", 1, 0, zerosThenOne(2000)},
        {"above 2000 saturates: one unit every tick from the first", 4000, 0, {1, 2, 3, 4, 5, 6}},
        {"-32768 also one unit a tick", -32768, 0, {-1, -2, -3, -4}},
    };
    for (const Case& c : cases) {
        for (bool alongY : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (alongY ? " (y axis)" : " (x axis)"));
            World w = frictionlessWorld();
            Body& b = w.bodies[2];
            test::put(b, 600, 400);
            (alongY ? b.vy : b.vx) = c.v;
            (alongY ? b.accY : b.accX) = c.acc;
            for (std::size_t t = 0; t < c.offsets.size(); ++t) {
                moveBodies(w);
                ASSERT_EQ((alongY ? b.y - 400 : b.x - 600), c.offsets[t]) << "after tick " << t + 1;
                ASSERT_EQ((alongY ? b.x : b.y), alongY ? 600 : 400) << "other axis moved";
                ASSERT_GE((alongY ? b.accY : b.accX), 0);
                ASSERT_LE((alongY ? b.accY : b.accX), 2000);
            }
        }
    }
}

TEST(MotionLaw, SpeedAbove2000NeverWrapsTheAccumulator) {
    // A kicked ball at 4000 (slowed by friction every 100 ticks, still above
    // 2000 for the whole run) moves one unit in every one of 1000 ticks.
    World w = test::worldWithBall(100, 450, 4000, -4000);
    for (int t = 1; t <= 1000; ++t) {
        moveBodies(w);
        const Body& ball = w.bodies[kBall];
        ASSERT_EQ(ball.x, 100 + t) << "tick " << t;
        // y ends at -550, because moveBodies itself stops at no field edge.
        ASSERT_EQ(ball.y, 450 - t) << "tick " << t;
        ASSERT_EQ(ball.accX, 2000) << "tick " << t;
        ASSERT_EQ(ball.accY, 2000) << "tick " << t;
    }
    // Nine friction steps, in ticks 200 to 1000, bring 4000 down to 2519.
    EXPECT_GT(w.bodies[kBall].vx, 2000);
}

// The accumulator holds no sign, so what was gathered in one direction counts toward the first
// step in the other. From an empty accumulator, -1500 would need two ticks to step.
TEST(MotionLaw, AccumulatorBelongsToTheAxisNotTheDirection) {
    World w = frictionlessWorld();
    Body& b = w.bodies[-1];
    test::put(b, 600, 400, 1000, 0);
    moveBodies(w);  // accX 1000
    EXPECT_EQ(b.accX, 1000);
    b.vx = -1500;  // reversed: 2500 > 2000, one unit back at once
    moveBodies(w);
    EXPECT_EQ(b.x, 599);
    EXPECT_EQ(b.accX, 500);
}

TEST(MotionLaw, DiagonalStepInOneTick) {
    World w = frictionlessWorld();
    Body& b = w.bodies[3];
    test::put(b, 600, 400, 2000, -2000);
    // Starting from 1, a speed of 2000 makes 2001 and steps in the first tick; from 0 it would
    // just reach 2000 and wait.
    b.accX = 1;
    b.accY = 1;
    moveBodies(w);
    EXPECT_EQ(b.x, 601);
    EXPECT_EQ(b.y, 399);
}

TEST(MotionLaw, EveryBodyMovesBallIncluded) {
    World w = frictionlessWorld();
    for (Body& b : w.bodies.slot) {
        b.vx = 2000;
        b.accX = 1;
    }
    const World before = w;
    moveBodies(w);
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.bodies[i].x, before.bodies[i].x + 1);
    }
}

// A pending turn takes precedence over the speed: the first tick sets vx and vy to zero, and each
// tick moves one degree from turnLeft to the heading until none is left.
TEST(Turns, PendingTurnTurnsClockwiseOneDegreeATickStandingStill) {
    World w = frictionlessWorld();
    Body& b = w.bodies[1];
    test::put(b, 600, 400, 1500, -700);
    b.accX = 1999;  // a carried-over accumulator must not move a turning body
    b.accY = 1999;
    b.turnLeft = 90;
    for (int t = 1; t <= 90; ++t) {
        moveBodies(w);
        ASSERT_EQ(b.heading, t);
        ASSERT_EQ(b.turnLeft, 90 - t);
        ASSERT_EQ(b.vx, 0);
        ASSERT_EQ(b.vy, 0);
        ASSERT_EQ(b.x, 600);
        ASSERT_EQ(b.y, 400);
    }
    for (int t = 0; t < 50; ++t) moveBodies(w);  // waits for its next decision
    EXPECT_EQ(b.heading, 90);
    EXPECT_EQ(b.turnLeft, 0);
    EXPECT_EQ(b.x, 600);
    EXPECT_EQ(b.y, 400);
    // Turning leaves the accumulators alone, and at speed 0 they stay below the limit. A later
    // drive starts from 1999, so a speed of 2 already steps in its first tick.
    EXPECT_EQ(b.accX, 1999);
    EXPECT_EQ(b.accY, 1999);
}

TEST(Turns, HeadingSequence) {
    struct Case {
        const char* name;
        int16_t heading, turnLeft;
        std::vector<int> headings;  // after tick 1, 2, ...
        int16_t turnLeftAfter;
    };
    // A turning tick adds one degree, then takes off 360 once if the sum has reached 360. So 725
    // needs two ticks: 726 becomes 366, then 367 becomes 7. The sum needs more than 16 bits: 32767
    // goes to 32768 and, less 360, to 32408.
    const Case cases[] = {
        {"reaching 360 gives 0", 358, 5, {359, 0, 1, 2, 3}, 0},
        {"negative turnLeft still turns clockwise", 10, -3, {11, 12, 13, 14}, -7},
        {"negative heading counts up untouched", -30, 40, {-29, -28, -27}, 37},
        {"a placement's heading past 360 loses 360 once", 725, 2, {366, 7}, 0},
        {"the 16-bit top does not wrap", 32767, 1, {32408}, 0},
        {"the ball's zero turn leaves the heading", 45, 0, {45, 45}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = frictionlessWorld();
        Body& b = w.bodies[-2];
        b.heading = c.heading;
        b.turnLeft = c.turnLeft;
        for (std::size_t t = 0; t < c.headings.size(); ++t) {
            moveBodies(w);
            ASSERT_EQ(b.heading, c.headings[t]) << "after tick " << t + 1;
        }
        // turnLeft drops by one a tick whatever its sign, so -3 moves away from zero and is -7
        // after four ticks.
        EXPECT_EQ(b.turnLeft, c.turnLeftAfter);
    }
}

TEST(Turns, NegativeHeadingReachesPositiveWithoutFolding) {
    World w = frictionlessWorld();
    Body& b = w.bodies[3];
    b.heading = -30;
    b.turnLeft = 40;
    for (int t = 0; t < 40; ++t) moveBodies(w);
    EXPECT_EQ(b.heading, 10);
}

TEST(Turns, LongSpinKeepsTheDirectionExact) {
    // turnLeft -1 spins for ever, one degree a tick; the heading stays a
    // small number whose value modulo 360 is the unbounded sum.
    World w = frictionlessWorld();
    Body& b = w.bodies[-3];
    b.turnLeft = -1;
    for (int t = 1; t <= 30000; ++t) {
        moveBodies(w);
        ASSERT_EQ(b.heading, t % 360) << "tick " << t;
    }
    // Counting down from -1 never meets 0, the one value that ends a turn.
    EXPECT_EQ(b.turnLeft, -30001);
}

TEST(Friction, OneStepIsNineteenTwentiethsCutTowardZero) {
    struct Case {
        int16_t v, expected;
    };
    // The new speed is v * 19 / 20 with the fraction dropped: 21 gives 19.95 and so 19, -19 gives
    // -18.05 and so -18. The product for 32767 is 622573, so it must be formed in more than 16
    // bits.
    const Case cases[] = {
        {19, 18}, {-19, -18},   {20, 19},       {21, 19},   {1, 0},         {-1, 0},
        {0, 0},   {2000, 1900}, {-4000, -3800}, {999, 949}, {32767, 31128}, {-32768, -31129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        World w = test::worldWithBall(600, 400, c.v, c.v);
        w.bodies[1].vx = c.v;  // robots are never slowed
        // At 1 the friction step falls due in this single tick, which also reloads the count to
        // 100.
        w.frictionCountdown = 1;
        moveBodies(w);
        EXPECT_EQ(w.bodies[kBall].vx, c.expected);
        EXPECT_EQ(w.bodies[kBall].vy, c.expected);
        EXPECT_EQ(w.bodies[1].vx, c.v);
        EXPECT_EQ(w.frictionCountdown, 100);
    }
}

// The count starts at 200, twice the later interval, so 199 ticks leave 1. The second step turns
// 950 into 902.5, cut to 902.
TEST(Friction, FirstStepInThe200thTickThenEvery100) {
    World w = test::worldWithBall(600, 400, 1000, -1000);
    for (int t = 1; t <= 199; ++t) moveBodies(w);
    EXPECT_EQ(w.frictionCountdown, 1);
    EXPECT_EQ(w.bodies[kBall].vx, 1000);
    moveBodies(w);  // tick 200
    EXPECT_EQ(w.frictionCountdown, 100);
    EXPECT_EQ(w.bodies[kBall].vx, 950);
    EXPECT_EQ(w.bodies[kBall].vy, -950);
    for (int t = 201; t <= 299; ++t) moveBodies(w);
    EXPECT_EQ(w.bodies[kBall].vx, 950);
    moveBodies(w);  // tick 300
    EXPECT_EQ(w.bodies[kBall].vx, 902);
    EXPECT_EQ(w.bodies[kBall].vy, -902);
}

// From 20 downwards a twentieth is at most one unit, and dropping the fraction makes the loss
// exactly one. Rounding to the nearest would turn 8.55 back into 9, and a ball at 9 would never
// stop.
TEST(Friction, SlowBallComesToRestOneUnitAStep) {
    World w = test::worldWithBall(600, 400, 20, -20);
    // Starting at 100 puts one friction step in each block of 100 ticks, in its last tick.
    w.frictionCountdown = 100;
    for (int step = 1; step <= 20; ++step) {
        for (int t = 0; t < 100; ++t) moveBodies(w);
        ASSERT_EQ(w.bodies[kBall].vx, 20 - step);
        ASSERT_EQ(w.bodies[kBall].vy, step - 20);
    }
}

}  // namespace
}  // namespace tarvo

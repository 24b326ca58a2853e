// Contacts: the touch test's boundaries, kicks, separations, robot-robot
// stops, several contacts in one step, bodies on one point, and directionOf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "simulation/contacts.h"
#include "simulation/library_trig.h"
#include "simulation/world.h"
#include "tests/support/world_builders.h"

namespace tarvo {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(DirectionOf, Values) {
    struct Case {
        double dy, dx, expected;
    };
    const Case cases[] = {
        {0, 5, 0},
        {7, 0, kPi / 2},
        {0, -5, kPi},
        {-7, 0, 3 * kPi / 2},
        {-1, 1, -kPi / 4},
        {-1, -1, 5 * kPi / 4},
        {0, 0, 3 * kPi / 2},
        {1, 1, kPi / 4},
        {1, -1, 3 * kPi / 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dy " << c.dy << " dx " << c.dx);
        EXPECT_DOUBLE_EQ(directionOf(c.dy, c.dx), c.expected);
    }
}

TEST(DirectionOf, GivesBackAHeadingWithinItsRange) {
    for (int deg = 0; deg < 360; ++deg) {
        SCOPED_TRACE(deg);
        const double theta = deg * kPi / 180;
        const double expected = deg > 270 ? theta - 2 * kPi : theta;
        const double a = directionOf(std::sin(theta), std::cos(theta));
        EXPECT_NEAR(a, expected, 1e-12);
        EXPECT_GT(a, -kPi / 2);
        EXPECT_LE(a, 3 * kPi / 2);
    }
}

// Two bodies, i at (600, 600) and j offset from it; contact is seen by its
// effects: robots stop, a kicked ball loses its accumulators, both move apart.
TEST(Contacts, TouchTestIsStrict) {
    struct Case {
        const char* name;
        int i, j, dx, dy;
        bool touches;
    };
    const Case cases[] = {
        {"robots (74, 0)", 1, 2, 74, 0, false},
        {"robots (70, 24): 74 squared exactly", -1, 3, 70, 24, false},
        {"robots (70, 23)", -1, 3, 70, 23, true},
        {"robots (0, -74)", -3, -2, 0, -74, false},
        {"robots (-70, -23)", 2, 3, -70, -23, true},
        {"robots (-73, 0)", 1, -1, -73, 0, true},
        {"robots (-74, 1)", 1, -1, -74, 1, false},
        {"robot and ball (58, 0)", 1, 0, 58, 0, false},
        {"robot and ball (57, 10)", 1, 0, 57, 10, true},
        {"ball and robot (0, 58)", 0, -2, 0, 58, false},
        {"ball and robot (-57, -10)", 0, -2, -57, -10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = test::parkedWorld();
        test::put(w.bodies[c.i], 600, 600, 100, 100);
        test::put(w.bodies[c.j], 600 + c.dx, 600 + c.dy, 100, 100);
        w.bodies[kBall].accX = 5;
        const World before = w;
        resolveContacts(w);
        if (c.touches) {
            EXPECT_NE(w.bodies[c.i].x, before.bodies[c.i].x);
            if (c.i != kBall && c.j != kBall) {
                EXPECT_EQ(w.bodies[c.i].vx | w.bodies[c.i].vy | w.bodies[c.j].vx | w.bodies[c.j].vy, 0);
            } else {
                EXPECT_EQ(w.bodies[kBall].accX, 0);
            }
        } else {
            EXPECT_EQ(w, before);
        }
    }
}

// A module may place a robot far off the field, and the walls set x and y
// back in different ticks, so the contact step can meet centre offsets whose
// squares do not fit in 32 bits. 46400 squared would wrap to a negative sum
// and look like a touch.
// Differences are taken wide: two bodies 65,535 apart would be 1 apart in
// 16 bits, and would touch.
TEST(Contacts, FarApartBodiesDoNotTouchWhateverTheirOffset) {
    World w = test::parkedWorld();
    test::put(w.bodies[-3], -23000, 450);
    test::put(w.bodies[3], 23400, 450);
    test::put(w.bodies[-2], 300, -32768);
    test::put(w.bodies[2], 300, 32767);
    const World before = w;
    resolveContacts(w);
    EXPECT_EQ(w, before);

    World ends = test::parkedWorld();
    test::put(ends.bodies[-1], -32768, 700);
    test::put(ends.bodies[1], 32767, 700);
    test::put(ends.bodies[kBall], 32767, -32768);
    test::put(ends.bodies[3], 32767, 32767);
    const World apart = ends;
    resolveContacts(ends);
    EXPECT_EQ(ends, apart);
}

TEST(Contacts, KickAndSeparation) {
    struct Case {
        const char* name;
        int robot;               // body index of the kicking robot
        int rx, ry, rvx, rvy;    // robot before
        int bx, by, bvx, bvy;    // ball before
        int ebvx, ebvy;          // ball velocity after
        int ebx, eby, erx, ery;  // positions after
    };
    const Case cases[] = {
        {"team-1 robot drives into a resting ball", 1, 500, 450, 460, 0, 550, 450, 0, 0, 800, 0, 557, 450,
         493, 450},
        {"team-2 robot drives into a resting ball", -1, 500, 450, 460, 0, 550, 450, 0, 0, 800, 0, 557, 450,
         493, 450},
        {"ball runs into a resting robot", 2, 500, 440, 0, 0, 530, 470, -300, 200, -160, 240, 537, 477, 493,
         433},
        {"same with a team-2 robot", -2, 500, 440, 0, 0, 530, 470, -300, 200, -160, 240, 537, 477, 493, 433},
        {"ball moving away is turned back", 3, 500, 450, 0, 0, 540, 450, 500, 0, -400, 0, 552, 450, 488, 450},
        {"contact along y", -3, 500, 450, 0, 0, 500, 500, 0, -300, 0, 240, 500, 507, 500, 443},
        // 470 x 100 / 46 = 1021.74: the robot's share rounds to 1022 (not 1021),
        // the kick gives 0.8 x 1022 = 817.6, rounded to 818; the separation's
        // 1.276 x 50 = 63.8 rounds to 64 before it is halved, so 32 each way.
        {"robot driving along y, ball ahead", 1, 500, 450, 0, 470, 500, 500, 0, 0, 0, 818, 500, 507, 500,
         443},
        {"team-2 robot driving up into the ball", -2, 500, 500, 0, -470, 500, 450, 0, 0, 0, -818, 500, 443,
         500, 507},
        {"relative velocity -8248 clamps to 4000", 1, 500, 450, 2000, 0, 550, 450, -3900, 0, 4000, 0, 557,
         450, 493, 450},
        {"clamp toward -4000", -1, 500, 450, -2000, 0, 550, 450, 3900, 0, -4000, 0, 557, 450, 493, 450},
        // -20000 x 100 / 46 and 30000 x 100 / 46 are far outside 16 bits: the
        // relative velocity is kept wide and only the result is clamped.
        {"huge robot velocity is not wrapped", 2, 500, 450, 20000, -30000, 550, 450, 0, 0, 4000, 4000, 557,
         450, 493, 450},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = test::parkedWorld();
        Body& robot = w.bodies[c.robot];
        Body& ball = w.bodies[kBall];
        test::put(robot, c.rx, c.ry, c.rvx, c.rvy);
        robot.accX = 11;
        robot.accY = 22;
        robot.heading = 33;
        robot.turnLeft = 44;
        test::put(ball, c.bx, c.by, c.bvx, c.bvy);
        ball.accX = 1234;
        ball.accY = 567;
        World expected = w;
        test::put(expected.bodies[kBall], c.ebx, c.eby, c.ebvx, c.ebvy);
        expected.bodies[kBall].accX = 0;
        expected.bodies[kBall].accY = 0;
        test::put(expected.bodies[c.robot], c.erx, c.ery, c.rvx, c.rvy);  // keeps its velocity

        resolveContacts(w);
        EXPECT_EQ(w, expected);
    }
}

TEST(Contacts, KickBallChangesOnlyTheBallsVelocityAndAccumulators) {
    World w = test::parkedWorld();
    test::put(w.bodies[1], 500, 450, 460, 0);
    test::put(w.bodies[kBall], 550, 450, 0, 0);
    w.bodies[kBall].accX = 100;
    w.bodies[kBall].accY = 200;
    World expected = w;
    expected.bodies[kBall].vx = 800;
    expected.bodies[kBall].accX = 0;
    expected.bodies[kBall].accY = 0;
    kickBall(w, 1);
    EXPECT_EQ(w, expected);
}

TEST(Contacts, TwoRobotsStopAndSeparate) {
    struct Case {
        int i, j;
    };
    for (const Case c : {Case{1, 2}, Case{-3, 3}, Case{-2, -1}}) {
        SCOPED_TRACE(testing::Message() << "pair " << c.i << ", " << c.j);
        World w = test::parkedWorld();
        Body& a = w.bodies[c.i];
        Body& b = w.bodies[c.j];
        test::put(a, 600, 300, 100, 0);
        test::put(b, 660, 330, -50, 10);
        a.heading = 90;
        a.turnLeft = 5;
        a.accX = 1500;
        b.heading = -30;
        b.accY = 700;
        World expected = w;
        // The offsets f dx, f dy round to -73 and -36 and halve toward zero to -36 and -18.
        test::put(expected.bodies[c.i], 594, 297, 0, 0);
        test::put(expected.bodies[c.j], 666, 333, 0, 0);
        resolveContacts(w);
        EXPECT_EQ(w, expected);
    }
}

TEST(Contacts, SeparationMidpointRoundsDown) {
    struct Case {
        const char* name;
        int xi, xj;
        int exi, exj;
    };
    const Case cases[] = {
        {"odd positive sum", 10, 41, -15, 65},    // midpoint 25, offset -81 halves to -40
        {"odd negative sum", -10, -41, 14, -66},  // midpoint -26, not -25
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = test::parkedWorld();
        test::put(w.bodies[1], c.xi, 500);
        test::put(w.bodies[2], c.xj, 500);
        const int dx = c.xi - c.xj;
        separatePair(w, 1, 2, dx, 0, std::abs(dx));
        EXPECT_EQ(w.bodies[1].x, c.exi);
        EXPECT_EQ(w.bodies[2].x, c.exj);
        EXPECT_EQ(w.bodies[1].y, 500);
        EXPECT_EQ(w.bodies[2].y, 500);
    }
}

TEST(Contacts, BodiesOnOnePointSeparateAlongX) {
    struct Case {
        const char* name;
        int i, j;        // pair order: i < j
        int bvx, bvy;    // ball velocity, if the ball is one of them
        int exi, exj;    // x after: i on the larger-x side
        int ebvx, ebvy;  // ball velocity after
    };
    const Case cases[] = {
        {"two robots", 1, 2, 0, 0, 340, 260, 0, 0},
        {"ball first, kicked along 3 pi / 2", 0, 1, 100, 200, 332, 268, 80, -160},
        {"team-2 robot first", -1, 0, 100, 200, 332, 268, 80, -160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = test::parkedWorld();
        test::put(w.bodies[kBall], 650, 700);  // out of the way unless it is in the pair
        test::put(w.bodies[c.i], 300, 400, 100, 50);
        test::put(w.bodies[c.j], 300, 400, 100, 50);
        if (c.i == kBall || c.j == kBall) {
            // A resting robot: the kick then mirrors the ball's own velocity.
            test::put(w.bodies[c.i == kBall ? c.j : c.i], 300, 400, 0, 0);
            test::put(w.bodies[kBall], 300, 400, c.bvx, c.bvy);
        }
        resolveContacts(w);
        EXPECT_EQ(w.bodies[c.i].x, c.exi);
        EXPECT_EQ(w.bodies[c.j].x, c.exj);
        EXPECT_EQ(w.bodies[c.i].y, 400);
        EXPECT_EQ(w.bodies[c.j].y, 400);
        if (c.i == kBall || c.j == kBall) {
            EXPECT_EQ(w.bodies[kBall].vx, c.ebvx);
            EXPECT_EQ(w.bodies[kBall].vy, c.ebvy);
        } else {
            EXPECT_EQ(w.bodies[c.i].vx | w.bodies[c.i].vy | w.bodies[c.j].vx | w.bodies[c.j].vy, 0);
        }
    }
}

TEST(Contacts, SeveralKicksInOneStepFollowPairOrder) {
    // Robot -1 comes first: it kicks the resting ball to +800 and the pair is
    // separated, which moves the ball onto robot +1; pair (0, 1) then works
    // on the +800 the first kick left. Afterwards the ball still overlaps
    // robot -1: that pair has had its turn in this step.
    World w = test::parkedWorld();
    test::put(w.bodies[-1], 450, 450, 460, 0);
    test::put(w.bodies[kBall], 500, 450);
    test::put(w.bodies[1], 550, 450, -460, 0);
    World expected = w;
    test::put(expected.bodies[-1], 443, 450, 460, 0);
    test::put(expected.bodies[kBall], 496, 450, -1440, 0);
    test::put(expected.bodies[1], 560, 450, -460, 0);
    resolveContacts(w);
    EXPECT_EQ(w, expected);
}

// Each kick is reported, in pair order, to whoever watches; the report
// changes nothing.
TEST(Contacts, KicksAreReportedInPairOrderAndTheReportChangesNothing) {
    struct Touches : Readouts {
        std::vector<int> robots;
        void ballTouched(int robot) override { robots.push_back(robot); }
    };
    World w = test::parkedWorld();
    test::put(w.bodies[-1], 450, 450, 460, 0);
    test::put(w.bodies[kBall], 500, 450);
    test::put(w.bodies[1], 550, 450, -460, 0);
    test::put(w.bodies[2], 1060, 120);  // on robot 3: a robot pair, which is no touch of the ball
    World unseen = w;
    Touches touches;
    resolveContacts(w, touches);
    resolveContacts(unseen);
    EXPECT_EQ(touches.robots, (std::vector<int>{-1, 1}));
    EXPECT_EQ(w, unseen);
}

TEST(Contacts, FourRobotsOnOnePoint) {
    // The first tick before any kick-off stacks robots -3, -2, -1 and +1 on
    // (187, 863); the 21 pairs in their order spread them along x.
    World w = test::parkedWorld();
    for (int i : {-3, -2, -1, 1}) test::put(w.bodies[i], 187, 863);
    resolveContacts(w);
    EXPECT_EQ(w.bodies[-3].x, 257);
    EXPECT_EQ(w.bodies[-2].x, 107);
    EXPECT_EQ(w.bodies[-1].x, 232);
    EXPECT_EQ(w.bodies[1].x, 152);
    for (int i : {-3, -2, -1, 1}) EXPECT_EQ(w.bodies[i].y, 863);
}

}  // namespace
}  // namespace tarvo

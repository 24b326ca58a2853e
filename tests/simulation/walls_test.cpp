// Walls and bevelled corners: the limits, the 80 % reflections, robots
// stopping, and the order of the tests within one step.
#include <gtest/gtest.h>

#include "simulation/walls.h"
#include "simulation/world.h"
#include "tests/support/world_builders.h"

namespace tarvo {
namespace {

struct Case {
    const char* name;
    int index;             // body under test; every other body stays parked
    int x, y, vx, vy;      // before
    int ex, ey, evx, evy;  // after one call
};

// Runs step on a parked world with one body placed and checks that body and
// that nothing else changed.
template <class Step>
void runCases(const Case* begin, const Case* end, Step step) {
    for (const Case* c = begin; c != end; ++c) {
        SCOPED_TRACE(c->name);
        World w = test::parkedWorld();
        test::put(w.bodies[c->index], c->x, c->y, c->vx, c->vy);
        // Walls and bevels leave the accumulators alone, even when they stop a robot.
        w.bodies[c->index].accX = 777;
        w.bodies[c->index].accY = 555;
        // Copied once the accumulators are set, so they are expected back unchanged. Comparing
        // whole worlds then also fails if the step touches a parked body.
        World expected = w;
        test::put(expected.bodies[c->index], c->ex, c->ey, c->evx, c->evy);
        step(w);
        EXPECT_EQ(w, expected);
    }
}

// The ball's centre may lie from 21 to 1279 in x and 21 to 879 in y, a robot's from 37 to 1263 and
// 37 to 863. Only a body strictly beyond a limit is acted on: it is set on the limit, the ball is
// reflected, and a robot loses both velocity components.
TEST(Walls, Cases) {
    // The reflected component is 80 % of the old one, cut toward zero, with the sign turned
    // whatever way the ball was moving: 4 gives -3 (3.2), -7 gives 5 (5.6), and 1 dies (0.8).
    const Case cases[] = {
        {"ball past the left end line outside the mouth", 0, 20, 250, -1000, 300, 21, 250, 800, 300},
        {"ball at y 100 keeps its vy", 0, 20, 100, -1000, -250, 21, 100, 800, -250},
        {"ball past the right end line", 0, 1280, 450, 1000, 50, 1279, 450, -800, 50},
        {"ball past the upper side line", 0, 500, 20, 30, -1000, 500, 21, 30, 800},
        {"ball past the lower side line", 0, 500, 880, 30, 1000, 500, 879, 30, -800},
        {"ball on the left limit is not touched", 0, 21, 450, -1000, 7, 21, 450, -1000, 7},
        {"ball on the right limit is not touched", 0, 1279, 450, 1000, 7, 1279, 450, 1000, 7},
        {"ball on the upper limit is not touched", 0, 500, 21, 7, -1000, 500, 21, 7, -1000},
        {"ball on the lower limit is not touched", 0, 500, 879, 7, 1000, 500, 879, 7, 1000},
        {"+1 dies", 0, 20, 250, 1, 0, 21, 250, 0, 0},
        {"-1 dies", 0, 20, 250, -1, 0, 21, 250, 0, 0},
        {"+2 becomes -1", 0, 20, 250, 2, 0, 21, 250, -1, 0},
        {"-2 becomes +1", 0, 20, 250, -2, 0, 21, 250, 1, 0},
        {"+4 becomes -3", 0, 500, 880, 0, 4, 500, 879, 0, -3},
        {"-4 becomes +3", 0, 500, 880, 0, -4, 500, 879, 0, 3},
        {"-7 becomes +5", 0, 1280, 250, -7, 0, 1279, 250, 5, 0},
        {"ball already moving back in is turned outward again", 0, 20, 250, 500, 0, 21, 250, -400, 0},
        {"ball pushed far beyond the line", 0, -5, 700, 0, 100, 21, 700, 0, 100},
        {"beyond both lines: only the end line this tick", 0, 10, 10, -100, -100, 21, 10, 80, -100},
        {"robot past the left end line stops", 2, 36, 450, -500, 300, 37, 450, 0, 0},
        {"team-2 robot past the right end line stops", -3, 1264, 450, 500, 300, 1263, 450, 0, 0},
        {"robot past the upper side line stops", 1, 600, 36, 100, -500, 600, 37, 0, 0},
        {"robot past the lower side line stops", -1, 600, 864, 100, 500, 600, 863, 0, 0},
        {"robot on its limit keeps moving", 3, 37, 450, -500, 300, 37, 450, -500, 300},
        {"robot on the lower limit keeps moving", -2, 600, 863, 100, 500, 600, 863, 100, 500},
        {"robot beyond both lines: end line first", -2, 30, 30, 100, 100, 37, 30, 0, 0},
        {"start place below the field", -3, 187, 2100, 0, 0, 187, 863, 0, 0},
    };
    runCases(std::begin(cases), std::end(cases), [](World& w) { bounceOffWalls(w); });
}

// One call corrects one axis per body, the end line first. In the second call x is already on its
// limit, so the side line gets its turn and the ball's vx of 80 is not reflected again.
TEST(Walls, BeyondBothLinesTakesTwoTicks) {
    World w = test::parkedWorld();
    test::put(w.bodies[kBall], 10, 10, -100, -100);
    test::put(w.bodies[1], 30, 870, 100, 100);
    bounceOffWalls(w);
    EXPECT_EQ(w.bodies[kBall].x, 21);
    EXPECT_EQ(w.bodies[kBall].y, 10);
    EXPECT_EQ(w.bodies[1].x, 37);
    EXPECT_EQ(w.bodies[1].y, 870);
    bounceOffWalls(w);
    EXPECT_EQ(w.bodies[kBall].x, 21);
    EXPECT_EQ(w.bodies[kBall].y, 21);
    EXPECT_EQ(w.bodies[kBall].vx, 80);
    EXPECT_EQ(w.bodies[kBall].vy, 80);
    EXPECT_EQ(w.bodies[1].x, 37);
    EXPECT_EQ(w.bodies[1].y, 863);
}

// The four robots share one place and are all set on (187, 863): the wall step treats each body by
// itself and does not separate those that overlap.
TEST(Walls, EveryBodyIsVisitedInOneCall) {
    World w = makeInitialWorld();  // four robots below the lower side line
    test::put(w.bodies[kBall], 1290, 450, 100, 0);
    test::put(w.bodies[3], 1300, 300, 100, 0);
    bounceOffWalls(w);
    for (int i : {-3, -2, -1, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.bodies[i].x, 187);
        EXPECT_EQ(w.bodies[i].y, 863);
    }
    EXPECT_EQ(w.bodies[2].y, 600);
    EXPECT_EQ(w.bodies[3].x, 1263);
    EXPECT_EQ(w.bodies[kBall].x, 1279);
    EXPECT_EQ(w.bodies[kBall].vx, -80);
}

// The reach depends on the sum of the distances to the two field edges that meet at the corner, x
// 0 or 1300 and y 0 or 900. The ball is hit at 50 + 49 = 99 and missed at 100; a robot is hit at
// 60 + 62 = 122 and missed at 123.
TEST(Corners, Cases) {
    // A hit swaps the components at 80 %. At A and B both signs turn: (-1000, -500) becomes (400,
    // 800). At C and D they stay: (1000, -500) becomes (-400, 800). Each hit also moves x two
    // units toward the middle and leaves y alone.
    const Case cases[] = {
        {"A: ball near the upper left bevel", 0, 40, 40, -1000, -500, 42, 40, 400, 800},
        {"C: ball near the upper right bevel", 0, 1260, 40, 1000, -500, 1258, 40, -400, 800},
        {"B: ball near the lower right bevel", 0, 1260, 860, 1000, 500, 1258, 860, -400, -800},
        {"D: ball near the lower left bevel", 0, 40, 860, -1000, 500, 42, 860, 400, -800},
        {"A: mirrored whatever the direction", 0, 40, 40, 1000, 500, 42, 40, -400, -800},
        {"A: ball e 29 hits", 0, 50, 49, 100, 0, 52, 49, 0, -80},
        {"A: ball e 30 misses", 0, 50, 50, 100, 0, 50, 50, 100, 0},
        {"B: ball e 29 hits", 0, 1250, 851, 100, 0, 1248, 851, 0, -80},
        {"B: ball e 30 misses", 0, 1250, 850, 100, 0, 1250, 850, 100, 0},
        {"C: ball e 29 hits", 0, 1250, 49, 100, 0, 1248, 49, 0, 80},
        {"C: ball e 30 misses", 0, 1250, 50, 100, 0, 1250, 50, 100, 0},
        {"D: ball e 29 hits", 0, 50, 851, 100, 0, 52, 851, 0, 80},
        {"D: ball e 30 misses", 0, 50, 850, 100, 0, 50, 850, 100, 0},
        {"A: beyond the bevel line hits too", 0, 30, 30, -10, -20, 32, 30, 16, 8},
        {"A: small components die", 0, 40, 40, 1, -2, 42, 40, 1, 0},
        {"A: robot e 52 stops", 1, 60, 62, 500, 300, 62, 62, 0, 0},
        {"A: robot e 53 misses", 1, 60, 63, 500, 300, 60, 63, 500, 300},
        {"B: robot e 52 stops", 2, 1240, 838, 500, 300, 1238, 838, 0, 0},
        {"C: robot e 52 stops", -2, 1240, 62, 500, 300, 1238, 62, 0, 0},
        {"C: robot e 53 misses", -2, 1240, 63, 500, 300, 1240, 63, 500, 300},
        {"D: robot e 52 stops", -3, 60, 838, 500, 300, 62, 838, 0, 0},
        {"robot at (187, 863) is out of reach", -1, 187, 863, 0, 0, 187, 863, 0, 0},
        {"A and D both hit: one reflection, A's", 0, -400, 450, 100, 200, -398, 450, -160, -80},
        {"x 650 moves toward smaller x", 0, 650, -600, 0, 0, 648, -600, 0, 0},
        {"x 649 moves toward larger x", 0, 649, -600, 0, 0, 651, -600, 0, 0},
    };
    runCases(std::begin(cases), std::end(cases), [](World& w) { bounceOffCorners(w); });
}

// At y 40 the ball is in reach while x is below 60, so x 40 to 58 in steps of two makes 10 hits
// and it ends at 60. The robot at y 60 is in reach up to x 62, which makes 12 hits.
TEST(Corners, BodyInReachIsHitEveryTickUntilTwoUnitStepsFreeIt) {
    struct Case {
        const char* name;
        int index, x, y, vx, vy;
        int hits, finalX;
    };
    const Case cases[] = {
        {"ball at (40, 40): hit at x 40, 42, ... 58", 0, 40, 40, 1000, 0, 10, 60},
        {"robot at (40, 60): hit at x 40, 42, ... 62", 2, 40, 60, 0, 0, 12, 64},
        {"ball at (1260, 860)", 0, 1260, 860, 0, 300, 10, 1240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = test::parkedWorld();
        Body& b = w.bodies[c.index];
        test::put(b, c.x, c.y, c.vx, c.vy);
        int hits = 0;
        for (int t = 0; t < 30; ++t) {
            const int before = b.x;
            bounceOffCorners(w);
            // A hit shifts x by two units, so a changed x is enough to count it, even for a robot
            // at rest whose velocity shows nothing.
            if (b.x != before) ++hits;
            if (c.index != kBall) {
                ASSERT_EQ(b.vx | b.vy, 0);
            }
            ASSERT_EQ(b.y, c.y);
        }
        EXPECT_EQ(hits, c.hits);
        EXPECT_EQ(b.x, c.finalX);
    }
}

}  // namespace
}  // namespace tarvo

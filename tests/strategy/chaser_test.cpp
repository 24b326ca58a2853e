// Team 1's chasers: the bearing rule toward the ball, the random dashes while
// the ball moves, and robot 3's turn by minus its heading when it is ahead.
#include <gtest/gtest.h>

#include "fake_clock.h"
#include "random_generator.h"
#include "team1_strategy.h"
#include "world_view_builder.h"

namespace tarvo::testing {
namespace {

// Times of day whose first draw after reseeding, randomBelow(2), is known:
// seed 0 advances to 1, coin 0; seed 457116973 advances to 3698226658, coin 1.
const TimeOfDay kCoinZero = timeOfDay(0, 0, 0, 0);
const TimeOfDay kCoinOne = timeOfDay(13, 45, 27, 63);

struct AimCase {
    const char* what;
    int16_t rh, rx, ry;  // the chaser's view heading (degrees) and centre
    int16_t bx, by;      // the ball's centre
    int16_t action;
    int16_t speed;  // kUnwritten when the case turns
    int16_t turn;   // kUnwritten when the case drives
};

constexpr int16_t U = kUnwritten;

// Bearing cases with the ball at rest, valid for robot 2 and robot 3 alike.
const AimCase kAimCases[] = {
    {"level, ball toward smaller x, facing it", 180, 788, 450, 650, 450, ACTION_DRIVE, 2000, U},
    {"level, ball toward smaller x, facing 90", 90, 788, 450, 650, 450, ACTION_TURN, U, 90},
    {"level, ball toward larger x", 90, 500, 450, 650, 450, ACTION_TURN, U, -90},
    {"ball on the robot's centre: bearing 0", 10, 650, 450, 650, 450, ACTION_TURN, U, -10},
    {"straight toward smaller y: 270", 180, 650, 600, 650, 450, ACTION_TURN, U, 90},
    {"straight toward larger y: 90", 180, 650, 600, 650, 700, ACTION_TURN, U, -90},
    {"view heading -90 and bearing 270: turn 360", -90, 650, 600, 650, 450, ACTION_TURN, U, 360},
    {"1000 along x, 1 toward smaller y: 360 kept", 0, 100, 450, 1100, 449, ACTION_TURN, U, 360},
    {"1000 along x, 1 toward larger y: 0", 0, 100, 450, 1100, 451, ACTION_DRIVE, 2000, U},
    {"dx -100, dy 100: 135", 0, 700, 400, 600, 500, ACTION_TURN, U, 135},
    {"dx -100, dy 100, facing 135", 135, 700, 400, 600, 500, ACTION_DRIVE, 2000, U},
    {"dx 100, dy -100: 315", 0, 600, 500, 700, 400, ACTION_TURN, U, 315},
    {"dx -100, dy -100: 225", 0, 700, 500, 600, 400, ACTION_TURN, U, 225},
    {"dx 100, dy 100: 45", 0, 600, 400, 700, 500, ACTION_TURN, U, 45},
    // atan(1/2) = 26.57 degrees, in each quadrant
    {"dx 100, dy 50: 26.57 -> 27", 0, 600, 400, 700, 450, ACTION_TURN, U, 27},
    {"dx -100, dy 50: 153.43 -> 153", 0, 700, 400, 600, 450, ACTION_TURN, U, 153},
    {"dx -100, dy -50: 206.57 -> 207", 0, 700, 450, 600, 400, ACTION_TURN, U, 207},
    {"dx 100, dy -50: 333.43 -> 333", 0, 600, 450, 700, 400, ACTION_TURN, U, 333},
    {"dx 100, dy -50, view heading -27", -27, 600, 450, 700, 400, ACTION_TURN, U, 360},
};

void expectDecision(const Decision& d, const AimCase& c) {
    EXPECT_EQ(d.action, c.action);
    EXPECT_EQ(d.speed, c.speed);
    EXPECT_EQ(d.turn, c.turn);
}

TEST(Team1Chaser, AimsAtABallAtRestByTheBearingRule) {
    for (int16_t robot : {int16_t{2}, int16_t{3}}) {
        for (const AimCase& c : kAimCases) {
            SCOPED_TRACE(::testing::Message() << "robot " << robot << ": " << c.what);
            WorldViewBuilder w;
            w.ball(90, c.bx, c.by, 0, 0).body(TARVO_TEAM1_BODY(robot), c.rh, c.rx, c.ry);
            randomSeed = 0xDEADBEEFu;
            expectDecision(decide(&team1::decideAction, robot, w), c);
            // A ball at rest never reaches for the generator.
            EXPECT_EQ(randomSeed, 0xDEADBEEFu);
        }
    }
}

TEST(Team1Chaser, MovingBallCoinOneDashesAlongTheCurrentHeading) {
    setFakeTimeOfDay(kCoinOne);
    for (int16_t robot : {int16_t{2}, int16_t{3}}) {
        SCOPED_TRACE(::testing::Message() << "robot " << robot);
        WorldViewBuilder w;
        // Facing away from the ball, and robot 3 ahead of it: the dash still wins.
        w.ball(0, 650, 450, 300, 0).body(TARVO_TEAM1_BODY(robot), 90, 500, 300);
        const Decision d = decide(&team1::decideAction, robot, w);
        EXPECT_EQ(d.action, ACTION_DRIVE);
        EXPECT_EQ(d.speed, 2000);
        EXPECT_EQ(d.turn, kUnwritten);
    }
}

TEST(Team1Chaser, MovingBallCoinZeroRobot2Aims) {
    setFakeTimeOfDay(kCoinZero);
    for (const AimCase& c : kAimCases) {
        SCOPED_TRACE(c.what);
        WorldViewBuilder w;
        w.ball(270, c.bx, c.by, 0, -50).body(TARVO_TEAM1_BODY(2), c.rh, c.rx, c.ry);
        expectDecision(decide(&team1::decideAction, 2, w), c);
    }
}

TEST(Team1Chaser, MovingBallCoinZeroRobot3AheadTurnsByMinusItsHeading) {
    setFakeTimeOfDay(kCoinZero);
    struct Case {
        int16_t rh;    // view heading, degrees
        int16_t turn;  // expected
    };
    const Case cases[] = {{30, -30}, {0, 0}, {-90, 90}, {359, -359}, {-359, 359}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "heading " << c.rh);
        WorldViewBuilder w;
        w.ball(0, 650, 450, 100, 0).body(TARVO_TEAM1_BODY(3), c.rh, 500, 450);
        const Decision d = decide(&team1::decideAction, 3, w);
        EXPECT_EQ(d.action, ACTION_TURN);
        EXPECT_EQ(d.turn, c.turn);
        EXPECT_EQ(d.speed, kUnwritten);
    }
}

TEST(Team1Chaser, MovingBallCoinZeroRobot3NotAheadAims) {
    setFakeTimeOfDay(kCoinZero);
    for (const AimCase& c : kAimCases) {
        if (c.rx < c.bx) {
            continue;  // ahead of the ball: the case above
        }
        SCOPED_TRACE(c.what);
        WorldViewBuilder w;
        w.ball(100, c.bx, c.by, -5, 60).body(TARVO_TEAM1_BODY(3), c.rh, c.rx, c.ry);
        expectDecision(decide(&team1::decideAction, 3, w), c);
    }
}

TEST(Team1Chaser, Robots2And3InOneHundredthDrawTheSameCoin) {
    for (const TimeOfDay& t : {kCoinZero, kCoinOne, timeOfDay(8, 1, 2, 3)}) {
        setFakeTimeOfDay(t);
        WorldViewBuilder w;
        // Neither chaser faces the ball, so aiming turns them and only a dash
        // drives them.
        w.ball(0, 650, 800, 200, 0)
            .body(TARVO_TEAM1_BODY(2), 90, 900, 800)
            .body(TARVO_TEAM1_BODY(3), 90, 900, 100);
        const Decision d2 = decide(&team1::decideAction, 2, w);
        const Decision d3 = decide(&team1::decideAction, 3, w);
        EXPECT_EQ(d2.action, d3.action);
    }
}

TEST(Team1Chaser, OtherRobotNumbersWriteNothing) {
    setFakeTimeOfDay(kCoinOne);
    for (int16_t robot : {int16_t{0}, int16_t{4}, int16_t{-2}}) {
        SCOPED_TRACE(::testing::Message() << "robot " << robot);
        WorldViewBuilder w;
        w.ball(0, 650, 450, 300, 0);
        randomSeed = 0xDEADBEEFu;
        const Decision d = decide(&team1::decideAction, robot, w);
        EXPECT_EQ(d.action, kUnwritten);
        EXPECT_EQ(d.speed, kUnwritten);
        EXPECT_EQ(d.turn, kUnwritten);
        EXPECT_EQ(randomSeed, 0xDEADBEEFu);
    }
}

}  // namespace
}  // namespace tarvo::testing

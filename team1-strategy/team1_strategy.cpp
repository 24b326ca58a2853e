#include "team1_strategy.h"

#include <math.h>

#include "random_generator.h"

namespace tarvo::team1 {

namespace {

constexpr int kRobotHalfSide = 37;  // field units from a robot's centre to its face
constexpr int kMouthLow = 300;      // smallest keeper target, field units
constexpr int kMouthHigh = 600;     // largest keeper target, field units
constexpr int kGoalMiddle = 450;    // keeper target when the ball is not coming
constexpr int kKeeperSpeed = 1000;  // 1/2000 unit per tick
constexpr int kChaserSpeed = 2000;  // 1/2000 unit per tick
constexpr int kFieldHeading = 180;  // written first for any placement, degrees

// Degrees <-> radians, each the nearest 80-bit extended value of the exact ratio.
constexpr long double kRadiansPerDegree = 0.0174532925199432957692369076848861271344L;
constexpr long double kDegreesPerRadian = 57.2957795130823208767981548141051703324L;

struct Placement {
    int16_t x, y, heading;  // field units, field units, degrees
};

// Rows: kind 1..5; columns: robot 1..3.
constexpr Placement kPlacements[5][3] = {
    {{1260, 450, 90}, {788, 550, 180}, {603, 410, 180}},    // PLACE_KICKOFF
    {{1260, 450, 90}, {900, 650, 180}, {900, 250, 180}},    // PLACE_AFTER_LEFT_GOAL
    {{1260, 450, 90}, {788, 550, 180}, {603, 410, 36}},     // PLACE_AFTER_RIGHT_GOAL
    {{1260, 450, 90}, {1100, 250, 180}, {1100, 650, 180}},  // PLACE_TEAM1_AREA_FOUL
    {{1260, 450, 90}, {600, 450, 180}, {600, 250, 180}},    // PLACE_TEAM2_AREA_FOUL
};

// Rounds to the nearest integer, halves to even (the default rounding mode).
long double roundHalfEven(long double v) { return nearbyintl(v); }

// Where the keeper should stand: the ordinate at which the ball's path crosses
// the keeper's front line when the ball moves toward the right goal, kept
// inside the goal mouth; the middle of the goal otherwise.
int keeperTarget(const BodyView& ball, int keeperX) {
    const int h = ball.heading;
    if (!(h > -90 && h < 90)) {
        return kGoalMiddle;
    }
    const long double a = h * kRadiansPerDegree;
    const long double tangent = sinl(a) / cosl(a);
    const long double frontLine = keeperX - kRobotHalfSide;
    long double t = roundHalfEven(ball.y + tangent * (frontLine - ball.x));
    // Clamp while still in floating point: a steep path crosses far outside
    // the range of any integer type the field uses.
    if (t < kMouthLow) t = kMouthLow;
    if (t > kMouthHigh) t = kMouthHigh;
    return static_cast<int>(t);
}

void driveKeeper(const BodyView* view, int16_t* action, int16_t* speed) {
    const BodyView& ball = TARVO_VIEW_ENTRY(view, TARVO_BALL_BODY);
    const BodyView& keeper = TARVO_VIEW_ENTRY(view, TARVO_TEAM1_BODY(1));
    *action = ACTION_DRIVE;
    const int t = keeperTarget(ball, keeper.x);
    // The keeper faces 90, so a positive speed moves it toward larger y.
    *speed = static_cast<int16_t>(keeper.y > t ? -kKeeperSpeed : kKeeperSpeed);
    if (keeper.y == t) {
        *speed = 0;
    }
}

// The bearing of the ball from (rx, ry), like a heading, in whole degrees
// 0..360; 360 is kept, not reduced to 0.
int bearingToBall(int rx, int ry, int bx, int by) {
    if (ry == by) {
        return bx < rx ? 180 : 0;
    }
    if (rx == bx) {
        return by < ry ? 270 : 90;
    }
    const long double dx = bx - rx;
    const long double dy = by - ry;
    long double degrees;
    if (dx < 0 && dy > 0) {
        degrees = fabsl(atanl(dx / dy) * kDegreesPerRadian) + 90;
    } else if (dx < 0 && dy < 0) {
        degrees = fabsl(atanl(dy / dx) * kDegreesPerRadian) + 180;
    } else if (dx > 0 && dy > 0) {
        degrees = fabsl(atanl(dy / dx) * kDegreesPerRadian);
    } else {
        degrees = 360 - fabsl(atanl(dy / dx) * kDegreesPerRadian);
    }
    return static_cast<int>(roundHalfEven(degrees));
}

// Face the ball exactly, then drive at it at full speed.
void aimAtBall(const BodyView* view, int robotNumber, int16_t* action, int16_t* speed, int16_t* turn) {
    const BodyView& ball = TARVO_VIEW_ENTRY(view, TARVO_BALL_BODY);
    const BodyView& robot = TARVO_VIEW_ENTRY(view, TARVO_TEAM1_BODY(robotNumber));
    const int target = bearingToBall(robot.x, robot.y, ball.x, ball.y);
    if (robot.heading == target) {
        *action = ACTION_DRIVE;
        *speed = kChaserSpeed;
    } else {
        *action = ACTION_TURN;
        *turn = static_cast<int16_t>(target - robot.heading);
    }
}

bool ballAtRest(const BodyView& ball) { return ball.vx == 0 && ball.vy == 0; }

// A coin from the freshly reseeded generator: true means dash straight ahead.
bool drawDash() {
    reseedFromClock();
    return randomBelow(2) == 1;
}

void dash(int16_t* action, int16_t* speed) {
    *action = ACTION_DRIVE;
    *speed = kChaserSpeed;
}

void driveChaser(const BodyView* view, int16_t* action, int16_t* speed, int16_t* turn) {
    if (ballAtRest(TARVO_VIEW_ENTRY(view, TARVO_BALL_BODY)) || !drawDash()) {
        aimAtBall(view, 2, action, speed, turn);
    } else {
        dash(action, speed);
    }
}

void driveForward(const BodyView* view, int16_t* action, int16_t* speed, int16_t* turn) {
    const BodyView& ball = TARVO_VIEW_ENTRY(view, TARVO_BALL_BODY);
    const BodyView& robot = TARVO_VIEW_ENTRY(view, TARVO_TEAM1_BODY(3));
    if (ballAtRest(ball)) {
        aimAtBall(view, 3, action, speed, turn);
    } else if (drawDash()) {
        dash(action, speed);
    } else if (robot.x < ball.x) {
        // Ahead of the ball: turn until the heading is 0, facing back toward it.
        *action = ACTION_TURN;
        *turn = static_cast<int16_t>(-robot.heading);
    } else {
        aimAtBall(view, 3, action, speed, turn);
    }
}

}  // namespace

void placeRobot(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    if (kind < PLACE_KICKOFF || kind > PLACE_TEAM2_AREA_FOUL) {
        return;
    }
    *heading = kFieldHeading;
    if (robotNumber < 1 || robotNumber > 3) {
        return;
    }
    const Placement& p = kPlacements[kind - 1][robotNumber - 1];
    *x = p.x;
    *y = p.y;
    *heading = p.heading;
}

void decideAction(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                  int16_t* turn) {
    switch (robotNumber) {
        case 1:
            driveKeeper(worldView, action, speed);
            break;
        case 2:
            driveChaser(worldView, action, speed, turn);
            break;
        case 3:
            driveForward(worldView, action, speed, turn);
            break;
        default:
            break;
    }
}

}  // namespace tarvo::team1

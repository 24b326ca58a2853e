#include "team2_strategy.h"

#include <math.h>

#include "random_generator.h"

namespace tarvo::team2 {

namespace {

constexpr int kRobotHalfSide = 37;  // field units from a robot's centre to its face
constexpr int kMouthLow = 300;      // smallest keeper target, field units
constexpr int kMouthHigh = 600;     // largest keeper target, field units
constexpr int kKeeperSpeed = 1000;  // 1/2000 unit per tick
constexpr int kFieldHeading = 0;    // written first for any placement, degrees
constexpr int kDriveSpan = 2000;    // a walker's speed is drawn from -1000..999
constexpr int kDriveOffset = 1000;
constexpr int kTurnSpan = 720;  // a walker's turn is drawn from -360..359 degrees
constexpr int kTurnOffset = 360;

// Degrees -> radians, the nearest 80-bit extended value of pi / 180.
constexpr long double kRadiansPerDegree = 0.0174532925199432957692369076848861271344L;

struct Placement {
    int16_t x, y, heading;  // field units, field units, degrees
};

// Rows: kind 1..5; columns: robot 1..3.
constexpr Placement kPlacements[5][3] = {
    {{40, 450, 90}, {400, 250, 0}, {400, 650, 0}},    // PLACE_KICKOFF
    {{40, 450, 90}, {512, 350, 0}, {697, 490, 216}},  // PLACE_AFTER_LEFT_GOAL
    {{40, 450, 90}, {400, 250, 0}, {400, 650, 0}},    // PLACE_AFTER_RIGHT_GOAL
    {{40, 450, 90}, {700, 450, 0}, {700, 650, 0}},    // PLACE_TEAM1_AREA_FOUL
    {{40, 450, 90}, {200, 250, 0}, {200, 650, 0}},    // PLACE_TEAM2_AREA_FOUL
};

// The ordinate at which the ball's path (from (bx, by) along heading h, with
// 90 < h < 270) crosses the keeper's front line x = kx + 37, truncated toward
// zero. The sine and cosine of h are taken through the supplement 180 - h
// (sin h = sin(180 - h), cos h = -cos(180 - h)): the same values, but with
// the angle near zero, so that h = 180 gives a sine of exactly 0 and the
// crossing is exactly by. Taking sinl of 180 * (pi / 180) directly leaves a
// sine of about -5e-20, which can truncate a crossing at by to by - 1.
long double crossingOrdinate(int h, int bx, int by, int kx) {
    const long double a = (180 - h) * kRadiansPerDegree;
    const long double sine = sinl(a);
    const long double cosine = -cosl(a);
    return truncl(sine * static_cast<long double>(kx - bx + kRobotHalfSide) / cosine + by);
}

void driveKeeper(const BodyView* view, int16_t* action, int16_t* speed) {
    const BodyView& ball = TARVO_VIEW_ENTRY(view, TARVO_BALL_BODY);
    const BodyView& keeper = TARVO_VIEW_ENTRY(view, TARVO_TEAM2_BODY(1));
    *action = ACTION_DRIVE;
    const int h = ball.heading;
    if (!(h > 90 && h < 270)) {
        *speed = 0;
        return;
    }
    long double t = crossingOrdinate(h, ball.x, ball.y, keeper.x);
    // Clamp while still in floating point: a steep path crosses far outside
    // the range of any integer type the field uses.
    if (t < kMouthLow) t = kMouthLow;
    if (t > kMouthHigh) t = kMouthHigh;
    const int target = static_cast<int>(t);
    // The keeper faces 90, so a positive speed moves it toward larger y.
    *speed = static_cast<int16_t>(keeper.y > target ? -kKeeperSpeed : kKeeperSpeed);
    if (keeper.y == target) {
        *speed = 0;
    }
}

void walkAtRandom(int16_t* action, int16_t* speed, int16_t* turn) {
    reseedFromClock();
    if (randomBelow(2) == 1) {
        *action = ACTION_DRIVE;
        *speed = static_cast<int16_t>(randomBelow(kDriveSpan) - kDriveOffset);
    } else {
        *action = ACTION_TURN;
        *turn = static_cast<int16_t>(randomBelow(kTurnSpan) - kTurnOffset);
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
    reseedFromClock();
    switch (robotNumber) {
        case 1:
            driveKeeper(worldView, action, speed);
            break;
        case 2:
        case 3:
            walkAtRandom(action, speed, turn);
            break;
        default:
            break;
    }
}

}  // namespace tarvo::team2

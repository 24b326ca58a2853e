#include "simulation/referee.h"

namespace tarvo {

namespace {

constexpr int kGoalMouthLow = 300;  // goal mouths: 300 < y < 600
constexpr int kGoalMouthHigh = 600;

// One team's three robots: each placement starts from where the robot stands,
// so an output the team leaves unwritten leaves that value where it is.
void placeTeam(World& world, Team* team, int side, int16_t kind) {
    TeamPlacements robots;
    for (int n = 1; n <= 3; ++n) {
        const Body& b = world.bodies[side * n];
        robots[static_cast<std::size_t>(n - 1)] = {b.x, b.y, b.heading};
    }
    if (team != nullptr) team->place(world, kind, robots);
    for (int n = 1; n <= 3; ++n) {
        Body& body = world.bodies[side * n];
        const Placement& p = robots[static_cast<std::size_t>(n - 1)];
        body.heading = p.heading;
        body.x = p.x;
        body.y = p.y;
        body.vx = 0;
        body.vy = 0;
    }
}

void ballAtRest(World& world, int16_t x, int16_t y) {
    Body& ball = world.bodies[kBall];
    ball.vx = 0;
    ball.vy = 0;
    ball.x = x;
    ball.y = y;
}

enum AreaCode { kNoArea = 0, kLeftArea = 1, kRightArea = 2 };

// Which goal area holds the whole square, centre +- size, strictly inside.
// x is tested first: most of the time a robot stands between the two areas,
// and that one test settles it.
inline int areaOf(const Body& b) {
    const int x = b.x, y = b.y, s = b.size;
    if (x >= 150 - s && x <= 1150 + s) return kNoArea;
    if (!(200 + s < y && y < 700 - s)) return kNoArea;
    return x < 150 - s ? kLeftArea : kRightArea;
}

// Team side +1 or -1: do two of its robots stand inside one goal area? The
// pairs (1,2), (1,3), (2,3) come down to: two of the three share an area.
// Robot 3 is looked at only when one of the first two stands in an area.
inline bool teamFouls(const World& world, int side) {
    const int a = areaOf(world.bodies[side * 1]);
    const int b = areaOf(world.bodies[side * 2]);
    if (a == kNoArea && b == kNoArea) return false;
    if (a != kNoArea && a == b) return true;
    const int c = areaOf(world.bodies[side * 3]);
    return c != kNoArea && (c == a || c == b);
}

void scoreGoal(World& world, const Teams& teams, Readouts& out, Goal which) {
    int16_t& score = which == Goal::Left ? world.scoreLeftGoal : world.scoreRightGoal;
    score = static_cast<int16_t>(score + 1);
    out.showScore(world.scoreLeftGoal, world.scoreRightGoal);
    placeTeams(world, teams, which == Goal::Left ? PLACE_AFTER_LEFT_GOAL : PLACE_AFTER_RIGHT_GOAL);
    ballAtRest(world, 650, 450);
    out.goalScored(which);
}

bool inGoalMouth(const Body& ball) { return kGoalMouthLow < ball.y && ball.y < kGoalMouthHigh; }

}  // namespace

void placeTeams(World& world, const Teams& teams, int16_t kind) {
    // A team's placements depend on nothing of the other team's robots, so
    // asking team 1 for its three robots and then team 2 for its three places
    // them as asking robot by robot, alternately, would.
    placeTeam(world, teams.team1, +1, kind);
    placeTeam(world, teams.team2, -1, kind);
}

void checkGoals(World& world, const Teams& teams, Readouts& out) {
    const Body& ball = world.bodies[kBall];
    if (ball.x < ball.size && inGoalMouth(ball)) scoreGoal(world, teams, out, Goal::Left);
    if (ball.x > kFieldWidth - ball.size && inGoalMouth(ball)) scoreGoal(world, teams, out, Goal::Right);
}

void applyGoalAreaRule(World& world, const Teams& teams, Readouts& out) {
    // Team 2 is judged on the positions team 1's restart leaves.
    if (teamFouls(world, +1)) {
        placeTeams(world, teams, PLACE_TEAM1_AREA_FOUL);
        ballAtRest(world, 900, 450);
        out.foulCommitted(1);
    }
    if (teamFouls(world, -1)) {
        placeTeams(world, teams, PLACE_TEAM2_AREA_FOUL);
        ballAtRest(world, 400, 450);
        out.foulCommitted(2);
    }
}

void kickOff(World& world, const Teams& teams, Readouts& out) {
    ballAtRest(world, 650, 450);
    placeTeams(world, teams, PLACE_KICKOFF);
    out.redrawMovedBodies(world);
    world.running = true;
}

}  // namespace tarvo

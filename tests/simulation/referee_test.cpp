// The referee: goals, the goal-area rule, the placements and the kick-off.
#include <gtest/gtest.h>

#include "tests/support/probe_fixture.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo::test {
namespace {

using RefereeTest = ProbeTest;

// Sends the ball one unit along x in the coming motion step, to (toX, y).
void ballArrivesAt(World& w, int16_t toX, int16_t y, int direction) {
    // Starts the ball one unit short of toX on the side it comes from: toX 20 with direction -1
    // starts at 21, still on the limit, and the tick's motion brings it to 20 before goals are
    // judged.
    Body& ball = w.bodies[kBall];
    ball.x = static_cast<int16_t>(toX - direction);
    ball.y = y;
    ball.vx = static_cast<int16_t>(3000 * direction);  // above 2000: a step every tick
    ball.vy = 0;
    ball.accX = 0;
}

std::vector<int16_t> kinds(const Probe& p) {
    std::vector<int16_t> k;
    for (const ProbePlacementCall& c : p.placements()) k.push_back(c.kind);
    return k;
}

// Runs whole ticks rather than the goal check alone, so a row without a goal also shows what the
// wall step does next. A goal needs x at 20 or 1280, one unit past the limit, and y strictly
// between 300 and 600.
TEST_F(RefereeTest, AGoalNeedsTheBallCentrePastTheLimitInsideTheMouth) {
    struct Case {
        int16_t x, y;
        int direction;
        int goals;  // 0 none, 1 left, 2 right
    };
    const Case cases[] = {
        {20, 301, -1, 1},   {20, 300, -1, 0},   {20, 600, -1, 0},   {21, 450, -1, 0},   {20, 599, -1, 1},
        {1280, 599, +1, 2}, {1280, 301, +1, 2}, {1280, 600, +1, 0}, {1279, 450, +1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ball at (" << c.x << ", " << c.y << ")");
        resetProbes();
        world = openField();
        // Starting from 2 shows that a goal adds to the count: a left goal must give 3 x 0 and a
        // right goal 2 x 1, which also tells the two counters apart.
        world.scoreLeftGoal = 2;
        out = SpyReadouts();
        ballArrivesAt(world, c.x, c.y, c.direction);
        tick(world, teams, out);
        const Body& ball = world.bodies[kBall];
        if (c.goals == 0) {
            EXPECT_EQ(world.scoreLeftGoal, 2);
            EXPECT_EQ(world.scoreRightGoal, 0);
            EXPECT_TRUE(out.goals.empty());
            EXPECT_TRUE(team1.placements().empty());
            // The wall step sent it back if it was past the limit.
            if (c.x == 20 || c.x == 1280) {
                // With direction -1 this is -4 * 3000 * -1 / 5 = 2400: the ball came in at -3000
                // and leaves at 80 % of its speed. Rows at x 21 and 1279 are left out, as a ball
                // on its limit is not reflected.
                EXPECT_EQ(ball.vx, -4 * 3000 * c.direction / 5);
            }
            continue;
        }
        const Goal which = c.goals == 1 ? Goal::Left : Goal::Right;
        EXPECT_EQ(world.scoreLeftGoal, which == Goal::Left ? 3 : 2);
        EXPECT_EQ(world.scoreRightGoal, which == Goal::Right ? 1 : 0);
        // An ASSERT, because the next check reads element 0 and must not run on an empty vector.
        ASSERT_EQ(out.scores.size(), 1u);  // Label1 gets both counts
        EXPECT_EQ(scoreText(out.scores[0].left, out.scores[0].right),
                  which == Goal::Left ? "3 x 0" : "2 x 1");
        EXPECT_EQ(out.goals, std::vector<Goal>{which});
        const int16_t kind = which == Goal::Left ? PLACE_AFTER_LEFT_GOAL : PLACE_AFTER_RIGHT_GOAL;
        EXPECT_EQ(kinds(team1), std::vector<int16_t>(3, kind));
        EXPECT_EQ(kinds(team2), std::vector<int16_t>(3, kind));
        // The goal check has put the ball back in the centre by the time the wall step runs, so no
        // bounce shows here.
        EXPECT_EQ(ball.x, 650);
        EXPECT_EQ(ball.y, 450);
        EXPECT_EQ(ball.vx, 0);
        EXPECT_EQ(ball.vy, 0);
    }
}

// Both conditions hold at once: robots 1 and 2 stand in the left area and the ball reaches (20,
// 450), which would score. The foul is judged first and moves the ball to x 900, so the goal check
// finds nothing.
TEST_F(RefereeTest, AFoulComesBeforeAGoalInTheSameTick) {
    world.bodies[1].x = 100;
    world.bodies[1].y = 300;
    world.bodies[2].x = 100;
    world.bodies[2].y = 600;
    ballArrivesAt(world, 20, 450, -1);
    tick(world, teams, out);
    EXPECT_EQ(out.fouls, std::vector<int>{1});
    EXPECT_TRUE(out.goals.empty());
    EXPECT_EQ(world.scoreLeftGoal, 0);
    EXPECT_EQ(world.bodies[kBall].x, 900);
    EXPECT_EQ(world.bodies[kBall].y, 450);
}

// Three robots in one area make three pairs, yet the rule reports one foul and asks each robot for
// one placement per tick.
TEST_F(RefereeTest, ThreeRobotsInOneAreaGiveOnePlacementAndItRepeatsWhileTheyStay) {
    for (int n = 1; n <= 3; ++n) {
        world.bodies[n].x = 100;
        world.bodies[n].y = static_cast<int16_t>(150 + 150 * n);
    }
    tick(world, teams, out);
    EXPECT_EQ(out.fouls, std::vector<int>{1});
    EXPECT_EQ(kinds(team1), std::vector<int16_t>(3, PLACE_TEAM1_AREA_FOUL));
    EXPECT_EQ(kinds(team2), std::vector<int16_t>(3, PLACE_TEAM1_AREA_FOUL));
    // The probes wrote nothing, so the robots stayed: the same foul next tick.
    tick(world, teams, out);
    EXPECT_EQ(out.fouls, (std::vector<int>{1, 1}));
}

// Team 2 is judged on the positions that team 1's foul placement has just written. If both teams
// were judged beforehand, the second foul would not show until the next tick.
TEST_F(RefereeTest, ATeam2FoulFollowsTheTeam1FoulsPlacementInTheSameTick) {
    world.bodies[1].x = 100;
    world.bodies[1].y = 300;
    world.bodies[2].x = 100;
    world.bodies[2].y = 600;
    // Team 1's foul placement sends team 2's robots 1 and 2 into the right area.
    team1.scriptPlacement(1, PLACE_TEAM1_AREA_FOUL, PROBE_WRITE_ALL, 500, 300, 0);
    // The scripts are tied to the kind of team 1's foul. The second round asks with team 2's kind,
    // finds no script, and so leaves the robots where the first round put them.
    team1.scriptPlacement(2, PLACE_TEAM1_AREA_FOUL, PROBE_WRITE_ALL, 500, 600, 0);
    team2.scriptPlacement(1, PLACE_TEAM1_AREA_FOUL, PROBE_WRITE_ALL, 1200, 300, 180);
    team2.scriptPlacement(2, PLACE_TEAM1_AREA_FOUL, PROBE_WRITE_ALL, 1200, 600, 180);
    tick(world, teams, out);
    EXPECT_EQ(out.fouls, (std::vector<int>{1, 2}));
    const std::vector<int16_t> both = {PLACE_TEAM1_AREA_FOUL, PLACE_TEAM1_AREA_FOUL, PLACE_TEAM1_AREA_FOUL,
                                       PLACE_TEAM2_AREA_FOUL, PLACE_TEAM2_AREA_FOUL, PLACE_TEAM2_AREA_FOUL};
    EXPECT_EQ(kinds(team1), both);
    EXPECT_EQ(kinds(team2), both);
    // The later foul decides where the ball ends up: team 1's foul puts it at x 900, then team 2's
    // moves it to x 400.
    EXPECT_EQ(world.bodies[kBall].x, 400);
    EXPECT_EQ(world.bodies[kBall].y, 450);
    EXPECT_EQ(world.bodies[kBall].vx, 0);
}

// Moves one robot across each bound by a single unit. Measured at its centre, a robot counts as
// inside up to x 112 on the left or from x 1188 on the right, with y from 238 to 662.
TEST_F(RefereeTest, GoalAreasHoldOnlyWholeSquaresOfEitherTeam) {
    struct Case {
        int team;
        int16_t x, y;  // the robot under test; a teammate stands well inside the same area
        bool foul;
    };
    const Case cases[] = {
        {1, 112, 450, true},   {1, 113, 450, false}, {1, 100, 238, true},  {1, 100, 237, false},
        {1, 100, 662, true},   {1, 100, 663, false}, {1, 1188, 450, true}, {1, 1187, 450, false},
        {2, 112, 450, true},   {2, 113, 450, false}, {2, 1188, 662, true}, {2, 1188, 663, false},
        {2, 1187, 450, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "team " << c.team << " robot at (" << c.x << ", " << c.y << ")");
        resetProbes();
        world = openField();
        out = SpyReadouts();
        // Team 1's robots have body indices 1 to 3 and team 2's have -1 to -3, so a sign turns a
        // robot number into its index.
        const int side = c.team == 1 ? 1 : -1;
        const bool left = c.x < 650;
        world.bodies[side * 1].x = c.x;
        world.bodies[side * 1].y = c.y;
        // Robot 3 goes well inside the same area, away from the robot under test: for a robot at y
        // 238 it stands at y 600. The outcome then depends on the tested robot alone.
        world.bodies[side * 3].x = left ? 40 : 1260;
        world.bodies[side * 3].y = c.y < 450 ? 600 : 300;
        applyGoalAreaRule(world, teams, out);
        EXPECT_EQ(out.fouls, c.foul ? std::vector<int>{c.team} : std::vector<int>{});
    }
}

// Every way of spreading a team's three robots over the left area, the right
// area and the open field: a foul exactly when two of them share an area,
// whichever two they are.
TEST_F(RefereeTest, AFoulIsAnyTwoRobotsOfATeamInOneArea) {
    const int16_t xs[] = {650, 100, 1200};  // open field, left area, right area
    for (int team : {1, 2}) {
        for (int code = 0; code < 27; ++code) {
            // Reads code as three base-3 digits, lowest first, so 0 to 26 gives each combination
            // once. Code 14 becomes 2, 1, 1: robot 1 in the right area, robots 2 and 3 in the
            // left, a foul.
            const int where[3] = {code % 3, code / 3 % 3, code / 9};
            SCOPED_TRACE(::testing::Message()
                         << "team " << team << " areas " << where[0] << where[1] << where[2]);
            resetProbes();
            world = openField();
            out = SpyReadouts();
            const int side = team == 1 ? 1 : -1;
            for (int n = 1; n <= 3; ++n) {
                world.bodies[side * n].x = xs[where[n - 1]];
                world.bodies[side * n].y = static_cast<int16_t>(250 + 100 * n);
            }
            // Code 0 is left out because sharing the open field is no foul. Three robots can fill
            // at most one area with two or more, so one foul is the most to expect.
            const bool shared = (where[0] != 0 && (where[0] == where[1] || where[0] == where[2])) ||
                                (where[1] != 0 && where[1] == where[2]);
            applyGoalAreaRule(world, teams, out);
            EXPECT_EQ(out.fouls, shared ? std::vector<int>{team} : std::vector<int>{});
        }
    }
}

// The sequence numbers run on across both probes, which makes the order between the teams visible:
// team 1's calls get 0 to 2 and team 2's get 3 to 5.
TEST_F(RefereeTest, PlacementsAskTeam1ThenTeam2RobotByRobotAndStartFromWhereTheRobotStands) {
    world.bodies[-2].heading = -33;
    placeTeams(world, teams, PLACE_TEAM2_AREA_FOUL);
    const auto one = team1.placements(), two = team2.placements();
    ASSERT_EQ(one.size(), 3u);
    ASSERT_EQ(two.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(::testing::Message() << "robot " << n);
        const ProbePlacementCall& a = one[n - 1];
        const ProbePlacementCall& b = two[n - 1];
        EXPECT_EQ(a.robotNumber, n);
        EXPECT_EQ(b.robotNumber, n);
        EXPECT_EQ(a.sequence, n - 1);
        EXPECT_EQ(b.sequence, 3 + n - 1);
        EXPECT_EQ(a.kind, PLACE_TEAM2_AREA_FOUL);
        EXPECT_EQ(b.kind, PLACE_TEAM2_AREA_FOUL);
        // No placement is scripted, so the robots still stand where they stood on entry, and the
        // world after the call can serve as the reference.
        const Body& robot1 = world.bodies[n];
        const Body& robot2 = world.bodies[-n];
        EXPECT_EQ(a.xOnEntry, robot1.x);
        EXPECT_EQ(a.yOnEntry, robot1.y);
        EXPECT_EQ(a.headingOnEntry, robot1.heading);
        EXPECT_EQ(b.xOnEntry, robot2.x);
        EXPECT_EQ(b.yOnEntry, robot2.y);
        EXPECT_EQ(b.headingOnEntry, robot2.heading);
    }
}

// Each output starts with the robot's current value, so one that a module leaves alone keeps the
// old position or heading. The velocity is cleared either way.
TEST_F(RefereeTest, PlacementTakesWhatIsWrittenAndKeepsWhatIsNot) {
    Body& r1 = world.bodies[1];
    r1.heading = 33;
    r1.vx = 500;
    r1.vy = -200;
    r1.turnLeft = 12;
    r1.accX = 700;
    world.bodies[2].vy = 900;
    team1.scriptPlacementForAllKinds(1, PROBE_WRITE_FIRST, 350, 0, 0);     // x only
    team1.scriptPlacementForAllKinds(3, PROBE_WRITE_ALL, -50, 2000, 720);  // taken unchecked
    const World before = world;
    placeTeams(world, teams, PLACE_AFTER_LEFT_GOAL);

    Body want1 = before.bodies[1];
    want1.x = 350;
    want1.vx = want1.vy = 0;  // turnLeft and accumulators stay
    // Robot 2 has no script, yet it still stops: being placed clears the velocity even when
    // nothing is written.
    Body want2 = before.bodies[2];
    want2.vy = 0;
    Body want3 = before.bodies[3];
    want3.x = -50;
    want3.y = 2000;
    want3.heading = 720;
    EXPECT_EQ(world.bodies[1], want1);
    EXPECT_EQ(world.bodies[2], want2);
    EXPECT_EQ(world.bodies[3], want3);
    EXPECT_EQ(world.bodies[kBall], before.bodies[kBall]);  // the callers place the ball
}

// A goal or a foul restarts play, and that is all: the ball keeps its
// accumulators, every countdown and pending turn stands, and the decision
// triples stay as the modules left them.
TEST_F(RefereeTest, GoalsAndFoulsChangeOnlyTheScoreTheBallsPlaceAndThePlacedRobots) {
    struct Case {
        const char* what;
        int16_t ballX;      // the ball's x; y 450 is inside both mouths
        int foulingTeam;    // 0 none, else two of its robots in the left area
        int16_t wantBallX;  // where the restart puts the ball (y 450)
        int16_t wantLeft, wantRight;
        int16_t kind;  // the placement asked
    };
    const Case cases[] = {
        {"left goal", 20, 0, 650, 1, 0, PLACE_AFTER_LEFT_GOAL},
        {"right goal", 1280, 0, 650, 0, 1, PLACE_AFTER_RIGHT_GOAL},
        {"team 1 foul", 650, 1, 900, 0, 0, PLACE_TEAM1_AREA_FOUL},
        {"team 2 foul", 650, 2, 400, 0, 0, PLACE_TEAM2_AREA_FOUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetProbes();
        world = openField();
        // Countdowns and clock stand in mid-count, so a restart that reset or advanced one of them
        // would fail the final comparison.
        world.frictionCountdown = 7;
        world.readoutCountdown = 3;
        world.decisionCountdown = 42;
        world.matchClock = 777;
        world.clockRemainder = 1000;
        world.team1Decision = {ACTION_TURN, 100, 20};
        world.team2Decision = {ACTION_DRIVE, -300, 5};
        Body& ball = world.bodies[kBall];
        ball.x = c.ballX;
        ball.y = 450;
        ball.vx = -700;
        ball.vy = 300;
        ball.accX = 1234;
        ball.accY = 567;
        world.bodies[2].turnLeft = 17;
        world.bodies[-3].turnLeft = -9;
        if (c.foulingTeam != 0) {
            const int side = c.foulingTeam == 1 ? 1 : -1;
            world.bodies[side * 1].x = world.bodies[side * 2].x = 100;
            world.bodies[side * 1].y = 300;
            world.bodies[side * 2].y = 600;
        }
        for (int16_t n = 1; n <= 3; ++n) {
            team1.scriptPlacementForAllKinds(n, PROBE_WRITE_ALL, 500, static_cast<int16_t>(200 * n), 180);
            team2.scriptPlacementForAllKinds(n, PROBE_WRITE_ALL, 800, static_cast<int16_t>(200 * n), 0);
        }
        const World before = world;
        // Runs both checks in the tick's order. The one a row is not about must do nothing: after
        // a foul the ball stands at x 900 or 400, far from either goal limit.
        applyGoalAreaRule(world, teams, out);
        checkGoals(world, teams, out);

        // Starts from the state before and edits just what a restart may change, so the
        // whole-world comparison also catches a change elsewhere, such as a lost accX of 1234 or
        // turnLeft of 17.
        World want = before;
        want.scoreLeftGoal = c.wantLeft;
        want.scoreRightGoal = c.wantRight;
        Body& wantBall = want.bodies[kBall];
        wantBall.x = c.wantBallX;
        wantBall.y = 450;
        wantBall.vx = wantBall.vy = 0;
        for (int n = 1; n <= 3; ++n) {
            for (int side : {1, -1}) {
                Body& r = want.bodies[side * n];
                r.x = side == 1 ? 500 : 800;
                r.y = static_cast<int16_t>(200 * n);
                r.heading = side == 1 ? 180 : 0;
                r.vx = r.vy = 0;
            }
        }
        EXPECT_EQ(world, want);
        EXPECT_EQ(kinds(team1), std::vector<int16_t>(3, c.kind));
    }
}

TEST_F(RefereeTest, KickOffPlacesBallAndTeamsRedrawsOnceAndChangesNothingElse) {
    world.running = false;
    world.scoreLeftGoal = 2;
    world.scoreRightGoal = 3;
    world.matchClock = 12345;
    world.clockRemainder = 1000;
    world.frictionCountdown = 7;
    world.readoutCountdown = 3;
    world.decisionCountdown = 42;
    world.team1Decision = {ACTION_TURN, 100, 20};
    world.bodies[kBall].x = 20;
    world.bodies[kBall].vx = -700;
    world.bodies[kBall].accY = 1500;
    world.bodies[-1].turnLeft = 17;
    world.bodies[-1].vx = 800;
    for (int16_t n = 1; n <= 3; ++n) {
        // Each robot gets its own x, 501 to 503 for team 1 and 799 to 797 for team 2, so an answer
        // given to the wrong robot would show.
        team1.scriptPlacementForAllKinds(n, PROBE_WRITE_ALL, static_cast<int16_t>(500 + n), 100 * n, 180);
        team2.scriptPlacementForAllKinds(n, PROBE_WRITE_ALL, static_cast<int16_t>(800 - n), 100 * n, 0);
    }
    const World before = world;
    kickOff(world, teams, out);

    World want = before;
    want.running = true;
    Body& ball = want.bodies[kBall];
    ball.x = 650;
    ball.y = 450;
    ball.vx = ball.vy = 0;
    for (int n = 1; n <= 3; ++n) {
        for (int side : {1, -1}) {
            Body& r = want.bodies[side * n];
            r.x = static_cast<int16_t>(side == 1 ? 500 + n : 800 - n);
            r.y = static_cast<int16_t>(100 * n);
            r.heading = side == 1 ? 180 : 0;
            r.vx = r.vy = 0;
        }
    }
    EXPECT_EQ(world, want);
    for (const int16_t k : kinds(team1)) EXPECT_EQ(k, PLACE_KICKOFF);
    ASSERT_EQ(out.redraws.size(), 1u);
    // The world seen by the redraw may differ from the final one in this flag alone. Setting it by
    // hand lets one comparison show that ball and robots were in place before the redraw.
    World seen = out.redraws[0];
    seen.running = true;  // running is set after the redraw
    EXPECT_EQ(seen, want);
    EXPECT_FALSE(out.redraws[0].running);
    EXPECT_TRUE(out.scores.empty());
}

}  // namespace
}  // namespace tarvo::test

// The strategy decision cycle: when it comes, what both modules are shown,
// and how their answers become motion.
#include <gtest/gtest.h>

#include "tests/support/probe_fixture.h"
#include "simulation/decisions.h"
#include "simulation/tick.h"

namespace tarvo::test {
namespace {

using DecisionCycleTest = ProbeTest;

// Growth in team 1's call list marks the tick in which a cycle came. The pause falls at tick 150,
// halfway between two cycles, so if idle ticks were counted, 1000 of them would shift the cycle
// due at 200.
TEST_F(DecisionCycleTest, ComesOnEveryHundredthRunningTickAndAPauseKeepsTheCount) {
    world = makeInitialWorld();
    world.running = true;  // "para/cont." straight after start
    std::vector<int> cycleTicks;
    std::size_t seen = 0;
    for (int running = 1; running <= 300; ++running) {
        if (running == 150) {
            world.running = false;
            for (int idle = 0; idle < 1000; ++idle) EXPECT_FALSE(tick(world, teams, out));
            world.running = true;
        }
        ASSERT_TRUE(tick(world, teams, out));
        const std::size_t now = team1.decisions().size();
        if (now != seen) cycleTicks.push_back(running);
        seen = now;
    }
    EXPECT_EQ(cycleTicks, (std::vector<int>{100, 200, 300}));

    // Each cycle: team 1 about robots 1, 2, 3, then team 2 about robots 1, 2, 3.
    const auto one = team1.decisions(), two = team2.decisions();
    ASSERT_EQ(one.size(), 9u);
    ASSERT_EQ(two.size(), 9u);
    // Sequence numbers run on across both modules, so they prove the order between the teams: in
    // cycle 1 team 1 holds 6, 7, 8 and team 2 holds 9, 10, 11.
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(one[cycle * 3 + n].robotNumber, n + 1);
            EXPECT_EQ(two[cycle * 3 + n].robotNumber, n + 1);
            EXPECT_EQ(one[cycle * 3 + n].sequence, cycle * 6 + n);
            EXPECT_EQ(two[cycle * 3 + n].sequence, cycle * 6 + 3 + n);
        }
    }
    // The direction is shown once a cycle, not once for each of the six calls.
    EXPECT_EQ(out.ballDirections.size(), 3u);
}

// If team 1's answers were applied before team 2 was asked, team 2's view would show robot 1 with
// a vx of 985 (speed 1000 along heading 370) in place of its old speed.
TEST_F(DecisionCycleTest, AllSixCallsSeeOneSnapshotTakenBeforeAnyAnswer) {
    // Stored headings beyond one turn, and negative ones, show as remainders.
    struct Heading {
        int body;
        int16_t stored, shown;
    };
    // The C++ remainder keeps the sign of the number divided, so -725 shows as -5 and not as 355.
    const Heading headings[] = {{1, 370, 10},   {2, -10, -10}, {3, 725, 5},
                                {-1, -725, -5}, {-2, 400, 40}, {-3, -400, -40}};
    for (const Heading& h : headings) world.bodies[h.body].heading = h.stored;
    world.bodies[2].vx = 300;
    world.bodies[-3].vy = -250;
    world.bodies[kBall].heading = 123;  // the ball's own heading is not shown
    // A countdown of 1 makes the cycle due in the very next tick.
    world.decisionCountdown = 1;
    // Team 1 drives all three robots: team 2 must still see them as they were.
    for (int16_t n = 1; n <= 3; ++n) {
        team1.scriptDecision(n, PROBE_WRITE_ALL, ACTION_DRIVE, 1000, 0);
        team2.scriptDecision(n, PROBE_WRITE_ALL, ACTION_TURN, 0, 45);
    }
    // The copy must come first: tick applies the answers and then moves the bodies, so afterwards
    // the world no longer holds what the modules saw.
    const World before = world;
    tick(world, teams, out);

    std::vector<ProbeDecisionCall> calls = team1.decisions();
    const auto two = team2.decisions();
    calls.insert(calls.end(), two.begin(), two.end());
    ASSERT_EQ(calls.size(), 6u);
    for (const ProbeDecisionCall& c : calls) {
        SCOPED_TRACE(::testing::Message() << "call " << c.sequence);
        // The index is the signed one of world.bodies, with team 2's robots at negative numbers,
        // and the view macro takes it unchanged.
        for (int i = kFirstBody; i <= kLastBody; ++i) {
            const BodyView& v = TARVO_VIEW_ENTRY(c.view, i);
            EXPECT_EQ(v.x, before.bodies[i].x) << i;
            EXPECT_EQ(v.y, before.bodies[i].y) << i;
            EXPECT_EQ(v.vx, before.bodies[i].vx) << i;
            EXPECT_EQ(v.vy, before.bodies[i].vy) << i;
        }
        for (const Heading& h : headings) EXPECT_EQ(TARVO_VIEW_ENTRY(c.view, h.body).heading, h.shown);
        EXPECT_EQ(TARVO_VIEW_ENTRY(c.view, kBall).heading, 270);
    }
    EXPECT_EQ(world.bodies[kBall].heading, 123);
    // The answers were applied all the same.
    EXPECT_NE(world.bodies[1].vx, 0);
    EXPECT_EQ(world.bodies[-1].turnLeft, 45 - 1);  // the motion step of the same tick turned it
}

TEST_F(DecisionCycleTest, BallDirectionGoesIntoTheViewAndOntoThePanel) {
    struct Case {
        int16_t vx, vy, degrees;
    };
    // Directions run from just above -90 up to 270, not from 0 to 359. A positive vx gives -90 to
    // 90 and a negative one 90 to 270, so (1, -1) is -45 but (-1, -1) is 225. A ball at rest
    // counts as 270. The result is rounded to the nearest degree: (2, 1) is 26.57 and becomes 27.
    const Case cases[] = {{0, 0, 270},  {5, 0, 0},     {0, 7, 90}, {-5, 0, 180}, {0, -7, 270},
                          {1, -1, -45}, {-1, -1, 225}, {2, 1, 27}, {-3, 4, 127}, {1, 1, 45}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ball velocity (" << c.vx << ", " << c.vy << ")");
        // Each case needs empty call lists and readouts, because the counts of 3 and 1 below are
        // those of a single cycle.
        resetProbes();
        world = openField();
        out = SpyReadouts();
        world.bodies[kBall].vx = c.vx;
        world.bodies[kBall].vy = c.vy;
        world.decisionCountdown = 1;
        tick(world, teams, out);
        const auto calls = team1.decisions();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(TARVO_VIEW_ENTRY(calls[0].view, kBall).heading, c.degrees);
        EXPECT_EQ(TARVO_VIEW_ENTRY(calls[0].view, kBall).vx, c.vx);
        ASSERT_EQ(out.ballDirections.size(), 1u);  // Label4
        EXPECT_EQ(out.ballDirections[0], c.degrees);
    }
}

// A module's three outputs live in one triple that passes from call to call. Robot 1 writes drive,
// 500, 0; robot 2 rewrites just the action and so drives at 500; robot 3 writes action and turn,
// which leaves turn, 500, 30.
TEST_F(DecisionCycleTest, AnOutputLeftUnwrittenKeepsTheSameModulesLastValue) {
    team1.scriptDecision(1, PROBE_WRITE_ALL, ACTION_DRIVE, 500, 0);
    // An output outside the mask is not written, so the scripted zeros never reach the triple.
    team1.scriptDecision(2, PROBE_WRITE_FIRST, ACTION_DRIVE, 0, 0);  // no speed
    team1.scriptDecision(3, PROBE_WRITE_FIRST | PROBE_WRITE_THIRD, ACTION_TURN, 0, 30);
    team2.scriptDecision(1, PROBE_WRITE_FIRST, ACTION_DRIVE, 0, 0);  // never wrote a speed
    // The starting speed lets the check below tell a drive at speed 0 from no drive at all.
    world.bodies[-1].vx = 300;
    world.decisionCountdown = 1;
    tick(world, teams, out);

    EXPECT_EQ(world.bodies[1].vx, 500);
    EXPECT_EQ(world.bodies[2].vx, 500);  // robot 1's speed, written earlier in the cycle
    EXPECT_EQ(world.bodies[-1].vx, 0);   // speed 0: the triple starts at zero
    // The world keeps the triple between cycles, including the 500 that a turn makes no use of.
    EXPECT_EQ(world.team1Decision, (Decision{ACTION_TURN, 500, 30}));

    // The next cycle's first call finds what the previous cycle's last call left.
    world.decisionCountdown = 1;
    tick(world, teams, out);
    const auto calls = team1.decisions();
    ASSERT_EQ(calls.size(), 6u);
    struct Entry {
        int call;
        int16_t action, speed, turn;
    };
    // Call 3 opens the second cycle and finds robot 3's answer. It then writes all three outputs,
    // so call 4 finds a turn of 0 again instead of 30.
    const Entry entries[] = {{0, 0, 0, 0},
                             {1, ACTION_DRIVE, 500, 0},
                             {2, ACTION_DRIVE, 500, 0},
                             {3, ACTION_TURN, 500, 30},
                             {4, ACTION_DRIVE, 500, 0}};
    for (const Entry& e : entries) {
        SCOPED_TRACE(::testing::Message() << "call " << e.call);
        EXPECT_EQ(calls[e.call].actionOnEntry, e.action);
        EXPECT_EQ(calls[e.call].speedOnEntry, e.speed);
        EXPECT_EQ(calls[e.call].turnOnEntry, e.turn);
    }
    // Team 2's triple is its own: team 1's speed never shows there.
    EXPECT_EQ(team2.decisions()[0].speedOnEntry, 0);
}

// Both answers write every output, so a speed of 1000 and a turn of 90 are there to be used, and
// the action code alone keeps them out. An accepted turn would leave turnLeft at 89 after the
// tick's motion step.
TEST_F(DecisionCycleTest, OtherActionCodesLeaveTheRobotAsItWasForBothTeams) {
    team1.scriptDecision(1, PROBE_WRITE_ALL, 2, 1000, 90);
    team2.scriptDecision(1, PROBE_WRITE_ALL, -1, 1000, 90);
    world.bodies[1].vx = 300;
    world.bodies[-1].vy = -400;
    world.decisionCountdown = 1;
    tick(world, teams, out);
    EXPECT_EQ(world.bodies[1].vx, 300);
    EXPECT_EQ(world.bodies[1].turnLeft, 0);
    EXPECT_EQ(world.bodies[-1].vy, -400);
    EXPECT_EQ(world.bodies[-1].turnLeft, 0);
}

TEST(ApplyDecisionTest, DrivesAlongTheStoredHeadingOrStopsToTurn) {
    struct Case {
        const char* what;
        int16_t heading, turnLeft, vx, vy;
        Decision decision;
        int16_t wantVx, wantVy, wantTurnLeft;
    };
    // A drive sets vx from the cosine and vy from the sine, each rounded and then held to the
    // 16-bit range. At 180 a speed of -32768 gives 32768, one too many, so 32767; at 0 it fits as
    // it is. Rounding also turns the tiny floating-point cosine of 90 degrees into a plain 0.
    const Case cases[] = {
        {"heading 90", 90, 0, 0, 0, {ACTION_DRIVE, 1000, 0}, 0, 1000, 0},
        {"heading 45 rounds both", 45, 0, 0, 0, {ACTION_DRIVE, 1000, 0}, 707, 707, 0},
        // 984.8 and 173.6: rounded, where truncation would give 984 and 173.
        {"heading 10 rounds up", 10, 0, 0, 0, {ACTION_DRIVE, 1000, 0}, 985, 174, 0},
        {"heading 190 rounds away from zero", 190, 0, 0, 0, {ACTION_DRIVE, 1000, 0}, -985, -174, 0},
        {"backwards at 180", 180, 0, 0, 0, {ACTION_DRIVE, -1000, 0}, 1000, 0, 0},
        {"the stored heading, not its remainder", 400, 0, 0, 0, {ACTION_DRIVE, 1000, 0}, 766, 643, 0},
        {"a drive cancels a pending turn", 0, 25, 0, 0, {ACTION_DRIVE, 200, 0}, 200, 0, 0},
        {"clamped above", 180, 0, 0, 0, {ACTION_DRIVE, -32768, 0}, 32767, 0, 0},
        {"at the low limit", 0, 0, 0, 0, {ACTION_DRIVE, -32768, 0}, -32768, 0, 0},
        {"clamped on y", 270, 0, 0, 0, {ACTION_DRIVE, -32768, 0}, 0, 32767, 0},
        {"a turn stops the robot", 30, 0, 500, -500, {ACTION_TURN, 900, -90}, 0, 0, -90},
        {"code 2 is ignored", 30, 7, 500, -500, {2, 900, -90}, 500, -500, 7},
        {"code -1 is ignored", 30, 7, 500, -500, {-1, 900, -90}, 500, -500, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Body b;
        b.heading = c.heading;
        b.turnLeft = c.turnLeft;
        b.vx = c.vx;
        b.vy = c.vy;
        applyDecision(b, c.decision);
        EXPECT_EQ(b.vx, c.wantVx);
        EXPECT_EQ(b.vy, c.wantVy);
        EXPECT_EQ(b.turnLeft, c.wantTurnLeft);
        // Neither action touches the heading: a turn is only noted in turnLeft, and the motion
        // step carries it out later.
        EXPECT_EQ(b.heading, c.heading);
    }
}

}  // namespace
}  // namespace tarvo::test

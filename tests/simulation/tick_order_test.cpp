// One tick as a whole: the nine steps in their order, the countdowns that
// pace them, the first tick before any kick-off, and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "simulation/readouts.h"
#include "simulation/referee.h"
#include "simulation/contract_team.h"
#include "simulation/tick.h"
#include "simulation/world.h"
#include "tests/support/world_builders.h"

namespace {

// The modules are plain C functions with no parameter for user data, so the count has to live
// outside them. Tests that read it reset it first.
int acaoroboCalls = 0;  // calls of any in-test ACAOROBO since the last reset

// Where the in-test modules place their robots for any restart: well apart,
// off every restart spot and outside both goal areas.
void placeAt(int16_t n, int16_t x, int16_t* px, int16_t* py, int16_t* heading, int16_t h) {
    *px = x;
    *py = static_cast<int16_t>(150 + 200 * n);
    *heading = h;
}

// Turns toward the ball, then drives at it.
void chase(int body, const BodyView* view, int16_t* action, int16_t* speed, int16_t* turn) {
    // Body indices run from -3 to 3 and the view from 0 to 6, so adding 3 converts one to the
    // other and puts the ball at 3.
    const BodyView& me = view[body + 3];
    const BodyView& ball = view[3];
    const double want = std::atan2(ball.y - me.y, ball.x - me.x) * 180 / std::numbers::pi;
    // The remainder keeps the sign of the dividend, so a negative one is lifted into 0 to 359. A
    // wanted -90 with heading 180 gives -270, then 90. Within 20 degrees either way, such as 350,
    // the robot drives.
    int diff = (static_cast<int>(std::lround(want)) - me.heading) % 360;
    if (diff < 0) diff += 360;
    if (diff > 20 && diff < 340) {
        *action = ACTION_TURN;
        *turn = static_cast<int16_t>(diff);
    } else {
        *action = ACTION_DRIVE;
        *speed = 1500;
    }
}

}  // namespace

extern "C" {
static void placeTeam1(int16_t n, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    placeAt(n, 800, x, y, heading, 180);
}
static void placeTeam2(int16_t n, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    placeAt(n, 500, x, y, heading, 0);
}
// Leaves the three outputs unwritten and just counts the call, so the robots get no new order from
// it.
static void answerNothing(int16_t, const BodyView*, int16_t*, int16_t*, int16_t*) { ++acaoroboCalls; }
static void driveAt2000(int16_t, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    ++acaoroboCalls;
    *action = ACTION_DRIVE;
    *speed = 2000;
}
static void chaseTeam1(int16_t n, const BodyView* view, int16_t* action, int16_t* speed, int16_t* turn) {
    chase(n, view, action, speed, turn);
}
// The module is given a robot number from 1 to 3; the minus sign turns it into team 2's body
// index.
static void chaseTeam2(int16_t n, const BodyView* view, int16_t* action, int16_t* speed, int16_t* turn) {
    chase(-n, view, action, speed, turn);
}
}

namespace tarvo {
namespace {

ContractTeams kQuietTeams{{placeTeam1, answerNothing}, {placeTeam2, answerNothing}};
ContractTeams kChasers{{placeTeam1, chaseTeam1}, {placeTeam2, chaseTeam2}};

// Records every report with the number of the tick it came in.
struct Recorder : Readouts {
    // The recorder does not advance this itself. runTicks raises it before each tick, so the first
    // tick is 1; a test that calls tick directly must raise it too or its events keep the old
    // number.
    int tickNo = 0;
    std::vector<std::pair<int, std::string>> events;

    void add(std::string what) { events.emplace_back(tickNo, std::move(what)); }
    void showScore(int16_t l, int16_t r) override { add("score " + scoreText(l, r)); }
    void showBallDirection(int16_t d) override { add("direction " + std::to_string(d)); }
    void showBallSpeed(int32_t s) override { add("speed " + std::to_string(s)); }
    void showClock(int32_t t) override { add("clock " + std::to_string(t)); }
    void redrawMovedBodies(const World&) override { add("redraw"); }
    void goalScored(Goal g) override { add(g == Goal::Left ? "goal left" : "goal right"); }
    void foulCommitted(int team) override { add("foul " + std::to_string(team)); }

    // Ticks in which `what` was reported.
    std::vector<int> ticksOf(const std::string& what) const {
        std::vector<int> t;
        for (const auto& e : events)
            if (e.second == what) t.push_back(e.first);
        return t;
    }
    bool has(const std::string& what) const { return !ticksOf(what).empty(); }
};

// A failed ASSERT leaves this helper and not the test that called it, so the caller goes on with
// fewer ticks run.
void runTicks(World& w, const Teams& teams, Recorder& rec, int n) {
    for (int t = 0; t < n; ++t) {
        ++rec.tickNo;
        ASSERT_TRUE(tick(w, teams, rec));
    }
}

// 500 ticks would span several decision, friction and readout periods, so a countdown that still
// ran while paused would show up in the world, the events or the call count.
TEST(Tick, NotRunningChangesNothing) {
    World w = test::worldWithBall(300, 450, 1000, 500);
    w.bodies[1].turnLeft = 10;
    const World before = w;
    Recorder rec;
    acaoroboCalls = 0;
    for (int t = 0; t < 500; ++t) EXPECT_FALSE(tick(w, kQuietTeams, rec));
    EXPECT_EQ(w, before);
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(acaoroboCalls, 0);
}

// The ball rolls half a unit per tick at velocity 1000, so from x 200 it covers about 150 units in
// 300 ticks and stays clear of the end line. Its velocity then changes through friction alone.
TEST(Tick, CountdownsPaceDecisionsFrictionReadoutsAndClock) {
    World w = test::worldWithBall(200, 450, 1000, 0);
    w.running = true;
    Recorder rec;
    acaoroboCalls = 0;
    std::vector<int> decisionTicks;
    for (int t = 1; t <= 300; ++t) {
        const int calls = acaoroboCalls;
        runTicks(w, kQuietTeams, rec, 1);
        if (acaoroboCalls != calls) {
            // One decision cycle asks three robots in each of two teams.
            EXPECT_EQ(acaoroboCalls - calls, 6) << "tick " << t;
            decisionTicks.push_back(t);
        }
        // Friction first falls in tick 200, after that tick's decision cycle,
        // then in tick 300.
        ASSERT_EQ(w.bodies[kBall].vx, t < 200 ? 1000 : t < 300 ? 950 : 902) << "tick " << t;
    }
    EXPECT_EQ(decisionTicks, (std::vector<int>{100, 200, 300}));
    EXPECT_EQ(rec.ticksOf("direction 0"), (std::vector<int>{100, 200, 300}));
    // Readouts come every 10 ticks. Ticks 10 to 190 give 19 reports of 1000; tick 200 already
    // shows 950, because friction is applied before the readout in that tick, and 950 lasts
    // through tick 290.
    EXPECT_EQ(rec.ticksOf("speed 1000").size(), 19u);
    EXPECT_EQ(rec.ticksOf("speed 1000").front(), 10);
    EXPECT_EQ(rec.ticksOf("speed 950").size(), 10u);
    EXPECT_EQ(rec.ticksOf("speed 902"), (std::vector<int>{300}));
    EXPECT_EQ(rec.ticksOf("redraw").size(), 30u);
    EXPECT_EQ(rec.ticksOf("clock 0"), (std::vector<int>{1}));
    // The match clock gains one every two ticks and is reported while it stands at a multiple of
    // 100. It holds 100 in ticks 200 and 201, so 1 is reported twice; 0 is seen in tick 1 alone.
    EXPECT_EQ(rec.ticksOf("clock 1"), (std::vector<int>{200, 201}));
    EXPECT_EQ(w.matchClock, 150);
}

// The readout's whole-number root against the extended-precision root
// rounded to nearest: every sum of two squares up to 2^20, and around every
// boundary where the answer steps (r^2 + r and r^2 + r + 1) up to the
// largest sum two 16-bit velocities give.
TEST(Tick, SpeedReadoutRootEqualsTheRoundedExtendedRoot) {
    // The rounding rule for halves cannot matter: (r + 0.5)^2 is r^2 + r + 0.25, which is no whole
    // number, so the root of an integer never lies exactly between two integers.
    const auto extended = [](int64_t n) {
        return static_cast<int64_t>(std::nearbyint(std::sqrt(static_cast<long double>(n))));
    };
    for (int64_t n = 0; n <= (1 << 20); ++n) ASSERT_EQ(roundedSquareRoot(n), extended(n)) << n;
    // Computed in 64 bits because the result, 2147483648, is one more than a signed 32-bit integer
    // can hold.
    const int64_t largest = 2 * int64_t{32768} * 32768;
    for (int64_t r = 1; r * r <= largest; ++r) {
        // For r = 3 the step lies between 12, whose root 3.46 rounds to 3, and 13, whose root 3.61
        // rounds to 4.
        for (const int64_t n : {r * r - 1, r * r, r * r + r, r * r + r + 1}) {
            if (n > largest) continue;
            ASSERT_EQ(roundedSquareRoot(n), extended(n)) << n;
        }
    }
    EXPECT_EQ(roundedSquareRoot(largest), 46341);
}

TEST(Tick, SpeedReadoutOfTheFastestBallDoesNotOverflow) {
    struct Case {
        int vx, vy;
        const char* shown;
    };
    const Case cases[] = {{0, 0, "speed 0"},
                          {3, 4, "speed 5"},
                          {1, 1, "speed 1"},
                          {-4000, 0, "speed 4000"},
                          {-32768, -32768, "speed 46341"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        World w = test::worldWithBall(650, 450, 0, 0);
        w.bodies[kBall].vx = static_cast<int16_t>(c.vx);
        w.bodies[kBall].vy = static_cast<int16_t>(c.vy);
        // At 1 the countdown runs out in this very call, which must report the speed and start
        // again from 10.
        w.readoutCountdown = 1;
        Recorder rec;
        updateSpeedReadout(w, rec);
        EXPECT_TRUE(rec.has(c.shown));
        EXPECT_EQ(w.readoutCountdown, 10);
    }
}

TEST(Tick, PauseFreezesThePhase) {
    World w = test::parkedWorld();
    w.running = true;
    Recorder rec;
    runTicks(w, kQuietTeams, rec, 15);
    w.running = false;
    // Calls tick directly, so the recorder's number stays at 15 during the pause. Five ticks of
    // the countdown were used before it, and the five after it complete the ten: the second redraw
    // falls in tick 20.
    for (int t = 0; t < 37; ++t) tick(w, kQuietTeams, rec);
    w.running = true;
    runTicks(w, kQuietTeams, rec, 5);
    EXPECT_EQ(rec.ticksOf("redraw"), (std::vector<int>{10, 20}));
}

TEST(Tick, DecisionMovesTheRobotInTheSameTick) {
    World w = test::parkedWorld();
    w.running = true;
    w.decisionCountdown = 1;
    Body& robot = w.bodies[1];
    test::put(robot, 600, 600);
    // 500 + 2000 = 2500 passes the 2000 needed for a step; the step takes 2000 off, so the robot
    // moves one unit and 500 remains.
    robot.accX = 500;
    Recorder rec;
    runTicks(w, ContractTeams{{placeTeam1, driveAt2000}, {placeTeam2, answerNothing}}, rec, 1);
    EXPECT_EQ(robot.vx, 2000);
    EXPECT_EQ(robot.x, 601);
    EXPECT_EQ(robot.accX, 500);
    EXPECT_EQ(rec.ticksOf("direction 270"), (std::vector<int>{1}));
}

TEST(Tick, GoalIsSeenAfterMotionBeforeTheWalls) {
    struct Case {
        const char* name;
        int x, y, vx;
        const char* score;  // nullptr: no goal, the wall bounces the ball
        int bouncedX, bouncedVx;
    };
    const Case cases[] = {
        {"left mouth", 21, 450, -2000, "score 1 x 0", 0, 0},
        {"left mouth, just inside", 21, 301, -2000, "score 1 x 0", 0, 0},
        {"left, on the mouth's edge", 21, 300, -2000, nullptr, 21, 1600},
        {"left, outside the mouth", 21, 250, -2000, nullptr, 21, 1600},
        {"right mouth", 1279, 599, 2000, "score 0 x 1", 0, 0},
        {"right, on the mouth's edge", 1279, 600, 2000, nullptr, 1279, -1600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w = test::worldWithBall(c.x, c.y, c.vx, 0);
        // Velocity 2000 alone does not exceed the 2000 a step needs; the extra 1 tips it over. The
        // ball goes from 21 to 20, or from 1279 to 1280, and the goal test sees it there before
        // the walls can push it back.
        w.bodies[kBall].accX = 1;  // steps past the limit in this tick's motion
        w.running = true;
        Recorder rec;
        runTicks(w, kQuietTeams, rec, 1);
        const Body& ball = w.bodies[kBall];
        if (c.score) {
            EXPECT_TRUE(rec.has(c.score));
            EXPECT_EQ(ball.x, 650);
            EXPECT_EQ(ball.y, 450);
            EXPECT_EQ(ball.vx, 0);
            // These are the modules' own answers: x 800 for team 1, and y 150 + 200 * 3 = 750 for
            // robot 3 of team 2.
            EXPECT_EQ(w.bodies[1].x, 800);  // both teams placed
            EXPECT_EQ(w.bodies[-3].y, 750);
        } else {
            EXPECT_EQ(w.scoreLeftGoal + w.scoreRightGoal, 0);
            EXPECT_EQ(ball.x, c.bouncedX);
            EXPECT_EQ(ball.vx, c.bouncedVx);
            EXPECT_EQ(ball.y, c.y);
        }
    }
}

// The ball already lies at rest past the limit inside the mouth, so a goal test run first would
// score. The foul moves it to x 900 before that test looks.
TEST(Tick, FoulComesBeforeTheGoal) {
    World w = test::worldWithBall(20, 450, 0, 0);
    test::put(w.bodies[1], 100, 300);
    test::put(w.bodies[2], 100, 500);
    w.running = true;
    Recorder rec;
    runTicks(w, kQuietTeams, rec, 1);
    EXPECT_TRUE(rec.has("foul 1"));
    EXPECT_FALSE(rec.has("goal left"));
    EXPECT_EQ(w.scoreLeftGoal, 0);
    EXPECT_EQ(w.bodies[kBall].x, 900);
    EXPECT_EQ(w.bodies[kBall].y, 450);
}

TEST(Tick, ContactsComeAfterTheWalls) {
    // A resting robot 40 units from a resting ball near the left end line:
    // the separation pushes the ball to x 18, beyond its limit, and it stays
    // there until the next tick, whose goal test or wall step deals with it.
    struct Case {
        const char* name;
        int y;
        bool goal;
    };
    for (const Case c : {Case{"outside the mouth", 250, false}, Case{"in the mouth", 450, true}}) {
        SCOPED_TRACE(c.name);
        World w = test::worldWithBall(30, c.y, 0, 0);
        test::put(w.bodies[1], 70, c.y);
        w.running = true;
        Recorder rec;
        runTicks(w, kQuietTeams, rec, 1);
        // Each body is pushed 12 units, from 30 to 18 and from 70 to 82, which widens the gap from
        // 40 to 64. Goals and walls were dealt with earlier in the tick, so x 18 stands and
        // nothing is scored yet.
        EXPECT_EQ(w.bodies[kBall].x, 18);
        EXPECT_EQ(w.bodies[1].x, 82);
        EXPECT_EQ(w.scoreLeftGoal, 0);
        runTicks(w, kQuietTeams, rec, 1);
        EXPECT_EQ(w.scoreLeftGoal, c.goal ? 1 : 0);
        EXPECT_EQ(w.bodies[kBall].x, c.goal ? 650 : 21);
    }
}

TEST(Tick, FirstTickBeforeAnyKickOff) {
    // "para/cont." before the first kick-off: the side-line rule puts four
    // robots on (187, 863), then the contact step spreads them along x.
    World w = makeInitialWorld();
    w.running = true;
    Recorder rec;
    runTicks(w, kQuietTeams, rec, 1);
    struct Case {
        int index, x, y;
    };
    // The four stacked robots end at 107, 152, 232 and 257. Their mean is still 187, which fits
    // pushes that move both bodies of a pair equally far apart. Robots 2 and 3 and the ball
    // overlap nothing and keep their places.
    const Case cases[] = {{-3, 257, 863}, {-2, 107, 863}, {-1, 232, 863}, {0, 650, 450},
                          {1, 152, 863},  {2, 187, 600},  {3, 187, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(w.bodies[c.index].x, c.x);
        EXPECT_EQ(w.bodies[c.index].y, c.y);
        EXPECT_EQ(w.bodies[c.index].vx | w.bodies[c.index].vy, 0);
    }
    EXPECT_EQ(rec.ticksOf("clock 0"), (std::vector<int>{1}));
}

TEST(Tick, IsDeterministic) {
    World a = makeInitialWorld();
    Recorder recA;
    kickOff(a, kChasers, recA);
    ASSERT_TRUE(a.running);
    World b = a;
    // Copied along with the world, so both logs begin with the same kick-off events and can be
    // compared whole.
    Recorder recB = recA;

    int ballChanges = 0;
    for (int t = 1; t <= 20000; ++t) {
        const Body ballBefore = a.bodies[kBall];
        ++recA.tickNo;
        ++recB.tickNo;
        tick(a, kChasers, recA);
        tick(b, kChasers, recB);
        const Body& ball = a.bodies[kBall];
        if (ball.vx != ballBefore.vx || ball.vy != ballBefore.vy) ++ballChanges;
        ASSERT_EQ(ball.heading, 0);
        ASSERT_EQ(ball.turnLeft, 0);
        ASSERT_EQ(ball.size, kBallSize);
        ASSERT_EQ(ball.color, kBallColor);
        for (int i : {-3, -2, -1, 1, 2, 3}) {
            ASSERT_EQ(a.bodies[i].size, kRobotSize);
            ASSERT_EQ(a.bodies[i].color, i > 0 ? kTeam1Color : kTeam2Color);
        }
        if (t == 10000) {
            // A copy taken mid-match goes on exactly as the original.
            World c = a;
            // One recorder serves both copies, since only their worlds are compared. The chasers
            // hold no state of their own, so interleaving the runs cannot make one affect the
            // other.
            Recorder recC = recA;
            World d = a;
            for (int k = 0; k < 5000; ++k) {
                tick(c, kChasers, recC);
                tick(d, kChasers, recC);
            }
            ASSERT_EQ(c, d);
        }
    }
    EXPECT_EQ(a, b);
    EXPECT_EQ(recA.events, recB.events);
    EXPECT_GT(ballChanges, 20);  // the chasers really played
    // 20000 ticks at one count per two ticks.
    EXPECT_EQ(a.matchClock, 10000);
}

}  // namespace
}  // namespace tarvo

// Match statistics on small matches whose figures follow by hand, played
// through the core's own tick; then the same figures from a whole match, its
// record's re-play and the wire between a match process and the runner.
#include <gtest/gtest.h>

#include <string>

#include "simulation/tick.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"
#include "tests/core/world_builders.h"
#include "tests/support/fixed_teams.h"
#include "tests/match/memory_recording.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/match_stats.h"
#include "runner/referee_log.h"
#include "runner/result_wire.h"
#include "runner/stats_observer.h"

namespace tarvo {
namespace {

// Plays `ticks` running ticks of `w` with nobody deciding and returns the figures.
MatchStats play(World w, int64_t ticks, const Teams& teams = {}) {
    MatchStatsCollector stats;
    RefereeLog referee;
    Readouts& out = stats.readouts(referee);
    w.running = true;
    for (int64_t t = 0; t < ticks; ++t) {
        tick(w, teams, out);
        stats.ticked(w);
    }
    return stats.finish();
}

const TeamStats& team(const MatchStats& s, int t) { return s.teams[static_cast<std::size_t>(t - 1)]; }

// A robot of team 1 nudges a resting ball on to a resting robot at x 700:
// the second robot's touch is a pass when it is a team-mate and an
// interception when it plays for team 2. Neither goes near a goal.
TEST(MatchStats, APassAndAnInterceptionAreTheNextTouchBySomeoneElse) {
    struct Case {
        const char* what;
        int receiver;  // body index
        int passes1, interceptions2;
    };
    for (const Case c : {Case{"a team-mate", 2, 1, 0}, Case{"an opponent", -2, 0, 1}}) {
        SCOPED_TRACE(c.what);
        World w = test::parkedWorld();
        test::put(w.bodies[kBall], 500, 450);
        test::put(w.bodies[1], 445, 450, 460, 0);  // touches the ball in tick 1
        test::put(w.bodies[c.receiver], 700, 450);
        // Stop once the ball has come back off the receiver, before anyone
        // touches it a third time.
        MatchStats s;
        for (int64_t ticks = 1; ticks < 3000; ++ticks) {
            s = play(w, ticks);
            if (team(s, 1).touches + team(s, 2).touches == 2) break;
        }
        ASSERT_EQ(team(s, 1).touches + team(s, 2).touches, 2);
        EXPECT_EQ(team(s, 1).passes, c.passes1);
        EXPECT_EQ(team(s, 2).interceptions, c.interceptions2);
        EXPECT_EQ(team(s, 1).interceptions + team(s, 2).passes, 0);
        EXPECT_EQ(team(s, 1).kicks + team(s, 2).kicks, 2);
        // Team 1 had the ball from tick 1 on; the receiver's touch came in the last tick.
        EXPECT_GT(s.ticks, 300);
        EXPECT_EQ(team(s, 2).possessionTicks, c.receiver < 0 ? 1 : 0);
        EXPECT_EQ(team(s, 1).possessionTicks + team(s, 2).possessionTicks, s.ticks);
    }
}

TEST(MatchStats, ShotsOnAndOffTargetAndAnOwnGoal) {
    struct Case {
        const char* what;
        int robot, robotX, robotY, robotVx, robotVy;
        int ballX, ballY;
        int64_t ticks;
        int shooter;  // the team whose figures are checked
        int shots, onTarget, goals1, goals2, ownGoals;
    };
    const Case cases[] = {
        // Driven at full speed into a ball 280 units from the left goal line: it goes in.
        {"a shot on target", 1, 355, 450, -2000, 0, 300, 450, 600, 1, 1, 1, 1, 0, 0},
        // The same push far out: friction stops the ball some 700 units short.
        {"a shot too slow to get there", 2, 1000, 450, -460, 0, 945, 450, 200, 1, 1, 0, 0, 0, 0},
        // Driven into the ball from below and to the left: it leaves steeply upwards.
        {"a kick wide of the goal", -1, 560, 480, 2000, 0, 600, 450, 1, 2, 0, 0, 0, 0, 0},
        // Team 1 defends the right goal: its push in is team 2's goal.
        {"an own goal", 1, 1220, 450, 2000, 0, 1260, 450, 200, 1, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w = test::parkedWorld();
        test::put(w.bodies[kBall], c.ballX, c.ballY);
        test::put(w.bodies[c.robot], c.robotX, c.robotY, c.robotVx, c.robotVy);
        const MatchStats s = play(w, c.ticks);
        EXPECT_EQ(team(s, c.shooter).touches, 1);
        EXPECT_EQ(team(s, c.shooter).shots, c.shots);
        EXPECT_EQ(team(s, c.shooter).shotsOnTarget, c.onTarget);
        EXPECT_EQ(team(s, 1).goals, c.goals1);
        EXPECT_EQ(team(s, 2).goals, c.goals2);
        EXPECT_EQ(team(s, c.shooter).ownGoals, c.ownGoals);
    }
}

TEST(MatchStats, ShotCheckFollowsTheBallsPathAndItsRollingDistance) {
    struct Case {
        const char* what;
        int x, y, vx, vy, friction, team;
        bool shot, onTarget;
    };
    const Case cases[] = {
        {"straight at the left goal", 500, 450, -1000, 0, 100, 1, true, true},
        {"team 2 attacks the other goal", 500, 450, -1000, 0, 100, 2, false, false},
        // Speed 1000 rolls 957.65 units: 99 ticks at 1000, then 5 % less each 100 ticks.
        {"a ball rolls a little less than its speed", 970, 450, -1000, 0, 100, 1, true, true},
        {"short by a little", 990, 450, -1000, 0, 100, 1, true, false},
        {"friction comes sooner", 970, 450, -1000, 0, 1, 1, true, false},
        {"just inside the post", 121, 450, -200, 299, 100, 1, true, true},
        {"on the post: not in the mouth", 121, 450, -200, 300, 100, 1, false, false},
        {"at rest", 100, 450, 0, 0, 100, 1, false, false},
        {"already over the line in the mouth", 1290, 400, 0, 0, 100, 2, true, true},
        {"over the line beside the mouth", 1290, 650, 0, 0, 100, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Body ball;
        ball.size = kBallSize;
        test::put(ball, c.x, c.y, c.vx, c.vy);
        const ShotCheck check = checkShot(ball, static_cast<int16_t>(c.friction), c.team);
        EXPECT_EQ(check.shot, c.shot);
        EXPECT_EQ(check.onTarget, c.onTarget);
    }
}

TEST(MatchStats, RobotsDistanceThirdsAndHeatMap) {
    World w = test::parkedWorld();               // robots parked at y 120, x = 650 + 150 i
    test::put(w.bodies[3], 1100, 450, 2000, 0);  // one unit a tick from its second tick on
    const MatchStats s = play(w, 101);
    EXPECT_EQ(s.ticks, 101);
    EXPECT_DOUBLE_EQ(s.robot(1, 3).distance, 100.0);
    EXPECT_DOUBLE_EQ(s.robot(1, 1).distance, 0.0);
    // Team 1 defends the right goal: x 800 is its middle third, x 1100 its own.
    EXPECT_EQ(s.robot(1, 1).thirds, (std::array<int64_t, 3>{0, 101, 0}));
    EXPECT_EQ(s.robot(1, 3).thirds, (std::array<int64_t, 3>{101, 0, 0}));
    // Team 2 defends the left goal: its robot 3 at x 200 is in its own third.
    EXPECT_EQ(s.robot(2, 3).thirds, (std::array<int64_t, 3>{101, 0, 0}));
    EXPECT_EQ(s.robot(1, 1).heat[1 * kHeatColumns + 8], 101);
    // Robot 3 drives from x 1100 to 1200 along y 450: cells (11, 4) then (12, 4).
    EXPECT_EQ(s.robot(1, 3).heat[4 * kHeatColumns + 11], 100);
    EXPECT_EQ(s.robot(1, 3).heat[4 * kHeatColumns + 12], 1);
}

// Places team 1's robots at the far end of the field at every restart.
class FarPlacer final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override {
        for (Placement& p : robots) p = {1200, 800, 0};
    }
    void decide(const World&, const Decision&, TeamAnswers&) override {}
};

TEST(MatchStats, ARestartsJumpIsNotTravelled) {
    World w = test::parkedWorld();
    test::put(w.bodies[kBall], 40, 450);
    test::put(w.bodies[2], 80, 450, -2000, 0);  // pushes the ball into the left goal
    FarPlacer placer;
    const MatchStats s = play(w, 200, Teams{&placer, nullptr});
    ASSERT_EQ(team(s, 1).goals, 1);
    EXPECT_LT(s.robot(1, 2).distance, 100.0);  // not the 1100 units to its placement
}

TEST(MatchStats, AMatchItsReplayAndTheWireGiveTheSameFiguresAndTheMatchIsUnchanged) {
    fixed::Chasers chasers;
    fixed::Walkers walkers;
    test::MemoryRecording recording;
    StatsObserver observer(&recording);
    MatchResult watched = playMatch({&chasers, &walkers}, 60 * 2000, true, {}, 1, {}, &observer);
    watched.stats = observer.stats();
    const MatchStats& s = *watched.stats;
    EXPECT_EQ(s.ticks, 60 * 2000);
    EXPECT_GT(team(s, 1).touches, 10);
    EXPECT_EQ(team(s, 1).goals, watched.scoreLeft);
    EXPECT_EQ(team(s, 2).goals, watched.scoreRight);
    EXPECT_EQ(static_cast<std::size_t>(team(s, 1).fouls + team(s, 2).fouls), watched.fouls.size());
    int64_t own = 0;
    for (const GoalEvent& g : watched.goals) own += g.ownGoal;
    EXPECT_EQ(team(s, 1).ownGoals + team(s, 2).ownGoals, own);
    for (const RobotStats& r : s.robots) {
        int64_t cells = 0;
        for (int64_t n : r.heat) cells += n;
        EXPECT_EQ(cells, s.ticks);
        EXPECT_EQ(r.thirds[0] + r.thirds[1] + r.thirds[2], s.ticks);
    }

    // Watching changes nothing: the same match without statistics.
    fixed::Chasers chasers2;
    fixed::Walkers walkers2;
    MatchResult plain = playMatch({&chasers2, &walkers2}, 60 * 2000, true, {}, 1, {});
    MatchResult withoutStats = watched;
    withoutStats.stats.reset();
    EXPECT_EQ(withoutStats, plain);

    const ReplayOutcome again = replayMatch(recording.record(), {}, true);
    ASSERT_FALSE(again.diverged) << again.divergence;
    ASSERT_TRUE(again.result.stats.has_value());
    EXPECT_EQ(*again.result.stats, s);
    EXPECT_EQ(statsJson(*again.result.stats), statsJson(s));

    ResultDecoder decoder;
    const std::string wire = encodeResult(watched);
    ASSERT_TRUE(decoder.feed(wire.data(), wire.size()));
    ASSERT_TRUE(decoder.complete());
    EXPECT_EQ(decoder.result(), watched);
}

TEST(MatchStats, MalformedStatsOnTheWireAreRefused) {
    MatchStats s;
    s.ticks = 5;
    s.robots[2].distance = 1.0 / 3.0;
    const std::string good = encodeStats(s);
    MatchStats back;
    ASSERT_TRUE(decodeStats(good, back));
    EXPECT_EQ(back, s);
    for (const std::string& bad :
         {std::string(""), good + " 7", good.substr(0, good.size() - 2), "-1" + good.substr(1)}) {
        SCOPED_TRACE(bad.substr(0, 40));
        EXPECT_FALSE(decodeStats(bad, back));
    }
}

TEST(MatchStats, JsonAndTextNameEveryFigure) {
    MatchStats s;
    s.ticks = 2000;
    s.teams[0] = {300, 4, 9, 2, 1, 1, 0, 1, 0, 0};
    s.teams[1] = {100, 3, 5, 0, 0, 0, 2, 0, 1, 3};
    s.robot(2, 1).distance = 12.25;
    s.robot(2, 1).heat[0] = 2000;
    const std::string json = statsJson(s);
    EXPECT_EQ(json.rfind("{\"ticks\":2000,\"teams\":[{\"team\":1,\"possession\":0.7500,"
                         "\"possession_ticks\":300,\"touches\":4,\"kicks\":9,\"shots\":2,"
                         "\"shots_on_target\":1,\"passes\":1,\"interceptions\":0,\"goals\":1,"
                         "\"own_goals\":0,\"fouls\":0},{\"team\":2,\"possession\":0.2500,",
                         0),
              0u)
        << json;
    EXPECT_NE(json.find("{\"team\":2,\"robot\":1,\"distance\":12.2,\"own_third_ticks\":0,"
                        "\"middle_third_ticks\":0,\"attacking_third_ticks\":0,\"heat\":[[2000,0,"),
              std::string::npos)
        << json;
    const std::string text = statsText(s, "ZORVIK1", "mybot.so");
    EXPECT_NE(text.find("team 1 (ZORVIK1): possession 75.0 %, 2 shots (1 on target), 1 passes, "
                        "0 interceptions, 4 touches (9 kicks)"),
              std::string::npos)
        << text;
    StatsTotals totals;
    totals.add(s);
    totals.add(MatchStats{});
    EXPECT_NE(totals.text("A", "B").find("team 2 (B) a match: possession 12.5 %, 0.00 shots"),
              std::string::npos)
        << totals.text("A", "B");
}

}  // namespace
}  // namespace tarvo

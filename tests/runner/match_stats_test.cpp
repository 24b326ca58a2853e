// Match statistics on small matches whose figures follow by hand, played
// through the core's own tick; then the same figures from a whole match, its
// record's re-play and the wire between a match process and the runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "simulation/tick.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"
#include "tests/support/world_builders.h"
#include "tests/support/fixed_teams.h"
#include "tests/runner/memory_recording.h"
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

// Stops every robot of its team at each decision cycle (the first comes at
// tick 100), so a scripted robot drives for a while and then stands; a
// restart parks them on the row of test::parkedWorld.
class Standers final : public Team {
public:
    explicit Standers(int side) : side_(side) {}
    void place(const World&, int16_t, TeamPlacements& robots) override {
        for (int n = 1; n <= 3; ++n)
            robots[static_cast<std::size_t>(n - 1)] = {static_cast<int16_t>(650 + 150 * side_ * n), 120, 0};
    }
    void decide(const World&, const Decision&, TeamAnswers& answers) override {
        for (Decision& d : answers) d = {ACTION_DRIVE, 0, 0};
    }

private:
    int side_;
};

// The events as short words ("touch 1.2", "pass 1.1 completed"), ticks left out.
std::vector<std::string> words(const MatchStats& s) {
    std::vector<std::string> out;
    for (const PlayEvent& e : s.events) {
        std::string w =
            std::string(playKindName(e.kind)) + " " + std::to_string(e.team) + "." + std::to_string(e.robot);
        if (e.outcome != PlayOutcome::None) w += std::string(" ") + playOutcomeName(e.outcome);
        out.push_back(w);
    }
    return out;
}

std::string joined(const std::vector<std::string>& list) {
    std::string all;
    for (const std::string& w : list) all += (all.empty() ? "" : ", ") + w;
    return all;
}

// Small scripted matches: robots placed and set moving (team 1 attacks the
// left goal, team 2 the right one), everyone stopped at tick 100, and the
// events each definition gives. The other parked robots stand on a row at
// y 120 out of the way.
TEST(MatchStats, ScriptedMatchesGiveTheEventsAnAnalystWouldNote) {
    struct Moving {
        int body, x, y, vx, vy;
    };
    struct Case {
        const char* what;
        int ballX, ballY, ballVx, ballVy;
        std::vector<Moving> robots;
        int64_t ticks;
        std::vector<std::string> events;
        // Own goals of the team that conceded: the analyst's, and the referee's last touch.
        int conceding = 0, ownGoals = 0, lastTouch = 0;
    };
    const Case cases[] = {
        // Robot 1 pushes the ball on to a standing team-mate, which gains it.
        {"a completed pass",
         500,
         450,
         0,
         0,
         {{1, 445, 450, 460, 0}, {2, 700, 450, 0, 0}},
         3000,
         {"touch 1.1", "pass 1.1 completed", "touch 1.2"}},
        // The same ball to a standing opponent.
        {"an interception of a pass",
         500,
         450,
         0,
         0,
         {{1, 445, 450, 460, 0}, {-2, 700, 450, 0, 0}},
         3000,
         {"touch 1.1", "pass 1.1 intercepted", "touch 2.2", "interception 2.2"}},
        // Two of team 2's robots meet in their goal area while the pass rolls.
        {"an incomplete pass: a restart first",
         500,
         450,
         0,
         0,
         {{1, 445, 450, 460, 0}, {-3, 100, 300, 0, 0}, {-2, 140, 600, -2000, 0}},
         3000,
         {"touch 1.1", "pass 1.1 restart", "foul 2.0"}},
        // A rolling ball runs into a standing robot (no kick: it leaves
        // slower) and on to an opponent: a change of team after no pass.
        {"a recovery",
         600,
         450,
         1000,
         0,
         {{1, 700, 450, 0, 0}, {-1, 400, 450, 0, 0}},
         3000,
         {"touch 1.1", "touch 2.1", "recovery 2.1"}},
        // Robots of both teams drive into the ball from either side: they
        // squeeze it between them, and neither gains it until one has it alone.
        {"a contest",
         650,
         450,
         0,
         0,
         {{1, 700, 450, -2000, 0}, {-1, 600, 450, 2000, 0}},
         3000,
         {"contest 1.1"}},
        // A kick from team 2's own half straight at the goal it attacks.
        {"a clearance is no shot",
         265,
         450,
         0,
         0,
         {{-1, 205, 450, 2000, 0}},
         300,
         {"touch 2.1", "clearance 2.1"}},
        // A shot from x 340 on to team 2's keeper standing in its goal area.
        {"a shot saved",
         340,
         450,
         0,
         0,
         {{1, 400, 450, -2000, 0}, {-1, 80, 450, 0, 0}},
         3000,
         {"touch 1.1", "shot 1.1 saved", "touch 2.1", "recovery 2.1"}},
        // The same shot on to a defender outside the goal area.
        {"a shot blocked",
         340,
         450,
         0,
         0,
         {{1, 400, 450, -2000, 0}, {-2, 200, 495, 0, 0}},
         3000,
         {"touch 1.1", "shot 1.1 blocked", "touch 2.2", "recovery 2.2"}},
        // Struck softly: the ball heads for the mouth but stops short.
        {"a shot off target",
         600,
         450,
         0,
         0,
         {{1, 660, 450, -230, 0}},
         6000,
         {"touch 1.1", "shot 1.1 off_target"}},
        {"a shot scored",
         340,
         450,
         0,
         0,
         {{1, 400, 450, -2000, 0}},
         3000,
         {"touch 1.1", "shot 1.1 goal", "goal 1.1"}},
        // A hard shot glances off a defender beside its post and goes in:
        // the referee's last touch is the defender's, the goal the shooter's.
        {"a deflected shot on target",
         340,
         450,
         0,
         0,
         {{1, 400, 450, -2000, 0}, {-2, 60, 395, 0, 0}},
         3000,
         {"touch 1.1", "shot 1.1 goal", "goal 1.1 deflected"},
         2,
         0,
         1},
        // A defender drives the ball into its own goal: an own goal.
        {"an own goal",
         1240,
         450,
         0,
         0,
         {{1, 1180, 450, 2000, 0}},
         3000,
         {"touch 1.1", "own_goal 1.1"},
         1,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w = test::parkedWorld();
        test::put(w.bodies[kBall], c.ballX, c.ballY, c.ballVx, c.ballVy);
        for (const Moving& m : c.robots) test::put(w.bodies[m.body], m.x, m.y, m.vx, m.vy);
        Standers stand1(+1), stand2(-1);
        const MatchStats s = play(w, c.ticks, Teams{&stand1, &stand2});
        // What follows (a ball rebounding between robots that stand) is
        // play of its own: the case's events come first.
        std::vector<std::string> got = words(s);
        got.resize(std::min(got.size(), c.events.size()));
        EXPECT_EQ(joined(got), joined(c.events)) << "all: " << joined(words(s)).substr(0, 400);
        if (c.conceding != 0) {
            EXPECT_EQ(team(s, c.conceding).ownGoals, c.ownGoals);
            EXPECT_EQ(team(s, c.conceding).ownGoalsLastTouch, c.lastTouch);
        }
    }
}

// Two robots that keep driving at each other squeeze the ball between them:
// a contact every tick or two for as long as they push, and one contest in
// which nobody gains the ball.
TEST(MatchStats, ASqueezedBallIsOneContestNotHundredsOfTouches) {
    World w = test::parkedWorld();
    test::put(w.bodies[1], 700, 450, -2000, 0);
    test::put(w.bodies[-1], 600, 450, 2000, 0);
    const MatchStats s = play(w, 400);
    EXPECT_GT(team(s, 1).contacts, 90);
    EXPECT_GT(team(s, 2).contacts, 90);
    EXPECT_EQ(team(s, 1).touches + team(s, 2).touches, 0);
    EXPECT_EQ(team(s, 1).contests, 1);
    EXPECT_EQ(team(s, 2).contests, 1);
    EXPECT_EQ(joined(words(s)), "contest 1.1");
    EXPECT_EQ(team(s, 1).possessionTicks + team(s, 2).possessionTicks, 0);
    EXPECT_EQ(s.contestedTicks, 400);
    EXPECT_EQ(s.looseTicks(), 400);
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
    EXPECT_EQ(team(s, 1).goals, watched.scoreLeft);
    EXPECT_EQ(team(s, 2).goals, watched.scoreRight);
    EXPECT_EQ(static_cast<std::size_t>(team(s, 1).fouls + team(s, 2).fouls), watched.fouls.size());
    int64_t own = 0;
    for (const GoalEvent& g : watched.goals) own += g.ownGoal;
    EXPECT_EQ(team(s, 1).ownGoalsLastTouch + team(s, 2).ownGoalsLastTouch, own);
    for (const RobotStats& r : s.robots) {
        int64_t cells = 0;
        for (int64_t n : r.heat) cells += n;
        EXPECT_EQ(cells, s.ticks);
        EXPECT_EQ(r.thirds[0] + r.thirds[1] + r.thirds[2], s.ticks);
    }
    int64_t ballCells = 0;
    for (int64_t n : s.ballHeat) ballCells += n;
    EXPECT_EQ(ballCells, s.ticks);
    EXPECT_EQ(s.ballThirds[0] + s.ballThirds[1] + s.ballThirds[2], s.ticks);
    EXPECT_GE(s.looseTicks(), 0);

    // The figures are the events counted, and the events come in tick order.
    std::array<std::array<int64_t, 16>, 2> counted{};
    int64_t goals = 0, ownGoals = 0, intercepted = 0, interceptions = 0;
    for (std::size_t k = 0; k < s.events.size(); ++k) {
        const PlayEvent& e = s.events[k];
        if (k > 0) {
            EXPECT_LE(s.events[k - 1].tick, e.tick);
        }
        ++counted[static_cast<std::size_t>(e.team - 1)][static_cast<std::size_t>(e.kind)];
        goals += e.kind == PlayKind::Goal || e.kind == PlayKind::OwnGoal;
        ownGoals += e.kind == PlayKind::OwnGoal;
        intercepted += e.kind == PlayKind::Pass && e.outcome == PlayOutcome::Intercepted;
        interceptions += e.kind == PlayKind::Interception;
    }
    for (int t = 1; t <= 2; ++t) {
        const TeamStats& x = team(s, t);
        const auto& n = counted[static_cast<std::size_t>(t - 1)];
        EXPECT_EQ(x.touches, n[static_cast<std::size_t>(PlayKind::Touch)]);
        EXPECT_EQ(x.passes, n[static_cast<std::size_t>(PlayKind::Pass)]);
        EXPECT_EQ(x.shots, n[static_cast<std::size_t>(PlayKind::Shot)]);
        EXPECT_EQ(x.recoveries, n[static_cast<std::size_t>(PlayKind::Recovery)]);
        EXPECT_EQ(x.clearances, n[static_cast<std::size_t>(PlayKind::Clearance)]);
        EXPECT_EQ(x.shots, x.shotsOnTarget + x.shotsBlocked + x.shotsOffTarget);
        EXPECT_LE(x.shotsSaved, x.shotsOnTarget);
        EXPECT_LE(x.passesCompleted, x.passes);
        EXPECT_LE(x.touches, x.contacts);
    }
    EXPECT_GT(team(s, 1).touches, 10);
    EXPECT_GT(team(s, 1).passes + team(s, 2).passes, 0);
    EXPECT_EQ(goals, watched.scoreLeft + watched.scoreRight);
    EXPECT_EQ(ownGoals, team(s, 1).ownGoals + team(s, 2).ownGoals);
    EXPECT_EQ(intercepted, interceptions);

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
    s.events = {{3, PlayKind::Shot, 2, 1, PlayOutcome::Saved}, {4, PlayKind::Foul, 1, 0, PlayOutcome::None}};
    const std::string good = encodeStats(s);
    MatchStats back;
    ASSERT_TRUE(decodeStats(good, back));
    EXPECT_EQ(back, s);
    // The last event's fields: tick kind team robot outcome.
    const std::string head = good.substr(0, good.size() - std::string(" 4 9 1 0 0").size());
    ASSERT_EQ(head + " 4 9 1 0 0", good);
    for (const std::string& bad :
         {std::string(""), good + " 7", good.substr(0, good.size() - 2), "-1" + good.substr(1),
          head + " 4 10 1 0 0", head + " 4 9 3 0 0", head + " 4 9 1 4 0", head + " 4 9 1 0 9"}) {
        SCOPED_TRACE(bad.substr(bad.size() > 40 ? bad.size() - 40 : 0));
        EXPECT_FALSE(decodeStats(bad, back));
    }
}

TEST(MatchStats, JsonAndTextNameEveryFigure) {
    MatchStats s;
    s.ticks = 2000;
    TeamStats& one = s.team(1);
    one.possessionTicks = 1200;
    one.touches = 4;
    one.contacts = 9;
    one.kicks = 6;
    one.shots = 3;
    one.shotsOnTarget = 2;
    one.shotsSaved = 1;
    one.shotsOffTarget = 1;
    one.passes = 5;
    one.passesCompleted = 3;
    one.goals = 1;
    s.team(2).possessionTicks = 400;
    s.team(2).ownGoals = 1;
    s.team(2).ownGoalsLastTouch = 2;
    s.contestedTicks = 100;
    s.ballThirds = {500, 1000, 500};
    s.ballHeat[14] = 2000;
    s.robot(2, 1).distance = 12.25;
    s.robot(2, 1).heat[0] = 2000;
    s.events = {{7, PlayKind::Pass, 1, 2, PlayOutcome::Completed},
                {9, PlayKind::Touch, 1, 3, PlayOutcome::None}};
    const std::string json = statsJson(s);
    EXPECT_EQ(json.rfind("{\"ticks\":2000,\"teams\":[{\"team\":1,\"possession\":0.7500,"
                         "\"possession_ticks\":1200,\"touches\":4,\"contacts\":9,\"kicks\":6,"
                         "\"contests\":0,\"passes\":5,\"passes_completed\":3,\"interceptions\":0,"
                         "\"recoveries\":0,\"shots\":3,\"shots_on_target\":2,\"shots_saved\":1,"
                         "\"shots_blocked\":0,\"shots_off_target\":1,\"clearances\":0,\"goals\":1,"
                         "\"own_goals\":0,\"own_goals_last_touch\":0,\"fouls\":0},"
                         "{\"team\":2,\"possession\":0.2500,",
                         0),
              0u)
        << json;
    for (const char* part :
         {"{\"team\":2,\"robot\":1,\"distance\":12.2,\"own_third_ticks\":0,"
          "\"middle_third_ticks\":0,\"attacking_third_ticks\":0,\"heat\":[[2000,0,",
          "\"time_shares\":{\"team1\":0.6000,\"team2\":0.2000,\"loose\":0.2000,\"contested\":0.0500},"
          "\"loose_ticks\":400,\"contested_ticks\":100,\"ball\":{\"left_third_ticks\":500,"
          "\"middle_third_ticks\":1000,\"right_third_ticks\":500,\"heat\":[[0,0,0,0,0,0,0,0,0,0,0,0,0],"
          "[0,2000,",
          "\"events\":[{\"tick\":7,\"kind\":\"pass\",\"team\":1,\"robot\":2,\"outcome\":\"completed\"},"
          "{\"tick\":9,\"kind\":\"touch\",\"team\":1,\"robot\":3,\"outcome\":null}]}"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }
    const std::string text = statsText(s, "ZORVIK1", "mybot.so");
    for (const char* part :
         {"team 1 (ZORVIK1): possession 75.0 %, 3 shots (2 on target: 1 scored, 1 saved; "
          "0 blocked, 1 off target), 5 passes (3 completed), 0 interceptions, 0 recoveries, "
          "0 clearances, 4 touches, 0 contests (9 contacts)",
          "mybot.so): possession 25.0 %", "1 own goals (2 by the last touch)",
          "ball: thirds left 25.0 %, middle 50.0 %, right 25.0 %; time with team 1 60.0 %, "
          "team 2 20.0 %, neither 20.0 %, contested 5.0 %"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    StatsTotals totals;
    totals.add(s);
    totals.add(MatchStats{});
    EXPECT_NE(
        totals.text("A", "B").find("team 1 (A) a match: possession 37.5 %, 1.50 shots (1.00 on target), "
                                   "2.50 passes (1.50 completed)"),
        std::string::npos)
        << totals.text("A", "B");
}

}  // namespace
}  // namespace tarvo

// The log over time of a record's re-play, on small recorded matches whose
// rows follow by hand: what each robot was told, wrote and answered, whose
// outputs its call started from, the referee's rows, the play events and
// possession, and the filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "loader/host_debug.h"
#include "runner/debug_observer.h"
#include "runner/match_log.h"
#include "runner/match_play.h"
#include "runner/stats_observer.h"
#include "tests/runner/memory_recording.h"
#include "tests/support/fixed_teams.h"

namespace tarvo {
namespace {

Record recorded(Team& one, Team& two, int64_t ticks) {
    test::MemoryRecording recording;
    DebugObserver drawing(&recording, false, &recording);
    playMatch({&one, &two}, ticks, true, {}, 1, {}, &drawing);
    return recording.record();
}

// Team 1, scripted: robot n drives at 100 n; robot 2 writes only its
// action, so its speed is what robot 1's call left. Each robot says where
// it is and when; at a restart each says "placed".
class Noters final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override {
        fixed::placeRow(+1, robots);
        for (int16_t n = 1; n <= 3; ++n) tarvo_host_debug_text(n, "placed");
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        Decision d = previous;
        for (int n = 1; n <= 3; ++n) {
            d.action = ACTION_DRIVE;
            if (n != 2) d.speed = static_cast<int16_t>(100 * n);
            answers[static_cast<std::size_t>(n - 1)] = d;
            const std::string text = std::to_string(n) + "@" + std::to_string(world.ticks);
            tarvo_host_debug_text(static_cast<int16_t>(n), text.c_str());
        }
        tarvo_host_debug_value("half tick", static_cast<double>(world.ticks) / 2 + 0.25);
    }
};

const LogRow* find(const MatchLog& log, LogKind kind, int64_t tick, int team, int robot) {
    for (const LogRow& r : log.rows)
        if (r.kind == kind && r.tick == tick && r.team == team && r.robot == robot) return &r;
    return nullptr;
}

TEST(MatchLog, EachRobotsCycleHoldsItsViewItsTextItsAnswerAndWhoseOutputsItStartedFrom) {
    Noters noters;
    fixed::Walkers walkers;
    const Record record = recorded(noters, walkers, 2000);  // 20 decision cycles
    const MatchLog log = buildMatchLog(record);
    ASSERT_FALSE(log.diverged) << log.divergence;
    EXPECT_EQ(log.lastTick, 2000);

    int64_t cycles = 0, places = 0;
    for (const LogRow& r : log.rows) {
        cycles += r.kind == LogKind::Cycle;
        places += r.kind == LogKind::Place;
    }
    EXPECT_EQ(cycles, 20 * 6);
    // The team's values of a cycle follow its robots' rows of that cycle.
    const auto values = std::find_if(log.rows.begin(), log.rows.end(), [](const LogRow& r) {
        return r.kind == LogKind::Values && r.tick == 500;
    });
    ASSERT_NE(values, log.rows.end());
    EXPECT_EQ(values->team, 1);
    EXPECT_EQ(values->values, (std::vector<DebugValue>{{"half tick", 250.25}}));
    EXPECT_EQ(std::prev(values)->kind, LogKind::Cycle);
    EXPECT_EQ(std::prev(values)->robot, 3);
    EXPECT_EQ(logRowText(*values), "1 half tick = 250.25");
    EXPECT_NE(logRowJson(*values).find("\"values\":{\"half tick\":250.25}"), std::string::npos);
    EXPECT_EQ(places, 6);  // the kick-off's
    for (std::size_t k = 1; k < log.rows.size(); ++k) EXPECT_LE(log.rows[k - 1].tick, log.rows[k].tick);

    // The kick-off: placed where the row says, told so in its text.
    const LogRow* kick = find(log, LogKind::Place, 0, 1, 3);
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(kick->place, (Placement{900, 750, 180}));
    EXPECT_EQ(kick->text, "placed");
    EXPECT_EQ(find(log, LogKind::Place, 0, 2, 3)->text, "");  // the walkers write nothing

    // The first cycle: each robot sees itself where it was placed; robot 1
    // starts from nobody's outputs, the others from the robot before them.
    const LogRow* first = find(log, LogKind::Cycle, 100, 1, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->self.x, 900);
    EXPECT_EQ(first->self.y, 350);
    EXPECT_EQ(first->ball.x, 650);
    EXPECT_EQ(first->held.from, 0);
    EXPECT_EQ(first->text, "1@100");

    for (const int64_t tick : {int64_t{500}, int64_t{2000}}) {
        SCOPED_TRACE(tick);
        const LogRow* one = find(log, LogKind::Cycle, tick, 1, 1);
        const LogRow* two = find(log, LogKind::Cycle, tick, 1, 2);
        const LogRow* three = find(log, LogKind::Cycle, tick, 1, 3);
        ASSERT_TRUE(one && two && three);
        EXPECT_EQ(one->held.from, 3);
        EXPECT_TRUE(one->held.previousCycle);
        EXPECT_EQ(one->held.values.speed, 300);  // robot 3's of the cycle before
        EXPECT_EQ(one->answer.speed, 100);
        // Robot 2 writes no speed: it drives at robot 1's, and the row says whose.
        EXPECT_EQ(two->held.from, 1);
        EXPECT_FALSE(two->held.previousCycle);
        EXPECT_EQ(two->held.values, one->answer);
        EXPECT_EQ(two->answer.speed, 100);
        EXPECT_EQ(three->held.values, two->answer);
        EXPECT_EQ(two->text, "2@" + std::to_string(tick));
        EXPECT_NE(logRowText(*two).find("started from robot 1's outputs: drive 100"), std::string::npos)
            << logRowText(*two);
    }
    // The view is the one the robot was given: the world as the cycle saw it.
    const LogRow* later = find(log, LogKind::Cycle, 1000, 1, 3);
    ASSERT_NE(later, nullptr);
    EXPECT_LT(later->self.x, 900);  // heading 180 at 300 units a second for 0.45 s
    EXPECT_EQ(later->self.y, 750);

    const std::string json = logRowJson(*find(log, LogKind::Cycle, 500, 1, 2));
    EXPECT_EQ(json.rfind("{\"tick\":500,\"time\":\"0.2\",\"kind\":\"cycle\",\"team\":1,\"robot\":2,", 0), 0u)
        << json;
    EXPECT_NE(json.find("\"held_from\":1"), std::string::npos);
    EXPECT_NE(json.find("\"text\":\"2@500\""), std::string::npos);
}

TEST(MatchLog, ThePlayEventsTheRefereesRowsAndPossessionFollowTheMatch) {
    fixed::Chasers chasers;
    fixed::Walkers walkers;
    test::MemoryRecording recording;
    StatsObserver stats(&recording);
    const MatchResult watched = playMatch({&chasers, &walkers}, 60 * 2000, true, {}, 1, {}, &stats);
    const MatchStats live = stats.stats();
    const MatchLog log = buildMatchLog(recording.record());
    ASSERT_FALSE(log.diverged) << log.divergence;
    EXPECT_EQ(log.stats, live);

    std::vector<PlayEvent> plays, expected;
    std::vector<LogRow> goals, fouls;
    int holder = 0;
    for (const LogRow& r : log.rows) {
        if (r.kind == LogKind::Play) plays.push_back(r.play);
        if (r.kind == LogKind::Goal) goals.push_back(r);
        if (r.kind == LogKind::Foul) fouls.push_back(r);
        if (r.kind == LogKind::Play && r.play.kind == PlayKind::Touch && r.team != holder) {
            // A gain by the other team is followed at once by the change of possession.
            const auto next = std::next(&r);
            ASSERT_EQ(next->kind, LogKind::Possession) << r.tick;
            EXPECT_EQ(next->team, r.team);
            holder = r.team;
        }
        if (r.kind == LogKind::Goal || r.kind == LogKind::Foul) holder = 0;
    }
    for (const PlayEvent& e : live.events)
        if (e.kind != PlayKind::Goal && e.kind != PlayKind::OwnGoal && e.kind != PlayKind::Foul)
            expected.push_back(e);
    EXPECT_EQ(plays, expected);
    ASSERT_EQ(goals.size(), watched.goals.size());
    ASSERT_GT(goals.size(), 0u);
    for (std::size_t k = 0; k < goals.size(); ++k) {
        EXPECT_EQ(goals[k].tick, watched.goals[k].tick);
        EXPECT_EQ(goals[k].team, watched.goals[k].goal == Goal::Left ? 1 : 2);  // the team it counts for
        EXPECT_EQ(logRowText(goals[k]).rfind("for team " + std::to_string(goals[k].team), 0), 0u);
    }
    ASSERT_EQ(fouls.size(), watched.fouls.size());
    for (std::size_t k = 0; k < fouls.size(); ++k) EXPECT_EQ(fouls[k].team, watched.fouls[k].team);

    // The inspector's counts are the events counted.
    for (int t = 1; t <= 2; ++t) {
        int64_t touches = 0, passes = 0, shots = 0;
        for (int n = 1; n <= 3; ++n) {
            const RobotCounts c = robotCounts(log.stats, t, n, log.lastTick);
            touches += c.touches;
            passes += c.passes;
            shots += c.shots;
            EXPECT_GE(c.kicks, c.passes + c.shots);
        }
        EXPECT_EQ(touches, log.stats.team(t).touches);
        EXPECT_EQ(passes, log.stats.team(t).passes);
        EXPECT_EQ(shots, log.stats.team(t).shots);
    }
    EXPECT_EQ(robotCounts(log.stats, 1, 1, 0).touches, 0);

    // At a goal's tick the cycle and the placement after the goal are rows
    // of their own, in the order they came.
    const int64_t goalTick = goals[0].tick;
    if (goalTick % 100 == 0) {
        const LogRow* cycle = find(log, LogKind::Cycle, goalTick, 1, 1);
        const LogRow* place = find(log, LogKind::Place, goalTick, 1, 1);
        ASSERT_TRUE(cycle && place);
        EXPECT_LT(cycle, place);
    }
}

// Team 1 pushes the ball from the kick-off straight into the goal it defends.
class OwnGoalers final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override {
        fixed::placeRow(+1, robots);
        robots[0] = {560, 450, 0};
    }
    void decide(const World&, const Decision&, TeamAnswers& answers) override {
        answers = {Decision{ACTION_DRIVE, 2000, 0}, Decision{ACTION_DRIVE, 0, 0},
                   Decision{ACTION_DRIVE, 0, 0}};
    }
};

TEST(MatchLog, AnOwnGoalNamesTheTeamItCountsForFirst) {
    OwnGoalers goalers;
    fixed::Walkers walkers;
    const MatchLog log = buildMatchLog(recorded(goalers, walkers, 4000));
    ASSERT_FALSE(log.diverged) << log.divergence;
    const auto goal = std::find_if(log.rows.begin(), log.rows.end(),
                                   [](const LogRow& r) { return r.kind == LogKind::Goal; });
    ASSERT_NE(goal, log.rows.end());
    EXPECT_EQ(goal->goal, Goal::Right);
    EXPECT_EQ(goal->team, 2);
    EXPECT_TRUE(goal->ownGoal);
    EXPECT_EQ(logRowText(*goal), "for team 2 (right goal), own goal by 1.1");
}

TEST(MatchLog, FiltersKeepTheRowsAskedForAndTheRefereesBetween) {
    fixed::Chasers chasers;
    fixed::Walkers walkers;
    const MatchLog log = buildMatchLog(recorded(chasers, walkers, 20000));
    ASSERT_FALSE(log.diverged);
    struct Case {
        const char* what;
        LogFilter filter;
        std::function<bool(const LogRow&)> expected;
    };
    const auto referee = [](const LogRow& r) {
        return r.kind == LogKind::Goal || r.kind == LogKind::Foul || r.kind == LogKind::Forfeit;
    };
    const Case cases[] = {
        {"everything", {}, [](const LogRow&) { return true; }},
        {"team 2", {2, 0, "", {}}, [&](const LogRow& r) { return r.team == 2 || referee(r); }},
        {"team 1 robot 3",
         {1, 3, "", {}},
         [&](const LogRow& r) { return (r.team == 1 && r.robot == 3) || referee(r); }},
        {"touches and passes",
         {0, 0, "", {"touch", "pass"}},
         [](const LogRow& r) {
             return r.kind == LogKind::Play &&
                    (r.play.kind == PlayKind::Touch || r.play.kind == PlayKind::Pass);
         }},
        {"goals only", {1, 0, "", {"goal"}}, [](const LogRow& r) { return r.kind == LogKind::Goal; }},
        {"a text, case not minded",
         {0, 0, "-> DRIVE 1700", {"cycle"}},
         [](const LogRow& r) {
             return r.kind == LogKind::Cycle && r.answer.action == ACTION_DRIVE && r.answer.speed == 1700;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t kept = 0;
        for (const LogRow& r : log.rows) {
            EXPECT_EQ(logRowMatches(r, c.filter), c.expected(r)) << logRowJson(r);
            kept += logRowMatches(r, c.filter);
        }
        EXPECT_GT(kept, 0);
    }
    EXPECT_TRUE(isLogKindName("possession"));
    EXPECT_TRUE(isLogKindName("interception"));
    EXPECT_FALSE(isLogKindName("own_goal"));  // a goal row stands for it
    EXPECT_FALSE(isLogKindName(""));
}

TEST(MatchLog, MatchTimeIsCutToTheTenth) {
    const std::pair<int64_t, const char*> cases[] = {{0, "0.0"},      {199, "0.0"},  {200, "0.1"},
                                                     {1999, "0.9"},   {2000, "1.0"}, {28730, "14.3"},
                                                     {120000, "60.0"}};
    for (const auto& [tick, text] : cases) EXPECT_EQ(matchTimeText(tick), text) << tick;
}

}  // namespace
}  // namespace tarvo

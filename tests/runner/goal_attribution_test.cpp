// Who scored: the robot that touched the ball last before it went in, and
// whether it went into that robot's own goal (team 1 defends the right goal,
// team 2 the left one). Played through the core's own tick, no module.
#include <gtest/gtest.h>

#include "simulation/tick.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"
#include "tests/support/world_builders.h"
#include "runner/referee_log.h"
#include "runner/match_report.h"

namespace tarvo {
namespace {

// Ticks until the first goal (at most 2000 ticks); nobody plays the teams.
std::vector<GoalEvent> playToAGoal(World& w, RefereeLog& recorder) {
    // Both this helper and the unwatched run below set running by hand before their first tick.
    w.running = true;
    // The loop ends with the tick that brought the first goal, so w.ticks afterwards tells how
    // many ticks led up to it.
    for (int64_t t = 1; t <= 2000 && recorder.goals().empty(); ++t) {
        // The number is set before the tick is played, so that a goal inside the tick is stamped
        // with that tick and not the one before.
        recorder.setTick(t);
        tick(w, Teams{}, recorder);
    }
    // The list is empty when the limit ran out without a goal; callers that read an element check
    // the size first.
    return recorder.goals();
}

TEST(GoalAttribution, TheLastRobotToTouchTheBallScoresItsOwnGoalOrTheOthers) {
    struct Case {
        const char* what;
        // The sign gives the team: 2 is robot 2 of team 1, and -3 is robot 3 of team 2.
        int robot;          // body that drives into the ball; 0: the ball rolls in alone
        int ballX, robotX;  // both at y 450
        int robotVx;
        Goal goal;
        int team, number;
        bool own;
    };
    // The robot starts on the field side of the ball and drives it towards the near goal. The
    // right-hand cases mirror the left-hand ones: 40 + 1260 and 80 + 1220 both make 1300.
    const Case cases[] = {
        {"team 1 into the left goal", 2, 40, 80, -2000, Goal::Left, 1, 2, false},
        {"team 2 into its own, the left goal", -1, 40, 80, -2000, Goal::Left, 2, 1, true},
        {"team 1 into its own, the right goal", 1, 1260, 1220, 2000, Goal::Right, 1, 1, true},
        {"team 2 into the right goal", -3, 1260, 1220, 2000, Goal::Right, 2, 3, false},
        {"nobody touched it", 0, 40, 0, 0, Goal::Left, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w = test::parkedWorld();
        // With a robot in the case the ball stands still, so that only the robot's push can send
        // it in. Without one the ball needs a speed of its own.
        test::put(w.bodies[kBall], c.ballX, 450, c.robot == 0 ? -2000 : 0, 0);
        if (c.robot != 0) test::put(w.bodies[c.robot], c.robotX, 450, c.robotVx, 0);
        // A new log for each case keeps the goals and the last touch of one case out of the next.
        RefereeLog recorder;
        const std::vector<GoalEvent> goals = playToAGoal(w, recorder);
        // The assertion guards the reads of goals[0]. When it fails it leaves the whole test, so
        // the later cases are not played.
        ASSERT_EQ(goals.size(), 1u);
        EXPECT_EQ(goals[0].goal, c.goal);
        EXPECT_EQ(goals[0].team, c.team);
        EXPECT_EQ(goals[0].robot, c.number);
        EXPECT_EQ(goals[0].ownGoal, c.own);
    }
}

TEST(GoalAttribution, WatchingTheTouchesChangesNothingInTheMatch) {
    World watched = test::parkedWorld();
    test::put(watched.bodies[kBall], 40, 450);
    test::put(watched.bodies[2], 80, 450, -2000, 0);
    // The copy is taken before either world has ticked, so both matches start from the same state.
    World unwatched = watched;
    RefereeLog recorder;
    playToAGoal(watched, recorder);
    Readouts nobody;
    unwatched.running = true;
    // The unwatched world plays as many ticks as the watched one needed for its goal; one more or
    // fewer would make the worlds differ.
    for (int64_t t = 0; t < watched.ticks; ++t) tick(unwatched, Teams{}, nobody);
    EXPECT_EQ(worldHash(watched), worldHash(unwatched));
    EXPECT_EQ(watched, unwatched);
}

TEST(GoalAttribution, EveryRestartForgetsTheLastTouch) {
    // The events are fed in by hand without setTick, which is why the expected goals carry tick 0.
    RefereeLog r;
    r.ballTouched(-2);
    r.ballTouched(3);  // the later touch of two counts
    r.goalScored(Goal::Left);
    r.goalScored(Goal::Right);  // nobody touched it since the restart
    r.ballTouched(1);
    // The foul clears robot 1's touch just before it, so the goal that follows belongs to nobody.
    r.foulCommitted(2);
    r.goalScored(Goal::Right);
    ASSERT_EQ(r.goals().size(), 3u);
    EXPECT_EQ(r.goals()[0], (GoalEvent{0, Goal::Left, 1, 3, false}));
    EXPECT_EQ(r.goals()[1], (GoalEvent{0, Goal::Right, 0, 0, false}));
    EXPECT_EQ(r.goals()[2], (GoalEvent{0, Goal::Right, 0, 0, false}));
}

TEST(GoalAttribution, ReportsNameTheScorerAndCountOwnGoals) {
    MatchResult r;
    r.scoreLeft = 2;
    r.scoreRight = 1;
    r.ticks = 2000;
    r.matchMs = 1000;
    // Only the second goal is an own goal: team 1 put it into the right goal, so the report names
    // team 1 while the goal adds to the right-hand 1 of 2 x 1.
    r.goals = {
        {17, Goal::Left, 1, 2, false}, {900, Goal::Right, 1, 3, true}, {1500, Goal::Left, 0, 0, false}};
    r.clock = ClockMode::Match;
    r.seed = 99;
    EXPECT_EQ(matchText(r, {"ZORVIK1", "mybot.so"}),
              "score       2 x 1\n"
              "match time  1.000 s (2000 ticks)\n"
              "goals       3 (left goal 2, right goal 1)\n"
              "  tick 17        left goal  team 1 (ZORVIK1) robot 2\n"
              "  tick 900       right goal team 1 (ZORVIK1) robot 3, own goal\n"
              "  tick 1500      left goal  no robot touched the ball\n"
              "own goals   1 (team 1 1, team 2 0)\n"
              "fouls       0 (team 1 0, team 2 0)\n"
              "clock       match clock, seed 99\n");
    EXPECT_EQ(matchLine(4, r), "match 4: 2 x 1, 3 goals (1 own goal), 0 fouls, 1.000 s");
    const std::string json = matchJson(4, r);
    // rfind with position 0 can match only at the very start, so this checks how the line begins.
    EXPECT_EQ(json.rfind("{\"match\":4,\"clock\":\"match\",\"seed\":99,", 0), 0u) << json;
    // A goal that no robot touched has team and robot 0 in the event, but null in the JSON.
    EXPECT_NE(json.find("\"goals\":[{\"tick\":17,\"goal\":\"left\",\"team\":1,\"robot\":2,"
                        "\"own_goal\":false},{\"tick\":900,\"goal\":\"right\",\"team\":1,"
                        "\"robot\":3,\"own_goal\":true},{\"tick\":1500,\"goal\":\"left\","
                        "\"team\":null,\"robot\":null,\"own_goal\":false}]"),
              std::string::npos)
        << json;
}

}  // namespace
}  // namespace tarvo

// A module on the side it was not written for: the mirrored world and the
// answers mirrored back, the sides a host serves (in this process and in a
// module host), and whole matches on the mirrored side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isolation/isolated_team.h"
#include "loader/module_loader.h"
#include "loader/sided_team.h"
#include "runner/match_play.h"
#include "simulation/contract_team.h"
#include "simulation/decisions.h"
#include "simulation/mirrored_team.h"
#include "simulation/referee.h"
#include "tests/support/world_builders.h"

namespace tarvo {
namespace {

// The view the core itself would build from a world's bodies.
BodyTable<BodyView> coreView(World w) {
    w.decisionCountdown = 1;
    Readouts none;
    runDecisionCycle(w, Teams{}, none);
    return w.worldView;
}

TEST(Mirror, TwiceGivesBackTheWorldAndTheViewIsTheCoresOwn) {
    const World w = test::everyFieldSet();
    const World m = mirroredWorld(w);
    EXPECT_EQ(mirroredWorld(m), w);
    // Every entry of the mirrored view is what the core builds for the
    // mirrored bodies: the module sees a world it could have been in.
    EXPECT_EQ(m.worldView, coreView(m));
    EXPECT_EQ(m.scoreLeftGoal, 1);
    EXPECT_EQ(m.scoreRightGoal, 4);
    EXPECT_EQ(m.team1Decision, (Decision{ACTION_DRIVE, -700, -32768}));
    EXPECT_EQ(m.team2Decision, (Decision{ACTION_TURN, 1200, 45}));
}

TEST(Mirror, OneRobotAndTheBallByHand) {
    World w = makeInitialWorld();
    w.bodies[1] = Body{30, 5, kRobotSize, 100, 200, 50, 60, 7, 8, kTeam1Color};
    w.bodies[2].heading = -30;
    w.bodies[3].heading = 300;
    w.bodies[kBall].vx = 5;  // moving right: heading 0
    w.bodies[kBall].vy = 0;
    w.worldView = coreView(w);
    const World m = mirroredWorld(w);
    EXPECT_EQ(m.bodies[-1], (Body{210, 5, kRobotSize, 1200, 700, -50, -60, 7, 8, kTeam1Color}));
    EXPECT_EQ(m.worldView[-1].heading, 210);
    EXPECT_EQ(m.worldView[-2].heading, -210);  // -30 - 180: a negative heading keeps its sign
    EXPECT_EQ(m.worldView[-3].heading, 120);   // 300 - 180
    EXPECT_EQ(m.worldView[kBall].heading, 180);
    EXPECT_EQ(m.worldView[kBall].x, 1300 - w.bodies[kBall].x);
    EXPECT_EQ(m.worldView[kBall].y, 900 - w.bodies[kBall].y);
}

TEST(Mirror, AHeadingThatCountsUpCountsUpOnTheOtherSide) {
    // Robots turn clockwise only, one degree a tick: a turning robot must
    // be seen turning clockwise too, however its heading wraps.
    std::vector<int> headings;
    for (int h = -800; h < 800; ++h) headings.push_back(h);
    for (int h = 32500; h < 32759; ++h) headings.push_back(h);
    for (int h = -32760; h < -32500; ++h) headings.push_back(h);
    for (const int h : headings) {
        Body b;
        b.heading = static_cast<int16_t>(h);
        Body next = b;
        next.heading = static_cast<int16_t>(h + 1 >= 360 ? h + 1 - 360 : h + 1);  // as the motion step
        const int seen = mirroredBody(b).heading, seenNext = mirroredBody(next).heading;
        EXPECT_EQ(((seenNext - seen) % 360 + 360) % 360, 1) << h;
        EXPECT_EQ(((seen - h) % 360 + 360) % 360, 180) << h;
        EXPECT_EQ(mirroredBody(mirroredBody(b)).heading, h) << h;
    }
}

TEST(Mirror, RestartKindsExchangeGoalsAndFouls) {
    const std::pair<int16_t, int16_t> table[] = {
        {PLACE_KICKOFF, PLACE_KICKOFF},
        {PLACE_AFTER_LEFT_GOAL, PLACE_AFTER_RIGHT_GOAL},
        {PLACE_AFTER_RIGHT_GOAL, PLACE_AFTER_LEFT_GOAL},
        {PLACE_TEAM1_AREA_FOUL, PLACE_TEAM2_AREA_FOUL},
        {PLACE_TEAM2_AREA_FOUL, PLACE_TEAM1_AREA_FOUL},
        {0, 0},
        {9, 9},
    };
    for (const auto& [kind, seen] : table) EXPECT_EQ(mirroredKind(kind), seen) << kind;
}

// Remembers what it was shown; writes robot 1 only, so the others keep
// what came in.
class Recorder final : public Team {
public:
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        seenKind = kind;
        seenPlaces = robots;
        seenWorld = world;
        robots[0] = Placement{1260, 450, 90};
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        seenWorld = world;
        seenPrevious = previous;
        answers.fill(previous);
        answers[0] = Decision{ACTION_TURN, previous.speed, 90};
    }
    int16_t seenKind = 0;
    TeamPlacements seenPlaces{};
    Decision seenPrevious;
    World seenWorld;
};

TEST(MirroredTeam, PlacementsComeBackTurnedAndAnswersAsGiven) {
    Recorder inner;
    MirroredTeam team(&inner);
    const World w = test::everyFieldSet();

    TeamPlacements robots{Placement{40, 450, 90}, Placement{300, 100, -10}, Placement{0, 0, 0}};
    team.place(w, PLACE_TEAM2_AREA_FOUL, robots);
    EXPECT_EQ(inner.seenKind, PLACE_TEAM1_AREA_FOUL);
    EXPECT_EQ(inner.seenPlaces[1], (Placement{1000, 800, -190}));
    EXPECT_EQ(inner.seenWorld, mirroredWorld(w));
    EXPECT_EQ(robots[0], (Placement{40, 450, 270}));   // the keeper's spot, facing the same way
    EXPECT_EQ(robots[1], (Placement{300, 100, -10}));  // unwritten: kept exactly
    EXPECT_EQ(robots[2], (Placement{0, 0, 0}));

    TeamAnswers answers;
    team.decide(w, Decision{ACTION_TURN, 300, -20}, answers);
    EXPECT_EQ(inner.seenPrevious, (Decision{ACTION_TURN, 300, -20}));
    EXPECT_EQ(inner.seenWorld, mirroredWorld(w));
    EXPECT_EQ(answers[0], (Decision{ACTION_TURN, 300, 90}));
    EXPECT_EQ(answers[1], (Decision{ACTION_TURN, 300, -20}));  // unwritten: the previous triple
}

// The sides module says what it hears in each robot's y.
int16_t heardSides(int playing, int own) { return static_cast<int16_t>(100 * playing + 10 * own + 1); }

TEST(HostSides, ServedForEachCallInThisProcessOnly) {
    const ModuleBinding one = bindStrategyModule("sides", SIDES_MODULE_PATH);
    ASSERT_TRUE(one.ok) << one.error;
    BoundModules both;
    std::string error;
    ASSERT_TRUE(bindTeams(SIDES_MODULE_PATH, SIDES_MODULE_PATH, both, error)) << error;
    ContractTeam own(both.team1), other(both.team2);
    SidedTeams sided(Teams{&own, &other}, 1, 1);  // team 2 plays a side-1 module
    World w = makeInitialWorld();
    Readouts none;
    kickOff(w, sided.teams, none);
    EXPECT_EQ(w.bodies[1].y, heardSides(1, 1));
    EXPECT_EQ(w.bodies[1].x, 1001);
    EXPECT_EQ(w.bodies[-1].y, 900 - heardSides(2, 1));
    EXPECT_EQ(w.bodies[-1].x, 1300 - 1001);
    EXPECT_EQ(w.bodies[-1].heading, 0);  // 180 turned back
    EXPECT_FALSE(hostSides().has_value());

    // A team called the old way hears nothing.
    ContractTeam plain(both.team1);
    kickOff(w, Teams{&plain, nullptr}, none);
    EXPECT_EQ(w.bodies[1].y, 0);
}

TEST(HostSides, EachSecondCopyIsOfItsOwnFile) {
    // A second copy of a module is loaded from a descriptor of its own; one
    // made after another's must not be handed the earlier copy.
    for (const char* path : {PROBE_A_PATH, SIDES_MODULE_PATH}) {
        BoundModules both;
        std::string error;
        ASSERT_TRUE(bindTeams(path, path, both, error)) << error;
        Placement p;
        both.team2.posiciona(1, PLACE_KICKOFF, &p.x, &p.y, &p.heading);
        if (std::string(path) == SIDES_MODULE_PATH) {
            EXPECT_EQ(p.x, 1001);
        }
    }
}

TEST(HostSides, ServedToAModuleInAHost) {
    IsolationSettings settings;
    IsolatedTeam hosted(2, SIDES_MODULE_PATH, settings);
    ASSERT_FALSE(hosted.loadRefused()) << hosted.loadError();
    SidedTeam team(&hosted, HostSides{2, 1});
    World w = makeInitialWorld();
    Readouts none;
    kickOff(w, Teams{nullptr, &team}, none);
    ASSERT_FALSE(hosted.failed()) << hosted.failure();
    EXPECT_EQ(w.bodies[-2].y, 900 - heardSides(2, 1));
    EXPECT_EQ(w.bodies[-2].x, 1300 - 1002);
}

#if SHIPPED_MODULES_BUILT
const std::string kZorvik1 = std::string(SHIPPED_MODULE_DIR) + "/libZORVIK1.so";
const std::string kZorvik2 = std::string(SHIPPED_MODULE_DIR) + "/libZORVIK2.so";
constexpr int64_t kTwoMinutes = 240000;
const MatchClockSetting kSeed3{ClockMode::Match, 3};

TEST(SidesMatch, Zorvik1OnTeam2AttacksTheRightGoal) {
    BoundModules modules;
    std::string error;
    ASSERT_TRUE(bindTeams(kZorvik1, SIDES_MODULE_PATH, modules, error)) << error;
    ContractTeam zorvik1(modules.team1), still(modules.team2);
    // Against robots that never move (a side-1 module, so their places
    // mirror too): on its own side ZORVIK1 scores into the left goal, on the
    // other side into the right one.
    SidedTeams home(Teams{&zorvik1, &still}, 1, 1);
    SidedTeams away(Teams{&still, &zorvik1}, 1, 1);
    const MatchResult h = playMatch(home.teams, kTwoMinutes, true, kSeed3, 1);
    const MatchResult a = playMatch(away.teams, kTwoMinutes, true, kSeed3, 1);
    ASSERT_GT(h.scoreLeft, 2);
    ASSERT_GT(a.scoreRight, 2);
    EXPECT_LE(h.scoreRight, 1);
    EXPECT_LE(a.scoreLeft, 1);
    int scoredByZorvik1 = 0;
    for (const GoalEvent& g : a.goals)
        if (g.team == 2 && g.goal == Goal::Right && !g.ownGoal) ++scoredByZorvik1;
    EXPECT_GT(scoredByZorvik1, 2);
}

TEST(SidesMatch, EachShippedKeeperStandsInTheGoalItDefendsOnEitherSide) {
    BoundModules modules;
    std::string error;
    ASSERT_TRUE(bindTeams(kZorvik2, kZorvik1, modules, error)) << error;
    ContractTeam zorvik2(modules.team1), zorvik1(modules.team2);
    // Both on the sides they were not written for.
    SidedTeams swapped(Teams{&zorvik2, &zorvik1}, 2, 1);
    const auto insideArea = [](const Body& b, bool right) {
        const bool x = right ? b.x > 1150 + b.size : b.x < 150 - b.size;
        return x && 200 + b.size < b.y && b.y < 700 - b.size;
    };
    for (int16_t kind = PLACE_KICKOFF; kind <= PLACE_TEAM2_AREA_FOUL; ++kind) {
        World w = makeInitialWorld();
        placeTeams(w, swapped.teams, kind);
        EXPECT_TRUE(insideArea(w.bodies[1], true)) << kind;    // team 1 defends the right goal
        EXPECT_TRUE(insideArea(w.bodies[-1], false)) << kind;  // team 2 the left one
        for (int n = 2; n <= 3; ++n) {
            EXPECT_FALSE(insideArea(w.bodies[n], true)) << kind;
            EXPECT_FALSE(insideArea(w.bodies[-n], false)) << kind;
        }
    }
}

TEST(SidesMatch, AModuleMeetsItself) {
    for (const std::string& path : {kZorvik1, kZorvik2}) {
        BoundModules both;
        std::string error;
        ASSERT_TRUE(bindTeams(path, path, both, error)) << error;
        ContractTeam one(both.team1), two(both.team2);
        const int own = path == kZorvik1 ? 1 : 2;
        SidedTeams sided(Teams{&one, &two}, own, own);
        const MatchResult r = playMatch(sided.teams, kTwoMinutes, true, kSeed3, 1);
        EXPECT_EQ(r.ticks, kTwoMinutes) << path;
        EXPECT_GT(r.scoreLeft + r.scoreRight + static_cast<int>(r.fouls.size()), 0) << path;
    }
}
#endif

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// A team that has failed, as a module host that died says so.
class Failed final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements&) override {}
    void decide(const World&, const Decision&, TeamAnswers&) override {}
    bool failed() const override { return true; }
    std::string failure() const override { return "gone"; }
    int64_t failedAtNs() const override { return 1234; }
    int64_t overruns() const override { return 7; }
};

TEST(SidedTeam, SaysWhatTheTeamBehindItSaysOfFailing) {
    // The match driver judges which of two failing teams failed first by
    // these, through every wrapper.
    Failed inner;
    for (const HostSides sides : {HostSides{1, 1}, HostSides{2, 1}}) {
        const SidedTeam t(&inner, sides);
        EXPECT_TRUE(t.failed());
        EXPECT_EQ(t.failure(), "gone");
        EXPECT_EQ(t.failedAtNs(), 1234);
        EXPECT_EQ(t.overruns(), 7);
    }
}

}  // namespace
}  // namespace tarvo

// Scenarios: the file read strictly and written back the same, a moment
// saved from a match that plays on as that match did, every start recorded
// and re-played from its record, and tarvo-match --scenario end to end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "record/record.h"
#include "record/record_codec.h"
#include "record/replay.h"
#include "record/scenario.h"
#include "run_program.h"
#include "runner/match_recipe.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "support/fixed_teams.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Takes a moment out of a match as a Scenario, sends it through its JSON and binary forms, and
// plays on from it. The ScenarioFile tests cover reading and refusing text, ScenarioPlay compares
// a resumed world with the one it was saved from, and the tests on this fixture write records to
// disk and replay them, in the process and through the match program. The fixture gives each test
// a temporary directory of its own and removes it afterwards. Repeatability rests on building new
// teams for each match.
class Scenarios : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char path[] = "/tmp/tarvo-scenario-test-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        dir_ = path;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Binary mode keeps the bytes as they are for the record comparisons. A file that cannot be opened
// reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A world some way into a lively match of the fixed teams.
World midMatch(int64_t ticks) {
    // Built anew on each call, so that the same tick count gives the same world: the state of the
    // Walkers' generator would otherwise carry over.
    fixed::Chasers one;
    fixed::Walkers two;
    const Teams teams{&one, &two};
    World world = makeInitialWorld();
    Readouts out;
    kickOff(world, teams, out);
    for (int64_t t = 0; t < ticks; ++t) tick(world, teams, out);
    return world;
}

// The refusal cases edit this text by searching for exact pieces of it, so a change of spacing,
// order or numbers here can break them.
constexpr const char* kMinimal = R"({"tarvo_scenario": 1,
 "ball": {"x": 650, "y": 450},
 "team1": [{"x": 900, "y": 450, "heading": 180}, {"x": 900, "y": 300, "heading": 180},
           {"x": 900, "y": 600, "heading": 180}],
 "team2": [{"x": 400, "y": 450, "heading": 0}, {"x": 400, "y": 300, "heading": 0},
           {"x": 400, "y": 600, "heading": 0}]})";

TEST(ScenarioFile, WritesEveryFieldAndReadsItBackTheSame) {
    // 7321 is no multiple of the 100-tick decision period, so the moment falls between two
    // decisions and the countdown has to survive the file.
    Scenario s = scenarioOf(midMatch(7321));
    s.start = ScenarioStart::Team2AreaFoul;
    s.seed = 4294967295u;
    s.scoreLeftGoal = 3;
    Scenario back;
    std::string error;
    ASSERT_TRUE(parseScenario(scenarioJson(s), "saved", back, error)) << error << "\n" << scenarioJson(s);
    EXPECT_EQ(back, s);
    // A hand-written file needs only the bodies; the rest starts as a match does.
    ASSERT_TRUE(parseScenario(kMinimal, "minimal", back, error)) << error;
    EXPECT_EQ(back.start, ScenarioStart::PlayOn);
    // The same object still held a seed from the first read, so the parser has to clear what a
    // file leaves out.
    EXPECT_FALSE(back.seed);
    EXPECT_EQ(back.decisionCountdown, kDecisionPeriod);
    // Negative indices are team 2, so -2 is its second robot, which kMinimal puts at y 300.
    EXPECT_EQ(back.bodies[-2].y, 300);
}

TEST(ScenarioFile, RefusesWhatIsNotAScenarioNamingTheField) {
    const std::string minimal = kMinimal;
    // Replaces the first match alone, so the edit of "heading": 180}, { lands in team1[0]. A piece
    // that is not found makes replace throw std::out_of_range, so a stale case cannot pass
    // unnoticed.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = minimal;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Range cases sit just past a limit: 1301 against 0..1300, a countdown of 0 against 1..100.
    // The expected text need only be a part of the message.
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"[1,2", "not JSON"},
        {"[]", "the scenario must be an object"},
        {with("\"tarvo_scenario\": 1", "\"tarvo_scenario\": 2"), "this TARVO reads version 1"},
        {with("\"tarvo_scenario\": 1,", ""), "\"tarvo_scenario\" is missing"},
        {with("\"x\": 650", "\"x\": 1301"), "ball.x is 1301, not in 0..1300"},
        {with("\"x\": 650", "\"x\": 650.5"), "ball.x must be a whole number"},
        {with("\"y\": 450}", "\"y\": 450, \"heading\": 9}"), "unknown field \"heading\" in ball"},
        {with("\"heading\": 180}, {", "\"headnig\": 180}, {"), "\"heading\" is missing in team1[0]"},
        {with("{\"x\": 400, \"y\": 450, \"heading\": 0}, ", ""), "team2 must list its three robots"},
        {with("\"tarvo_scenario\": 1,", "\"tarvo_scenario\": 1, \"start\": \"penalty\","),
         "start is \"penalty\", not one of play_on, kickoff"},
        {with("\"tarvo_scenario\": 1,", "\"tarvo_scenario\": 1, \"seed\": -1,"), "seed is -1"},
        {with("\"tarvo_scenario\": 1,", "\"tarvo_scenario\": 1, \"exact\": {\"decision_countdown\": 0},"),
         "exact.decision_countdown is 0, not in 1..100"},
        {with("\"tarvo_scenario\": 1,", "\"tarvo_scenario\": 1, \"vx\": 1,"), "unknown field \"vx\""},
    };
    for (const auto& c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(parseScenario(c.text, "f.json", s, error)) << c.text;
        EXPECT_EQ(error.rfind("f.json: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Chasers keep nothing between calls: a moment of their match, saved and
// played on, is that match from then on.
TEST(ScenarioPlay, ASavedMomentPlaysOnAsTheMatchItWasTakenFrom) {
    // One pair of teams serves both worlds in turn. Walkers could not, since a draw for one world
    // would advance the generator for the other.
    fixed::Chasers a, b;
    const Teams teams{&a, &b};
    World original = makeInitialWorld();
    Readouts out;
    kickOff(original, teams, out);
    for (int t = 0; t < 4321; ++t) tick(original, teams, out);
    Scenario saved;
    std::string error;
    // Goes through the JSON text, not a direct copy, so a field lost or rounded there can show up
    // as a different match.
    ASSERT_TRUE(parseScenario(scenarioJson(scenarioOf(original)), "saved", saved, error)) << error;
    World resumed = scenarioWorld(saved);
    startScenario(resumed, teams, out, saved);
    for (int t = 0; t < 20000; ++t) {
        tick(original, teams, out);
        tick(resumed, teams, out);
    }
    // The tick count and the view are overwritten to take them out of the comparison; the rest has
    // to have come out equal by play.
    resumed.ticks = original.ticks;
    resumed.worldView = original.worldView;
    EXPECT_EQ(resumed, original);
}

TEST_F(Scenarios, EveryStartRecordsAndReplaysFromItsScenarioAndPlaysTheSameMatchAgain) {
    for (ScenarioStart start :
         {ScenarioStart::PlayOn, ScenarioStart::KickOff, ScenarioStart::AfterLeftGoal,
          ScenarioStart::AfterRightGoal, ScenarioStart::Team1AreaFoul, ScenarioStart::Team2AreaFoul}) {
        SCOPED_TRACE(scenarioStartName(start));
        Scenario s = scenarioOf(midMatch(5000));
        s.start = start;
        std::string records[2];
        for (int n = 0; n < 2; ++n) {
            // New teams for each round: reused Walkers would draw on from where the first match
            // left them, and the two records could differ.
            fixed::Chasers one;
            fixed::Walkers two;
            MatchRecipe recipe;
            recipe.ticks = 30000;
            recipe.scenario = s;
            recipe.recordFile = at("m" + std::to_string(n) + ".tarvo");
            recipe.recordHeader = batchRecordHeader(recipe, "test");
            MatchResult result;
            std::string why;
            ASSERT_TRUE(playRecipe(recipe, Teams{&one, &two}, 1, {}, result, why)) << why;
            records[n] = readFile(recipe.recordFile);
        }
        EXPECT_EQ(records[0], records[1]);
        Record record;
        std::string error;
        ASSERT_TRUE(decodeRecord(records[0], "m0", record, error)) << error;
        ASSERT_TRUE(record.header.scenario);
        // The record's copy of the scenario carries no seed, so the expected one drops it before
        // the comparison.
        Scenario unseeded = s;
        unseeded.seed.reset();
        EXPECT_EQ(*record.header.scenario, unseeded);
        // The player is handed the plain initial world; the scenario's start comes from the
        // record's header.
        World world = makeInitialWorld();
        Readouts out;
        RecordPlayer player(record, world, out);
        EXPECT_EQ(player.run(), RecordPlayer::Step::Finished) << player.divergence();
        // The same entries on the initial world are another match: the
        // scenario is bound into every seal.
        Record without = record;
        without.header.scenario.reset();
        Record reread;
        // The record still decodes without error once encoded again, so the missing scenario shows
        // up only when it is replayed.
        ASSERT_TRUE(decodeRecord(encodeRecord(without), "without", reread, error)) << error;
        World other = makeInitialWorld();
        RecordPlayer stranger(reread, other, out);
        EXPECT_EQ(stranger.run(), RecordPlayer::Step::Diverged);
    }
}

TEST(ScenarioRecord, AHeaderWithAScenarioOutOfRangeIsRefused) {
    Scenario s = scenarioOf(midMatch(100));
    std::string bytes = encodeScenarioStart(s);
    Scenario back;
    std::string error;
    ASSERT_TRUE(decodeScenarioStart(bytes, back, error)) << error;
    EXPECT_EQ(back, s);
    std::string wrong = bytes;
    // Byte 1 holds the kind of start. The length is unchanged, so it is the value that gets
    // refused.
    wrong[1] = 9;  // no such start
    EXPECT_FALSE(decodeScenarioStart(wrong, back, error));
    EXPECT_FALSE(decodeScenarioStart(bytes.substr(0, bytes.size() - 1), back, error));
    EXPECT_NE(error.find("bytes long"), std::string::npos) << error;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the test running.
#define REQUIRE_SHIPPED_MODULES() \
    if (!SHIPPED_MODULES_BUILT) GTEST_SKIP() << "ZORVIK1 and ZORVIK2 are not part of this build"

// Save, load, play: the runner plays a scenario's match again by its seed,
// its record says so and its re-play starts from it.
TEST_F(Scenarios, TarvoMatchPlaysAScenarioTheSameWayEachTimeAndItsRecordReplays) {
    REQUIRE_SHIPPED_MODULES();
    Scenario s = scenarioOf(midMatch(9000));
    s.seed = 31;
    std::string error;
    ASSERT_TRUE(writeScenarioFile(at("moment.json"), s, error)) << error;
    std::string bytes[2];
    for (int n = 0; n < 2; ++n) {
        // One directory per run, since both runs name their record match-1.tarvo.
        const std::string dir = at("runs" + std::to_string(n));
        const ProgramRun run = runMatch(
            steadyBudget({"--scenario", at("moment.json"), "--seconds", "20", "--record", dir, "--json"}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("\"seed\":31"), std::string::npos) << run.out;
        bytes[n] = readFile(dir + "/match-1.tarvo");
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    const ProgramRun replay = runMatch({"--replay", at("runs0/match-1.tarvo")});
    ASSERT_EQ(replay.status, 0) << replay.err;
    EXPECT_NE(replay.out.find("started from a scenario (play_on)"), std::string::npos) << replay.out;
    // A seed given wins over the file's.
    const ProgramRun other =
        runMatch(steadyBudget({"--scenario", at("moment.json"), "--seconds", "1", "--seed", "5", "--json"}));
    EXPECT_NE(other.out.find("\"seed\":5"), std::string::npos) << other.out;
    const ProgramRun refused = runMatch({"--scenario", at("moment.json"), "--no-kickoff"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("does not go with --no-kickoff"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace tarvo

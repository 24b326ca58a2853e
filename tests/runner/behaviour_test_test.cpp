// Behaviour tests: every expectation passing and failing where it must, on
// robots that stand still and a ball sent by the scenario; the test file's
// errors; tarvo-match --test end to end with its JUnit XML and the record
// of a failing test, which re-plays.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "loader/host_debug.h"
#include "run_program.h"
#include "runner/behaviour_test.h"
#include "runner/match_recipe.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Fixture that gives a test its own directory under /tmp and removes it with everything in it
// afterwards. Test files, scenarios, JUnit XML and the records of failing tests go there, so tests
// that run at the same time, or one after another, don't see each other's files.
class BehaviourTests : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the six X's in place with the characters that
        // make the name unique.
        char path[] = "/tmp/tarvo-behaviour-test-XXXXXX";
        // A fatal failure here ends SetUp before dir_ is set, and gtest then doesn't run the
        // test's body.
        ASSERT_NE(mkdtemp(path), nullptr);
        dir_ = path;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Returns the full path, ready to be handed to a reader or put on a command line. A name used
    // before is overwritten, which lets the tables below reuse one file name for case after case.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary: its destructor at the end of this statement flushes and
        // closes the file, so the whole text is on disk before the path is returned.
        std::ofstream(path) << text;
        return path;
    }
    std::string dir_;
};

// A team that never moves: its robots stay where the scenario puts them.
class Still final : public Team {
public:
    // Writes no placement, as the recipes played with this team take the robots' positions from a
    // scenario.
    void place(const World&, int16_t, TeamPlacements&) override {}
    // Gives back the decision it was handed as the answer for all robots, so no new movement is
    // ever asked for.
    void decide(const World&, const Decision& previous, TeamAnswers& answers) override {
        for (Decision& a : answers) a = previous;
    }
};

// The ball rolls right along y 450 from x `ballX` at speed `vx`; robot 1 of
// team 2 stands in its way at x 800 unless `clearWay`; team 1's keeper at
// (1260, 450) stands aside at y 200 when `keeperAside`; two robots of
// team 1 stand in the right goal area when `foul`.
std::string scenario(int ballX, int vx, bool clearWay, bool foul) {
    // With the way clear the robot is at y 100, 350 units off the ball's line at y 450. Otherwise
    // it is on that line, and a ball sent from x 600 at a positive speed meets it at x 800.
    const std::string t2r1 =
        clearWay ? R"({"x": 800, "y": 100, "heading": 0})" : R"({"x": 800, "y": 450, "heading": 0})";
    // The third robot of team 1 is at (1220, 650) in either case. Putting the second at (1220,
    // 300) makes two of them in the area, which is the foul; at (600, 800) it is far from there.
    const std::string t1r2 =
        foul ? R"({"x": 1220, "y": 300, "heading": 0})" : R"({"x": 600, "y": 800, "heading": 0})";
    // The text is a complete JSON object, so it can be pasted as the value of a test's "scenario"
    // field or written to a file of its own. A `vx` of 0 gives a ball at rest.
    return R"({"tarvo_scenario": 1, "ball": {"x": )" + std::to_string(ballX) + R"(, "y": 450, "vx": )" +
           std::to_string(vx) + R"(},
      "team1": [{"x": 1260, "y": 200, "heading": 90}, )" +
           t1r2 + R"(, {"x": 1220, "y": 650, "heading": 0}],
      "team2": [)" +
           t2r1 + R"(, {"x": 300, "y": 100, "heading": 0}, {"x": 300, "y": 800, "heading": 0}]})";
}

// Takes each case the whole way: the test is written as JSON, read back, played by two teams that
// stand still, and judged by the watch. As no robot acts, the outcome follows from the scenario
// alone, and the deciding tick can be given exactly wherever it doesn't depend on how the ball
// rolls.
TEST_F(BehaviourTests, EachExpectationPassesAndFailsAtTheTickItShould) {
    // Many cases come in pairs that share a scenario and differ in one bound, so that the bound
    // alone turns the verdict. The keeper, for one, is 253 from the middle of the goal: a "max" of
    // 260 holds to the end, while 200 fails at tick 1.
    const struct {
        const char* what;
        std::string scenario;
        std::string expect;
        bool passes;
        // A second is 2000 ticks, so the 2 s played here end at tick 4000. What must hold
        // throughout passes at that last tick and fails at the first tick that breaks it. What
        // must happen in time fails at the first tick past its limit: "within" 0.1 is 200 ticks,
        // so 201, and "within" 1 gives 2001.
        int64_t tick;        // where it is decided; -1: not checked
        std::string reason;  // in the verdict
    } cases[] = {
        // The ball, unhindered, reaches the right goal from x 1000 at 1000 units/s in some 0.28 s.
        {"goal reached", scenario(1000, 1000, true, false),
         R"({"expect": "goal", "goal": "right", "within": 1})", true, -1, "1 expectation met"},
        {"goal too late", scenario(1000, 1000, true, false),
         R"({"expect": "goal", "goal": "right", "within": 0.1})", false, 201,
         "the ball did not enter the right goal within 0.10 s"},
        {"other goal", scenario(1000, 1000, true, false),
         R"({"expect": "goal", "goal": "left", "within": 1})", false, 2001,
         "the ball did not enter the left goal within 1.00 s"},
        {"a goal", scenario(1000, 1000, true, false), R"({"expect": "no_goal", "goal": "any"})", false, -1,
         "the ball entered the right goal"},
        {"no goal left", scenario(1000, 1000, true, false), R"({"expect": "no_goal", "goal": "left"})", true,
         4000, "1 expectation met"},
        {"first touch", scenario(600, 1000, false, false),
         R"({"expect": "first_touch", "team": 2, "robot": 1})", true, -1, ""},
        {"first touch of the other", scenario(600, 1000, false, false),
         R"({"expect": "first_touch", "team": 1})", false, -1,
         "robot 1 of team 2 touched the ball first, not a robot of team 1"},
        {"nobody touches", scenario(1000, 1000, true, false),
         R"({"expect": "touch", "team": 1, "within": 1})", false, 2001,
         "a robot of team 1 did not touch the ball within 1.00 s"},
        {"stays", scenario(1000, 0, true, false),
         R"({"expect": "stays_in", "team": 1, "robot": 1, "x": [1200, 1300], "y": [150, 250]})", true, 4000,
         ""},
        {"out of its area", scenario(1000, 0, true, false),
         R"({"expect": "stays_in", "team": 1, "robot": 1, "x": [1150, 1300], "y": [300, 600]})", false, 1,
         "robot 1 of team 1 is at (1260, 200), outside x 1150..1300, y 300..600"},
        {"ball leaves", scenario(1000, 1000, true, false),
         R"({"expect": "ball_leaves", "x": [900, 1100], "y": [0, 900], "within": 1})", true, -1, ""},
        {"ball stays", scenario(1000, 0, true, false),
         R"({"expect": "ball_leaves", "x": [900, 1100], "y": [0, 900], "within": 1})", false, 2001,
         "the ball did not leave x 900..1100, y 0..900 within 1.00 s"},
        {"keeper near", scenario(1000, 0, true, false),
         R"({"expect": "keeper_distance", "team": 1, "robot": 1, "goal": "right", "max": 260})", true, 4000,
         ""},
        {"keeper far", scenario(1000, 0, true, false),
         R"({"expect": "keeper_distance", "team": 1, "robot": 1, "goal": "right", "max": 200})", false, 1,
         "robot 1 of team 1 is 253 from the middle of the right goal, more than 200"},
        {"foul", scenario(1000, 0, true, true), R"({"expect": "no_foul", "team": 1})", false, 1,
         "team 1 committed a goal-area foul"},
        {"no foul of the other", scenario(1000, 0, true, true), R"({"expect": "no_foul", "team": 2})", true,
         4000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scenario and the expectation are JSON already and go in unquoted. The match lasts 2
        // s, longer than the largest "within" of 1 s, so a deadline can pass before the match
        // ends.
        const std::string file = write("t.json", R"({"tarvo_test": 1, "scenario": )" + c.scenario +
                                                     R"(, "seconds": 2, "expect": [)" + c.expect + "]}");
        BehaviourTest test;
        std::string error;
        ASSERT_TRUE(readBehaviourTest(file, test, error)) << error;
        // Teams, recipe and watch are made anew for each case, so nothing one match left behind
        // can reach the next verdict.
        Still one, two;
        MatchRecipe recipe;
        // Length and starting position come from the test as it was read, not from the table, so a
        // mistake in reading them would show in the verdict's tick or reason.
        recipe.ticks = test.ticks;
        recipe.scenario = test.scenario;
        // The recipe holds a plain pointer to the watch, which must therefore outlive the call to
        // playRecipe.
        ExpectationWatch watch(test, nullptr);
        recipe.watch = &watch;
        MatchResult result;
        ASSERT_TRUE(playRecipe(recipe, Teams{&one, &two}, 1, {}, result, error)) << error;
        // Asked for after the match and with its result, since some expectations, such as
        // "no_goal", are met only once the last tick has passed.
        const TestVerdict v = watch.verdict(result);
        EXPECT_EQ(v.passed, c.passes) << v.reason;
        if (c.tick >= 0) {
            EXPECT_EQ(v.tick, c.tick) << v.reason;
        }
        // A fragment is enough here; the verdict's whole reason is printed when it isn't found.
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
    }
}

// Team 1 stands still and reports, each decision cycle, how many cycles it
// has been asked ("cycles": 1, 2, 3, ...) and their half ("half").
class Counter final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements&) override {}
    // Counts before it reports, so the first cycle gives "cycles" 1 and "half" 0.5. The tick of
    // the cycle is stored at the same time, which lets the test turn a cycle's number into the
    // tick at which the verdict should fall.
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        for (Decision& a : answers) a = previous;
        ++cycles;
        ticks.push_back(world.ticks);
        tarvo_host_debug_value("cycles", cycles);
        // Divides by 2.0 to keep the fraction: cycle 3 gives 1.5. Halves are exact in binary, so a
        // range of [1.5, 1.5] can be met by equality.
        tarvo_host_debug_value("half", cycles / 2.0);
    }
    int cycles = 0;
    // Counted from 0 while cycles count from 1: the tick of cycle n is at index n - 1.
    std::vector<int64_t> ticks;  // of each cycle, as the module saw them
};

// Values of a module are judged when they are given, not when the match ends. Team 1 gives two
// known series, so the cycle that decides a case can be read off its range: "cycles" leaves [0, 5]
// at cycle 6, and "half" reaches 1.5 at cycle 3. A name that the team in question never gave fails
// at the end of the match, even for a range that would have held.
TEST_F(BehaviourTests, AValueAModuleGivesIsJudgedInTheTickOfItsCycle) {
    const struct {
        const char* what;
        std::string expect;
        bool passes;
        // A -1 stands for a limit of 1 s that ran out, decided at tick 2001. The 40 cycles of the
        // match are spread over 4000 ticks, so a count of 25 comes too late for that limit.
        int cycle;  // the cycle (1..) in which it is decided; 0: the end of the match (tick 4000)
        std::string reason;
    } cases[] = {
        {"stays", R"({"expect": "value_stays", "team": 1, "name": "cycles", "range": [1, 40]})", true, 0,
         "1 expectation met"},
        {"leaves its range", R"({"expect": "value_stays", "team": 1, "name": "cycles", "range": [0, 5]})",
         false, 6, "team 1's value \"cycles\" is 6, outside [0, 5]"},
        {"below a fractional low",
         R"({"expect": "value_stays", "team": 1, "name": "half", "range": [0.75, 100]})", false, 1,
         "team 1's value \"half\" is 0.5, outside [0.75, 100]"},
        {"never given by that team",
         R"({"expect": "value_stays", "team": 2, "name": "cycles", "range": [0, 100]})", false, 0,
         "team 2's value \"cycles\" was never given"},
        {"a misspelt name", R"({"expect": "value_stays", "team": 1, "name": "cycle", "range": [0, 100]})",
         false, 0, "team 1's value \"cycle\" was never given"},
        {"reaches", R"({"expect": "value_reaches", "team": 1, "name": "half", "range": [1.5, 1.5]})", true, 3,
         "1 expectation met"},
        {"reaches too late",
         R"({"expect": "value_reaches", "team": 1, "name": "cycles", "range": [25, 26], "within": 1})", false,
         -1, "team 1's value \"cycles\" was not in [25, 26] within 1.00 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The ball is at rest and the way is clear: nothing but the values decides these cases.
        const std::string file =
            write("t.json", R"({"tarvo_test": 1, "scenario": )" + scenario(1000, 0, true, false) +
                                R"(, "seconds": 2, "expect": [)" + c.expect + "]}");
        BehaviourTest test;
        std::string error;
        ASSERT_TRUE(readBehaviourTest(file, test, error)) << error;
        Counter one;
        Still two;
        MatchRecipe recipe;
        recipe.ticks = test.ticks;
        recipe.scenario = test.scenario;
        ExpectationWatch watch(test, nullptr);
        recipe.watch = &watch;
        // The same watch is also set as watchDrawings, which the recipes of the test above leave
        // unset, as none of their expectations is about a value.
        recipe.watchDrawings = &watch;
        MatchResult result;
        ASSERT_TRUE(playRecipe(recipe, Teams{&one, &two}, 1, {}, result, error)) << error;
        const TestVerdict v = watch.verdict(result);
        EXPECT_EQ(v.passed, c.passes) << v.reason;
        // Fatal, because the cycle's number is used as an index into `ticks` just below: a shorter
        // list must end the test before it is read.
        ASSERT_EQ(one.cycles, 40);
        // Judged in the tick whose decision cycle gave the value.
        const int64_t tick = c.cycle > 0    ? one.ticks[static_cast<std::size_t>(c.cycle - 1)]
                             : c.cycle == 0 ? 4000
                                            : 2001;
        EXPECT_EQ(v.tick, tick) << v.reason;
        EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
    }
}

// Each text is wrong in one way and must be refused with a message that starts with the test
// file's path and says what is wrong. Flaws inside an expectation are also given its index, as in
// "expect[0]". Unknown fields are errors too: "tem" for "team" is refused instead of being passed
// over, which would leave an expectation that says something else than its writer meant.
TEST_F(BehaviourTests, ATestFileThatIsWrongIsRefusedWithWhereAndWhy) {
    // A valid scenario, shared by the cases that get as far as needing one, so that the refusal
    // comes from the flaw under test.
    const std::string good = scenario(1000, 0, true, false);
    const struct {
        std::string text;
        // A part of the message that names the flaw. The last case, for example, has a name of 28
        // bytes where 24 are allowed.
        std::string says;
    } cases[] = {
        {"{", "not JSON"},
        {R"({"tarvo_test": 2})", "\"tarvo_test\" must be 1"},
        {R"({"tarvo_test": 1, "scenario": "missing.json", "seconds": 1, "expect": []})",
         "missing.json: cannot be read"},
        {R"({"tarvo_test": 1, "scenario": )" + good + R"(, "seconds": 0, "expect": []})",
         "\"seconds\" must be seconds of match time above 0"},
        {R"({"tarvo_test": 1, "scenario": )" + good + R"(, "seconds": 1, "expect": []})",
         "\"expect\" must list at least one expectation"},
        {R"({"tarvo_test": 1, "scenario": )" + good + R"(, "seconds": 1, "expect": [{"expect": "win"}]})",
         "expect[0]: \"expect\" is \"win\", not one of goal"},
        {R"({"tarvo_test": 1, "scenario": )" + good +
             R"(, "seconds": 1, "expect": [{"expect": "goal", "goal": "middle"}]})",
         "expect[0]: \"goal\" must be \"left\" or \"right\""},
        {R"({"tarvo_test": 1, "scenario": )" + good +
             R"(, "seconds": 1, "expect": [{"expect": "no_foul", "tem": 1}]})",
         "expect[0]: unknown field \"tem\""},
        {R"({"tarvo_test": 1, "scenario": )" + good +
             R"(, "seconds": 1, "team1": "ZORVIK2", "expect": [{"expect": "no_foul"}]})",
         "a shipped module plays its own team"},
        {R"({"tarvo_test": 1, "scenario": )" + good +
             R"(, "seconds": 1, "expect": [{"expect": "value_stays", "team": 1, "name": "x", "range": [2, 1]}]})",
         "expect[0]: \"range\" must be [low, high], two numbers, low first"},
        {R"({"tarvo_test": 1, "scenario": )" + good +
             R"(, "seconds": 1, "expect": [{"expect": "value_reaches", "team": 1, "range": [0, 1]}]})",
         "expect[0]: \"name\" is missing"},
        {R"({"tarvo_test": 1, "scenario": )" + good +
             R"(, "seconds": 1, "expect": [{"expect": "value_stays", "team": 1, "name": "a name of more than )"
             R"(24 bytes", "range": [0, 1]}]})",
         "expect[0]: \"name\" must be a value's name of 1 to 24 bytes"},
    };
    for (const auto& c : cases) {
        const std::string file = write("bad.json", c.text);
        BehaviourTest test;
        std::string error;
        EXPECT_FALSE(readBehaviourTest(file, test, error)) << c.text;
        // Searching backwards from position 0 can only match at 0, so this asks whether the
        // message starts with the path, without looking through the rest of it.
        EXPECT_EQ(error.rfind(file + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// A macro because GTEST_SKIP returns from the function it stands in: within a helper function it
// would leave the helper and the test would go on.
#define REQUIRE_SHIPPED_MODULES() \
    if (!SHIPPED_MODULES_BUILT) GTEST_SKIP() << "ZORVIK1 and ZORVIK2 are not part of this build"

// Reads the bytes unchanged. A file that can't be opened gives an empty string, so the searches
// that follow fail and report it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shipped examples as a user runs them: ZORVIK1's pass, ZORVIK2's
// fails; the XML is well-formed JUnit, and the failing test's record plays
// again to the same match.
TEST_F(BehaviourTests, TheShippedExamplesPassAndFailAsDocumentedWithJUnitAndAReplayableRecord) {
    // Comes first, so that a build without these modules skips the test before it runs anything.
    REQUIRE_SHIPPED_MODULES();
    const std::string examples = EXAMPLE_TESTS_DIR;
    const std::string junit = dir_ + "/junit.xml";
    const ProgramRun run = runMatch(steadyBudget(
        {"--test", examples + "/zorvik1-keeper-clears.test.json",
         examples + "/zorvik1-chasers-reach.test.json", examples + "/zorvik2-keeper-ball-at-rest.test.json",
         "--junit", junit, "--record", dir_ + "/failed", "--jobs", "3"}));
    // One failing test is enough for status 1, although the other two passed.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("PASS ZORVIK1's keeper clears a slow ball in its area"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("PASS ZORVIK1's chasers reach a ball at rest"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL ZORVIK2's keeper clears a ball at rest in its area"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("3 tests, 2 passed, 1 failed"), std::string::npos) << run.out;
    // Only the failing test's record is kept.
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(dir_ + "/failed")) kept.push_back(e.path().string());
    // Fatal, as kept[0] is read next and is also the file to be replayed.
    ASSERT_EQ(kept.size(), 1u);
    // The name starts with the test's place in the list, the third, followed by its title with
    // characters such as the apostrophe and the space turned into hyphens: "ZORVIK2's keeper"
    // becomes "ZORVIK2-s-keeper".
    EXPECT_NE(kept[0].find("3-ZORVIK2-s-keeper"), std::string::npos) << kept[0];

    const std::string xml = readFile(junit);
    // An expectation that isn't met counts as a failure; "errors" stays at 0.
    EXPECT_NE(xml.find(R"(<testsuite name="tarvo-match --test" tests="3" failures="1" errors="0">)"),
              std::string::npos)
        << xml;
    // At 2000 ticks a second, tick 6001 is the first one after 3 s of match.
    EXPECT_NE(xml.find("<failure message=\"tick 6001: "), std::string::npos) << xml;
    // Well-formed, with the elements a CI reads.
    const std::string check =
        "python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
        "cases = r.findall('testsuite/testcase'); "
        "sys.exit(0 if r.tag == 'testsuites' and len(cases) == 3 and "
        "len([c for c in cases if c.find('failure') is not None]) == 1 else 1)\" " +
        junit;
    // The script exits with 0 only if the file parses, its root is "testsuites" and exactly one of
    // three cases holds a "failure" element. A parse error ends Python with another status and
    // fails here as well.
    EXPECT_EQ(std::system(check.c_str()), 0) << xml;

    // The record plays again with no module, to the failing tick and past it.
    const ProgramRun replay = runMatch({"--replay", kept[0], "--trace-every", "6001"});
    ASSERT_EQ(replay.status, 0) << replay.err;
    // Tracing every 6001 ticks gives a line at the failing tick without printing the thousands
    // before it. That the line exists shows that the record reaches this tick.
    EXPECT_NE(replay.out.find("{\"tick\":6001,"), std::string::npos) << replay.out;
    EXPECT_NE(replay.err.find("started from a scenario"), std::string::npos) << replay.err;

    // The same tests give the same verdicts at the same ticks again.
    const ProgramRun again = runMatch(steadyBudget(
        {"--test", examples + "/zorvik2-keeper-ball-at-rest.test.json", "--record", dir_ + "/again"}));
    // Run alone, the test is first in the list instead of third and shares the run with no other,
    // yet it must fail at the same tick.
    EXPECT_NE(again.out.find("FAIL ZORVIK2's keeper clears a ball at rest in its area "
                             "(" +
                             examples + "/zorvik2-keeper-ball-at-rest.test.json): tick 6001"),
              std::string::npos)
        << again.out;
}

// A module in its host gives its values through the host's page, one in
// the match process straight to it: the drawing example's heading errors
// are degrees in -180..180, never above, and both give the same verdicts,
// in the text and in the JUnit XML, with the failing test's record kept.
TEST_F(BehaviourTests, TarvoMatchJudgesAModulesValuesInItsHostAndInProcessAlike) {
    // The test files name the scenario as plain "s.json", so it is written to the directory that
    // holds them.
    write("s.json", scenario(1000, 0, true, false));
    // Writes a test that differs from the other one in its name and range alone, and returns its
    // path for the command line. The name is also the file's name and shows up again in the output
    // and in the record's name.
    const auto test = [&](const std::string& name, const std::string& range) {
        return write(name + ".test.json", R"({"tarvo_test": 1, "name": ")" + name +
                                              R"(", "scenario": "s.json",
            "team1": ")" + std::string(DRAWING_BOT_PATH) +
                                              R"(", "seconds": 3, "expect": [{"expect": "value_stays",
            "team": 1, "name": "turn 2", "range": )" +
                                              range + "}]}");
    };
    std::string verdicts[2];
    for (const bool inProcess : {false, true}) {
        SCOPED_TRACE(inProcess ? "in-process" : "in its host");
        // Each way of running has its own directory for records, so a record left by the first run
        // can't satisfy the check on the second.
        const std::string junit = dir_ + "/junit.xml", failed = dir_ + (inProcess ? "/failed-in" : "/failed");
        std::vector<std::string> args = {"--test",
                                         test("within", "[-180, 180]"),
                                         test("above", "[181, 1000]"),
                                         "--junit",
                                         junit,
                                         "--record",
                                         failed};
        if (inProcess) args.push_back("--in-process");
        const ProgramRun run = runMatch(inProcess ? args : steadyBudget(args));
        // Status 1 is right in both modes: "above" asks for 181 to 1000, which no angle in
        // -180..180 can meet.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("PASS within ("), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("1 expectation met"), std::string::npos) << run.out;
        // "above" is the second test given, hence the 2.
        EXPECT_TRUE(fs::exists(failed + "/2-above.tarvo")) << run.out;
        const std::string xml = readFile(junit);
        EXPECT_NE(xml.find("<failure message=\"tick "), std::string::npos) << xml;
        // The message is inside an XML attribute, so its apostrophe and quotation marks must be
        // escaped. The value itself is left out of the search, as it depends on how the module
        // plays.
        EXPECT_NE(xml.find(": team 1&apos;s value &quot;turn 2&quot; is "), std::string::npos) << xml;
        EXPECT_NE(xml.find(", outside [181, 1000]"), std::string::npos) << xml;
        verdicts[inProcess ? 1 : 0] = xml;
    }
    // Comparing the whole XML covers the tick and the value in the message too. Both rounds use
    // test files of the same names and contents, so those can't make a difference.
    EXPECT_EQ(verdicts[0], verdicts[1]);
}

// Options that don't go together give status 2, and a test file that can't be read gives 1.
// "x.json" isn't written anywhere here: getting 2 for it shows that the options are judged before
// the file is opened.
TEST_F(BehaviourTests, TestOptionsRefuseWhatATestFileSays) {
    const ProgramRun seeded = runMatch({"--test", "x.json", "--seed", "3"});
    EXPECT_EQ(seeded.status, 2);
    EXPECT_NE(seeded.err.find("--test takes no --seed"), std::string::npos) << seeded.err;
    const ProgramRun junit = runMatch({"--junit", "out.xml"});
    EXPECT_EQ(junit.status, 2);
    EXPECT_NE(junit.err.find("--junit needs --test"), std::string::npos) << junit.err;
    const ProgramRun missing = runMatch({"--test", dir_ + "/none.json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("none.json: cannot be read"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tarvo

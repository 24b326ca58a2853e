// The runner end to end: the program itself, run as a user runs it.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "loader/module_loader.h"
#include "simulation/contract_team.h"
#include "runner/match_play.h"
#include "runner/match_report.h"
#include "tests/support/run_program.h"

namespace tarvo {
namespace {

// Starts tarvo-match as a child process through runMatch and judges it by its exit status, stdout
// and stderr. Two tests also call playMatch in this process: one with a sleeping team to watch the
// progress callback, the other to hold the program's JSON line against a result computed here. The
// statuses form a contract: 0 when the matches were played, forfeits included, 1 when a module
// cannot be loaded or a match fails, and 2 for a usage error. Tests that need ZORVIK1 and ZORVIK2
// skip themselves when the build lacks them, while others name the chaser modules by path.
#define REQUIRE_SHIPPED_MODULES() \
    if (!SHIPPED_MODULES_BUILT) GTEST_SKIP() << "ZORVIK1 and ZORVIK2 are not part of this build"

TEST(TarvoMatchTest, PlaysTheShippedModulesAndPrintsScoreTimeGoalsAndFouls) {
    // GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in
    // the test body and ahead of the first run.
    REQUIRE_SHIPPED_MODULES();
    const ProgramRun run = runMatch({"--seconds", "5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // no progress bar: stderr is not a terminal
    // regex_match needs the whole of stdout to fit, so an extra, missing or reordered line fails
    // the test. At 2000 ticks a second, 5 seconds make the 10000 ticks written here. The goal
    // lines may repeat or be absent, since a short match can end without a goal.
    const std::regex shape(
        "score       \\d+ x \\d+\n"
        "match time  5\\.000 s \\(10000 ticks\\)\n"
        "goals       \\d+ \\(left goal \\d+, right goal \\d+\\)\n"
        "(  tick \\d+ +(left|right) goal +(team [12] \\(ZORVIK[12]\\) robot [123](, own goal)?"
        "|no robot touched the ball)\n)*"
        "own goals   \\d+ \\(team 1 \\d+, team 2 \\d+\\)\n"
        "fouls       \\d+ \\(team 1 \\d+, team 2 \\d+\\)\n"
        "clock       match clock, seed \\d+\n");
    EXPECT_TRUE(std::regex_match(run.out, shape)) << run.out;
}

TEST(TarvoMatchTest, JsonGivesOneObjectWithTheEventsInOrder) {
    REQUIRE_SHIPPED_MODULES();
    const ProgramRun run = runMatch({"--json", "--seconds", "120"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 1u) << run.out;
    // The smatch keeps iterators into out[0], not copies, so out has to live unchanged for as long
    // as m is read.
    std::smatch m;
    const std::regex shape(
        "\\{\"match\":1,\"clock\":\"match\",\"seed\":\\d+,"
        "\"score_left\":(\\d+),\"score_right\":(\\d+),\"ticks\":240000,"
        "\"match_ms\":120000,\"goals\":\\[(.*)\\],\"fouls\":\\[(.*)\\],"
        "\"overruns\":\\[0,0\\]\\}");
    ASSERT_TRUE(std::regex_match(out[0], m, shape)) << out[0];

    // These are copied out as strings because sregex_iterator walks iterators into its subject,
    // which must outlast the loops below.
    const std::string goals = m[3], fouls = m[4];
    int left = 0, right = 0;
    long last = 0;
    const std::regex goal(
        "\\{\"tick\":(\\d+),\"goal\":\"(left|right)\",\"team\":([12]|null),"
        "\"robot\":([123]|null),\"own_goal\":(true|false)\\}");
    for (auto it = std::sregex_iterator(goals.begin(), goals.end(), goal); it != std::sregex_iterator();
         ++it) {
        const long tick = std::stol((*it)[1]);
        // Ticks count from 1 and must not go backwards. Equal ticks are accepted, as the bound is
        // "at least the last one".
        EXPECT_GE(tick, std::max(last, 1L));
        EXPECT_LE(tick, 240000);
        last = tick;
        ((*it)[2] == "left" ? left : right)++;
    }
    // The iterator silently passes over text that does not fit the pattern. A malformed goal would
    // therefore go uncounted, and the totals would fall short of the printed score.
    EXPECT_EQ(left, std::stoi(m[1]));
    EXPECT_EQ(right, std::stoi(m[2]));
    last = 0;
    const std::regex foul("\\{\"tick\":(\\d+),\"team\":(1|2)\\}");
    std::size_t matched = 0;
    for (auto it = std::sregex_iterator(fouls.begin(), fouls.end(), foul); it != std::sregex_iterator();
         ++it) {
        const long tick = std::stol((*it)[1]);
        EXPECT_GE(tick, std::max(last, 1L));
        last = tick;
        // The extra 1 stands for the comma after each object. Two fouls such as
        // {"tick":100,"team":1} are 21 characters each: matched becomes 22 + 22 = 44, while the
        // list with its single comma is 43 long, hence the size plus one below. Any stray text
        // between the objects makes the list longer than that.
        matched += static_cast<std::size_t>((*it).length()) + 1;
    }
    EXPECT_EQ(matched, fouls.empty() ? 0 : fouls.size() + 1);  // nothing else in the list
}

// Thinks for a while over every decision cycle, as a slow module does.
class SlowThinker final : public Team {
public:
    // Leaves the placements as they were handed in, because only the time spent in decide matters
    // to the test.
    void place(const World&, int16_t, TeamPlacements&) override {}
    void decide(const World&, const Decision&, TeamAnswers&) override {
        // sleep_for waits at least the time given, so 200 decision cycles take no less than two
        // seconds, however fast the machine is.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

TEST(MatchPlayTest, ASlowMatchGivesWordOfItselfEverySecond) {
    // 200 decision cycles (far fewer ticks than between two progress
    // reports) that take two seconds or more of wall time: the runner, which
    // takes a match it has long heard nothing of for hung and writes the
    // later ones first, hears of it all the same.
    SlowThinker slow;
    std::vector<int64_t> heard;
    // Taken before the match starts, so that the measured time covers the whole of it and the
    // upper bound on reports cannot come out too small.
    const auto start = std::chrono::steady_clock::now();
    // 20000 ticks at 100 ticks a decision cycle give the 200 cycles. The second team is null, so
    // only the first one costs time.
    playMatch({&slow, nullptr}, 20000, true, [&heard](int64_t t) { heard.push_back(t); });
    const auto took = std::chrono::steady_clock::now() - start;
    // Bounds the reports from above: the duration cast drops the fraction, so a match of 2.3 s may
    // report at most 2 + 1 = 3 times. A slow machine raises the bound along with the time taken.
    EXPECT_LE(static_cast<int64_t>(heard.size()),
              std::chrono::duration_cast<std::chrono::seconds>(took).count() + 1);
    EXPECT_FALSE(heard.empty());
    // Each report must carry a later value than the one before, so a repeated report of the same
    // moment would fail here.
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_GT(heard[i], heard[i - 1]);
}

TEST(TarvoMatchTest, RunsTheSameTickAsTheCoreInProcess) {
    BoundModules modules;
    std::string error;
    ASSERT_TRUE(bindTeams(CHASER1_PATH, CHASER2_PATH, modules, error)) << error;
    // One pair of teams plays both rounds of the loop, whereas the program starts afresh each
    // time. The comparison thus relies on chasers whose play does not depend on an earlier match.
    ContractTeams teams(modules.team1, modules.team2);
    for (const bool kickOff : {true, false}) {
        SCOPED_TRACE(kickOff ? "with kick-off" : "without kick-off");
        // Length, kick-off, clock, seed 7 and match number 1 must agree with the arguments given
        // to the program below and with the number passed to matchJson. Changing one side alone
        // makes the outputs differ.
        const MatchResult here = playMatch(teams, 240000, kickOff, {ClockMode::Match, 7}, 1);
        // Two eventless matches would compare equal without proving much, so at least one goal or
        // foul is demanded.
        EXPECT_FALSE(here.goals.empty() && here.fouls.empty());  // a match worth comparing
        std::vector<std::string> args = {"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--json",
                                         "--ticks", "240000",     "--seed",  "7"};
        if (!kickOff) args.push_back("--no-kickoff");
        const ProgramRun run = runMatch(steadyBudget(args));
        EXPECT_EQ(run.status, 0) << run.err;
        // The line is compared byte for byte, so the event ticks and the formatting have to agree,
        // and nothing may follow the newline.
        EXPECT_EQ(run.out, matchJson(1, here) + "\n");
    }
}

TEST(TarvoMatchTest, UsageErrorsExitWithTwoAndOneLine) {
    // In turn: an unknown flag, a flag without its value, a value that is no number, a count of
    // zero, a negative length, two lengths at once, and an argument that belongs to no flag.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},        {"--ticks"},         {"--ticks", "ten"},
        {"--matches", "0"}, {"--seconds", "-1"}, {"--ticks", "5", "--seconds", "5"},
        {"positional"}};
    for (const auto& args : cases) {
        // Three cases begin with --ticks and share this trace; the error line printed on failure
        // tells them apart.
        SCOPED_TRACE(args[0]);
        const ProgramRun run = runMatch(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        const auto err = lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        // rfind with position 0 can match only at the start, which makes it a "begins with" test.
        EXPECT_EQ(err[0].rfind("tarvo-match: ", 0), 0u) << err[0];
    }
}

TEST(TarvoMatchTest, AModuleThatCannotBeLoadedExitsWithOneAndNamesIt) {
    struct Case {
        std::vector<std::string> args;
        std::string names;
    };
    // The first file does not exist, so its path must be named. The second module is refused over
    // ACAOROBO, and the message must name that function.
    const Case cases[] = {
        {{"--team1", "/nonexistent/mybot.so"}, "/nonexistent/mybot.so"},
        {{"--team1", CHASER1_PATH, "--team2", NO_ACAOROBO_PATH}, "ACAOROBO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        const ProgramRun run = runMatch(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const auto err = lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_NE(err[0].find(c.names), std::string::npos) << err[0];
    }
}

TEST(TarvoMatchTest, SeveralMatchesInParallelEndWithASummary) {
    REQUIRE_SHIPPED_MODULES();
    const ProgramRun run = runMatch({"--matches", "4", "--jobs", "2", "--seconds", "20"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = lines(run.out);
    // Four match lines, the count at index 4, the two teams at 5 and 6, the own goals at 8 and the
    // clock at 9. A new summary line shifts these indices.
    ASSERT_EQ(out.size(), 10u) << run.out;
    // Two jobs may finish matches out of turn, yet the lines must come out in match order.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i].rfind("match " + std::to_string(i + 1) + ": ", 0), 0u) << out[i];
    EXPECT_EQ(out[4], "4 matches played");
    std::smatch one, two;
    const std::regex side(
        "team (1|2) \\((ZORVIK1|ZORVIK2)\\): (\\d+) wins?, (\\d+) draws?, "
        "(\\d+) loss(es)?, \\d+\\.\\d\\d goals a match");
    ASSERT_TRUE(std::regex_match(out[5], one, side)) << out[5];
    ASSERT_TRUE(std::regex_match(out[6], two, side)) << out[6];
    EXPECT_EQ(one[2], "ZORVIK1");
    // Groups 3, 4 and 5 are wins, draws and losses, and each of the four matches counts in exactly
    // one of them.
    EXPECT_EQ(std::stoi(one[3]) + std::stoi(one[4]) + std::stoi(one[5]), 4);
    EXPECT_EQ(one[3], two[5]);  // team 1's wins are team 2's losses
    EXPECT_EQ(one[4], two[4]);
    EXPECT_TRUE(std::regex_match(out[8], std::regex("own goals \\d+ in all \\(team 1 \\d+, team 2 \\d+\\)")))
        << out[8];
    EXPECT_TRUE(std::regex_match(out[9], std::regex("match clock, seed \\d+"))) << out[9];
}

// The shipped modules draw from the time of day; on the match clock that is
// the seed's and the match number's, so a seed plays its matches again.
TEST(TarvoMatchTest, OneSeedPlaysTheSameMatchesAgainAndTheMatchesOfARunDiffer) {
    REQUIRE_SHIPPED_MODULES();
    // The position of the seed's value matters: it is element 6, which is overwritten further down
    // to get another seed. That needs steadyBudget to leave these arguments in front and in this
    // order.
    const std::vector<std::string> args =
        steadyBudget({"--json", "--matches", "3", "--seconds", "120", "--seed", "12345"});
    const ProgramRun first = runMatch(args);
    const ProgramRun again = runMatch(args);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, again.out);
    const auto out = lines(first.out);
    ASSERT_EQ(out.size(), 3u);
    std::vector<std::string> bodies;
    for (int i = 0; i < 3; ++i) {
        const std::string prefix =
            "{\"match\":" + std::to_string(i + 1) + ",\"clock\":\"match\",\"seed\":12345,";
        // Asserted rather than expected, because the substr after it cuts by the prefix's length
        // and would compare misplaced text if the prefix were not there.
        ASSERT_EQ(out[i].rfind(prefix, 0), 0u) << out[i];
        // The match number and seed are cut off before comparing. They differ from line to line
        // anyway, so leaving them in would make the inequalities below hold even for identical
        // matches.
        bodies.push_back(out[i].substr(prefix.size()));
    }
    EXPECT_NE(bodies[0], bodies[1]);
    EXPECT_NE(bodies[1], bodies[2]);

    // Another seed, another run.
    std::vector<std::string> other = args;
    other[6] = "54321";
    // at(0) throws when the run printed nothing, which fails the test instead of reading past the
    // end of an empty list.
    const std::string otherFirst = lines(runMatch(other).out).at(0);
    const std::string otherPrefix = "{\"match\":1,\"clock\":\"match\",\"seed\":54321,";
    ASSERT_EQ(otherFirst.rfind(otherPrefix, 0), 0u) << otherFirst;
    EXPECT_NE(otherFirst.substr(otherPrefix.size()), bodies[0]);

    // A run without a seed prints the one it drew, and that seed plays it again.
    const ProgramRun drawn = runMatch(steadyBudget({"--json", "--seconds", "120"}));
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(drawn.out, m, std::regex("\"seed\":(\\d+),"))) << drawn.out;
    const ProgramRun replayed = runMatch(steadyBudget({"--json", "--seconds", "120", "--seed", m[1]}));
    // The outputs include the seed itself, so a replay has to print the same number as well as the
    // same match.
    EXPECT_EQ(replayed.out, drawn.out);

    // The wall clock has no seed.
    const ProgramRun wall = runMatch({"--json", "--seconds", "1", "--clock", "wall"});
    // Only the beginning is compared, since play on the wall clock is not promised to repeat.
    EXPECT_EQ(wall.out.rfind("{\"match\":1,\"clock\":\"wall\",\"seed\":null,", 0), 0u) << wall.out;
}

TEST(TarvoMatchTest, JsonForSeveralMatchesKeepsStdoutToTheMatches) {
    const ProgramRun run = runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--json", "--matches",
                                     "3", "--jobs", "3", "--seconds", "30"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto out = lines(run.out);
    ASSERT_EQ(out.size(), 3u);
    // The chasers draw nothing at random: equal matches but for their number.
    for (int i = 0; i < 3; ++i) {
        const std::string prefix = "{\"match\":" + std::to_string(i + 1) + ",";
        ASSERT_EQ(out[i].rfind(prefix, 0), 0u) << out[i];
        // What remains after the prefix still holds the seed, the score and the events, so all of
        // these must be equal across the three matches.
        EXPECT_EQ(out[i].substr(prefix.size()), out[0].substr(prefix.size()));
    }
    // With --json the summary goes to stderr, which leaves stdout with exactly one line a match
    // for a program to parse.
    EXPECT_NE(run.err.find("3 matches played"), std::string::npos) << run.err;
}

TEST(TarvoMatchTest, AModuleThatCrashesForfeitsItsMatchesButNotTheRunner) {
    const ProgramRun run = runMatch({"--team1", CHASER1_PATH, "--team2", CRASHING_MODULE_PATH, "--matches",
                                     "2", "--jobs", "2", "--seconds", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The path macro is joined to its neighbours by the compiler, so it has to expand to a string
    // literal.
    const std::string reason = "team 2 forfeits: team 2 (module " CRASHING_MODULE_PATH
                               ") was killed by SIGSEGV (Segmentation fault) in ACAOROBO for "
                               "robot 1 at tick 100";
    // The match stops at the crash: tick 100 at 2000 ticks a second is the 0.050 s shown, not the
    // 1 s asked for.
    EXPECT_NE(run.out.find("match 1: 0 x 0, 0 goals, 0 fouls, 0.050 s, " + reason + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("2 matches played, 2 forfeits\n"), std::string::npos) << run.out;
    // A forfeit counts as a win for the other side even though the score stands at 0 x 0.
    EXPECT_NE(run.out.find(": 2 wins, 0 draws, 0 losses"), std::string::npos) << run.out;

    // In-process the crash takes the match process down: the match fails.
    const ProgramRun json = runMatch({"--team2", CRASHING_MODULE_PATH, "--team1", CHASER1_PATH, "--json",
                                      "--seconds", "1", "--seed", "99", "--in-process"});
    EXPECT_EQ(json.status, 1);
    // Only the start of the object is fixed; the wording of the error is left open.
    EXPECT_EQ(json.out.rfind("{\"match\":1,\"clock\":\"match\",\"seed\":99,\"failed\":true,"
                             "\"error\":\"",
                             0),
              0u)
        << json.out;
}

// The shipped modules' 300 s matches give about as many shots as a game of
// this kind should: 2.1 to 3.2 shots a goal over batches of eight at seeds
// 1..40 (the last-touch count of before gave hundreds), and no match near
// a shot every few seconds.
TEST(TarvoMatchTest, ShotsToGoalsOfTheShippedModulesArePlausible) {
    REQUIRE_SHIPPED_MODULES();
    const ProgramRun run =
        runMatch({"--seed", "1", "--seconds", "300", "--matches", "8", "--jobs", "2", "--stats", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    int64_t shots = 0, goals = 0, matches = 0;
    for (const std::string& line : lines(run.out)) {
        // Lines that do not open an object are passed over, and the emptiness check has to come
        // first because the next test reads the first character.
        if (line.empty() || line[0] != '{') continue;
        const nlohmann::json m = nlohmann::json::parse(line);
        ++matches;
        for (const auto& team : m["stats"]["teams"]) {
            shots += team["shots"].get<int64_t>();
            goals += team["goals"].get<int64_t>();
            // 60 shots in 300 s would be one every five seconds from a single team.
            EXPECT_LT(team["shots"].get<int64_t>(), 60);
            EXPECT_LE(team["touches"].get<int64_t>(), team["contacts"].get<int64_t>());
        }
    }
    // Without this count, output that held fewer match objects would still yield a ratio, drawn
    // from too few matches.
    ASSERT_EQ(matches, 8) << run.out.substr(0, 400);
    // Keeps the division below from dividing by zero.
    ASSERT_GT(goals, 0);
    const double ratio = static_cast<double>(shots) / static_cast<double>(goals);
    // The band is wider than the ratios observed, so modest changes in play pass: 48 shots for 20
    // goals give 2.4, well inside 1.5 to 6.0.
    EXPECT_GE(ratio, 1.5) << shots << " shots, " << goals << " goals";
    EXPECT_LE(ratio, 6.0) << shots << " shots, " << goals << " goals";
}

TEST(TarvoMatchTest, HelpDocumentsEveryFlag) {
    const ProgramRun run = runMatch({"--help"});
    EXPECT_EQ(run.status, 0);
    // This list is kept by hand, so a new flag is checked only once it is added here.
    for (const char* flag : {"--team1", "--team2", "--ticks", "--seconds", "--no-kickoff", "--matches",
                             "--jobs", "--json", "--help", "--seed", "--clock", "--budget-ms",
                             "--hard-limit-ms", "--require-sandbox", "--in-process"})
        EXPECT_NE(run.out.find(flag), std::string::npos) << flag;
}

}  // namespace
}  // namespace tarvo

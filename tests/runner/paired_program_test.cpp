// tarvo-match --pairs and --sprt end to end, and modules said with their
// sides: what a user types and reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace tarvo {
namespace {

#if SHIPPED_MODULES_BUILT
const std::string kZorvik1 = std::string(SHIPPED_MODULE_DIR) + "/libZORVIK1.so";
const std::string kZorvik2 = std::string(SHIPPED_MODULE_DIR) + "/libZORVIK2.so";

// A match line from its second member on: the same match under another number.
std::string afterNumber(const std::string& json) { return json.substr(json.find(',')); }

// Cuts from the comma before the member to the next comma or closing brace, so
// {"a":1,"pair":2,"leg":2} without "pair" is {"a":1,"leg":2}. The value must hold neither of those
// characters, and an object's first member is not found because no comma precedes it. A missing
// member leaves the text as it was.
std::string withoutMember(std::string json, const std::string& member) {
    const std::size_t at = json.find(",\"" + member + "\":");
    if (at == std::string::npos) return json;
    const std::size_t end = json.find_first_of(",}", at + 1);
    return json.erase(at, end - at);
}

TEST(PairedProgram, TheSequentialTestGivesOneObjectAndTheSameStopWhateverTheJobs) {
    const std::vector<std::string> args = {"--sprt",    kZorvik1, SIDES_MODULE_PATH, "--seed",      "5",
                                           "--seconds", "10",     "--json",          "--in-process"};
    auto one = args, four = args;
    one.insert(one.end(), {"--jobs", "1"});
    four.insert(four.end(), {"--jobs", "4"});
    const ProgramRun a = runMatch(one), b = runMatch(four);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    // The outputs must agree byte for byte, so nothing that varies with the number of jobs may
    // reach stdout.
    EXPECT_EQ(a.out, b.out);
    const std::vector<std::string> out = lines(a.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("\"verdict\":\"H1\""), std::string::npos) << out[0];
    EXPECT_NE(out[0].find("\"first\":\"libZORVIK1.so\""), std::string::npos) << out[0];
}

// The plain run names no modules, so equal output shows that these two are the defaults for their
// teams and that a suffix equal to the slot changes nothing.
TEST(PairedProgram, ModulesOnTheirOwnSidesPlayAsBefore) {
    const ProgramRun plain = runMatch({"--seed", "9", "--matches", "3", "--json", "--in-process"});
    const ProgramRun said = runMatch({"--seed", "9", "--matches", "3", "--json", "--in-process", "--team1",
                                      kZorvik1 + ":1", "--team2", kZorvik2 + ":2"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(said.out, plain.out);
}

TEST(PairedProgram, TheSecondLegIsTheMatchWithTheModulesOnEachOthersSides) {
    const std::string dir = testing::TempDir() + "/paired-records";
    // Records left by an earlier run could otherwise be the ones replayed below.
    std::filesystem::remove_all(dir);
    const ProgramRun pairs = runMatch(steadyBudget(
        {"--pairs", "--matches", "2", "--seed", "4", "--seconds", "20", "--json", "--record", dir}));
    ASSERT_EQ(pairs.status, 0) << pairs.err;
    const std::vector<std::string> out = lines(pairs.out);
    // With --pairs, --matches counts pairs: 2 pairs of 2 legs give 4 lines, and out[3] is the
    // second leg of pair 2.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_NE(out[3].find("\"pair\":2,\"leg\":2}"), std::string::npos) << out[3];
    // Pair 2's second leg: ZORVIK2 (a team-2 module) on team 1, ZORVIK1 on
    // team 2, on the clock of match 2.
    const ProgramRun swapped =
        runMatch(steadyBudget({"--team1", kZorvik2 + ":2", "--team2", kZorvik1 + ":1", "--matches", "2",
                               "--seed", "4", "--seconds", "20", "--json"}));
    ASSERT_EQ(swapped.status, 0) << swapped.err;
    const std::string leg2 = withoutMember(withoutMember(out[3], "pair"), "leg");
    // The same play is match 4 here but match 2 in the swapped run, hence index 1 there and the
    // cut at the first comma on both sides.
    EXPECT_EQ(afterNumber(leg2), afterNumber(lines(swapped.out)[1]));
    // Its record plays again, without modules, to the same line.
    const ProgramRun replayed = runMatch({"--replay", dir + "/match-4.tarvo", "--json"});
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    // The replay adds a "replayed" member and gives no pair or leg. The match number stays in this
    // comparison, so the replay has to report it as well.
    EXPECT_EQ(withoutMember(lines(replayed.out)[0], "replayed"), leg2);
}
#endif

// These cases stand outside the #if because they need no built module: the arguments themselves
// are refused, with status 2, so a.so, b.so and c.so need not exist.
TEST(PairedProgram, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--sprt", "a.so"},
        {"--elo0", "5"},
        {"--sprt", "a.so", "b.so", "--team1", "c.so"},
        {"--sprt", "a.so", "b.so", "--alpha", "0.7"},
        {"--sprt", "a.so", "b.so", "--elo0", "10", "--elo1", "5"},
        {"--sprt", "a.so", "b.so", "--matches", "3"},
        {"--sprt", "a.so", "b.so", "--beta", "x"},
        {"--team1", ":2"},
    };
    for (const auto& args : cases) {
        const ProgramRun r = runMatch(args);
        EXPECT_EQ(r.status, 2) << args[0] << " " << r.err;
        EXPECT_NE(r.err.find("tarvo-match: "), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace tarvo

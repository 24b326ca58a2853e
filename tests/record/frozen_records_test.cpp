// Records written by earlier versions of TARVO, kept as they were written:
// each must still read and re-play, through tarvo-match --replay, to the very
// output it gave when it was made (the .json and .txt files beside it).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/run_program.h"

namespace tarvo {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string frozen(const std::string& name) { return std::string(FROZEN_RECORDS_DIR) + "/" + name; }

// Each was made to show one side of the format: the shipped modules in the
// runner; goals and a foul; the desktop's presses (pause, continue, end) on
// the wall clock; a module that crashes and forfeits; a module that draws. The shipped modules'
// and the forfeit's were written by tarvo-match, the others by the record
// tests' writer and teams.
class FrozenRecord : public ::testing::TestWithParam<const char*> {};

TEST_P(FrozenRecord, ReplaysToTheOutputItGaveWhenItWasMade) {
    const std::string name = GetParam();
    const std::string record = frozen(name + ".tarvo");
    const ProgramRun json = runMatch({"--replay", record, "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, readFile(frozen(name + ".json")));
    const ProgramRun text = runMatch({"--replay", record});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, readFile(frozen(name + ".txt")));
}

// The shipped modules' records, re-run with the shipped modules: each was
// written for the side it played (the records say nothing of sides), and
// each agrees with its record everywhere.
TEST(FrozenShippedRecord, ReRunsWithTheShippedModulesAndAgreesEverywhere) {
    for (const char* name : {"v1-shipped", "v2-shipped"}) {
        for (const int team : {1, 2}) {
            SCOPED_TRACE(std::string(name) + " team " + std::to_string(team));
            const std::string module =
                std::string(SHIPPED_MODULES_DIR) + "/libZORVIK" + std::to_string(team) + ".so";
            const ProgramRun r = runMatch({"--replay", frozen(std::string(name) + ".tarvo"), "--rerun",
                                           std::to_string(team) + "=" + module, "--in-process", "--json"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("\"agrees\":true"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\"own_side\":" + std::to_string(team) +
                                 ",\"recorded_own_side\":" + std::to_string(team)),
                      std::string::npos)
                << r.out;
        }
    }
}

std::string testName(const ::testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Version1, FrozenRecord,
                         ::testing::Values("v1-shipped", "v1-goals-fouls", "v1-presses", "v1-forfeit"),
                         testName);
// The same four in version 2, and one cut inside a chunk (its writer died):
// it re-plays to its last whole chunk and says so.
INSTANTIATE_TEST_SUITE_P(Version2, FrozenRecord,
                         ::testing::Values("v2-shipped", "v2-goals-fouls", "v2-presses", "v2-forfeit",
                                           "v2-incomplete"),
                         testName);
// Version 3 seals the drawings: the example module that draws, in the runner.
INSTANTIATE_TEST_SUITE_P(Version3, FrozenRecord, ::testing::Values("v3-drawings"), testName);

}  // namespace
}  // namespace tarvo

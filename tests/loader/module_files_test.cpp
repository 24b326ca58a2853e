// The module files a run plays: named without a folder, a module is the file
// in the current folder, in a module host as in the runner's own process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"

namespace tarvo {
namespace {

TEST(ModuleFiles, ANameWithoutAFolderIsTheFileInTheCurrentFolderIsolatedAndInProcess) {
    const std::filesystem::path chaser1(CHASER1_PATH), chaser2(CHASER2_PATH);
    RunHooks inModules;
    const std::string folder = chaser1.parent_path();
    inModules.beforeExec = [&folder] {
        if (chdir(folder.c_str()) != 0) _exit(126);
    };
    const std::vector<std::string> bare = {
        "--team1", chaser1.filename(), "--team2", chaser2.filename(), "--seconds", "20", "--seed", "3",
        "--json"};
    const ProgramRun named = runMatch(steadyBudget(
        {"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "20", "--seed", "3", "--json"}));
    ASSERT_EQ(named.status, 0) << named.err;
    for (const bool inProcess : {false, true}) {
        SCOPED_TRACE(inProcess ? "in-process" : "isolated");
        std::vector<std::string> args = inProcess ? bare : steadyBudget(bare);
        if (inProcess) args.push_back("--in-process");
        const ProgramRun run = runMatch(args, inModules);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, named.out);
    }
}

}  // namespace
}  // namespace tarvo

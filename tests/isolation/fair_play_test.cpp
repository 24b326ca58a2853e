// Fair play between the two hosts of a match, tried with modules written to
// hurt: one team's timing never costs the other, a match's wall time is
// bounded, and the sandbox's rules hold from the first answer on.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isolation/host_page.h"
#include "isolation/isolated_team.h"
#include "isolation/library_folders.h"
#include "isolation/seccomp_policy.h"
#include "runner/match_play.h"
#include "tests/match/run_program.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string hostile(const std::string& name) {
    return std::string(HOSTILE_MODULES_DIR) + "/libhostile_" + name + ".so";
}

json onlyResult(const ProgramRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> all = lines(run.out);
    EXPECT_EQ(all.size(), 1u) << run.out;
    return all.empty() ? json::object() : json::parse(all[0], nullptr, false);
}

TEST(SeccompPolicyTest, EveryCallADecisionMayMakeTheLoadingFilterAllowsToo) {
    EXPECT_EQ(host::callsNotCovered(host::decisionRules(), host::loadingRules()),
              std::vector<std::string>{});
    // The check itself: a decision row the loading table lacks, or allows
    // only for other arguments, is named.
    std::vector<host::CallRule> decision = host::decisionRules();
    decision.push_back({SCMP_SYS(socket), {}, host::Verdict::Allow, "planted"});
    decision.push_back({SCMP_SYS(openat), {}, host::Verdict::Allow, "planted: any flags"});
    EXPECT_EQ(host::callsNotCovered(decision, host::loadingRules()),
              (std::vector<std::string>{"socket", "openat"}));
    for (const auto* rules : {&host::decisionRules(), &host::loadingRules()})
        for (const host::CallRule& r : *rules) EXPECT_STRNE(r.why, "") << r.call;
}

TEST(FairTimingTest, OneTeamsSlownessOrHangCostsTheOtherNothing) {
    // Team 1 is read first. Its lateness used to make team 2 (answering at
    // once) late too, and its hang cost team 2 an overrun.
    {
        const json r = onlyResult(runMatch({"--team1", hostile("slow"), "--seconds", "1",
                                            "--budget-ms", "10", "--json"}));
        ASSERT_TRUE(r["overruns"].is_array()) << r.dump();
        EXPECT_GE(r["overruns"][0].get<int>(), 20) << r.dump();
        EXPECT_EQ(r["overruns"][1].get<int>(), 0) << r.dump();
    }
    {
        const json r = onlyResult(runMatch({"--team1", hostile("endless_loop"), "--seconds",
                                            "1", "--hard-limit-ms", "300", "--json"}));
        EXPECT_EQ(r["forfeit"].value("team", 0), 1) << r.dump();
        EXPECT_EQ(r["overruns"][1].get<int>(), 0) << r.dump();
    }
}

TEST(FairTimingTest, OfTwoTeamsFailingInOneTickTheOneThatFailedFirstForfeits) {
    // At tick 100 team 1 hangs and team 2 crashes at once. Team 1 is
    // awaited first, but team 2's host was dead long before team 1's hard
    // limit ran out.
    const json r = onlyResult(runMatch({"--team1", hostile("endless_loop"), "--team2",
                                        hostile("crash_in_acaorobo"), "--seconds", "1",
                                        "--hard-limit-ms", "300", "--json"}));
    ASSERT_TRUE(r.contains("forfeit")) << r.dump();
    EXPECT_EQ(r["forfeit"].value("team", 0), 2) << r.dump();
    EXPECT_EQ(r["forfeit"].value("tick", 0), 100) << r.dump();
    EXPECT_NE(r["forfeit"].value("reason", "").find("SIGSEGV"), std::string::npos) << r.dump();
}

// Plays `module` as team 1 against the plain chaser under `settings`.
MatchResult playAgainstChaser(const std::string& module, const IsolationSettings& settings,
                              int64_t ticks) {
    IsolatedTeam one(1, module, settings);
    IsolatedTeam two(2, CHASER2_PATH, settings);
    one.watchAlongside(two);
    return playMatch({&one, &two}, ticks, true, {});
}

TEST(FairTimingTest, AMatchsOverrunsAndWallTimeAreBounded) {
    struct Case {
        const char* module;
        int64_t budgetMs, overrunPercent, overrunMinCalls, wallFactor, wallGraceMs;
        int64_t tick;
        const char* reason;
    };
    const Case cases[] = {
        // 30 ms of processor time a cycle against a 10 ms budget: late from
        // the first decision; the fifth call passes half of the calls.
        {"slow", 10, 50, 5, 0, 0, 400, "overran its budget of 10 ms in 4 of its 5 calls"},
        // 200 ms of sleep a cycle: never late, but four times the match's pace.
        {"sleeps", 50, 100, 0, 2, 250, 300, "of wall time in its calls for 150 ms of match time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        IsolationSettings settings;
        settings.budgetMs = c.budgetMs;
        settings.hardLimitMs = 5000;
        settings.overrunPercent = c.overrunPercent;
        settings.overrunMinCalls = c.overrunMinCalls;
        settings.wallFactor = c.wallFactor;
        settings.wallGraceMs = c.wallGraceMs;
        const MatchResult r = playAgainstChaser(hostile(c.module), settings, 4000);
        ASSERT_TRUE(r.forfeit.has_value());
        EXPECT_EQ(r.forfeit->team, 1);
        EXPECT_EQ(r.forfeit->tick, c.tick);
        EXPECT_NE(r.forfeit->reason.find(c.reason), std::string::npos) << r.forfeit->reason;
    }
}

TEST(SandboxGapTest, AConstructorThatSaysReadyItselfNeverServesTheMatch) {
    // The page layout the module writes by hand.
    static_assert(offsetof(host::Page, request) == 0 && offsetof(host::Page, answer) == 4);
    static_assert(offsetof(host::Page, simulatorSleeping) == 12 && offsetof(host::Page, op) == 16);
    static_assert(offsetof(host::Page, placements) == 118 && offsetof(host::Page, answers) == 136);
    static_assert(offsetof(host::Page, state) == 156 && offsetof(host::Page, phase) == 160);
    const ProgramRun run = runMatch({"--team1", hostile("fake_host"), "--seconds", "1",
                                     "--hard-limit-ms", "200", "--json"});
    const json r = onlyResult(run);
    ASSERT_TRUE(r.contains("forfeit")) << r.dump();
    EXPECT_EQ(r["forfeit"].value("team", 0), 1);
    EXPECT_EQ(r["forfeit"].value("tick", -1), 0);
    EXPECT_NE(r["forfeit"].value("reason", "").find(
                  "said it was ready before its module had finished loading"),
              std::string::npos)
        << r.dump();
    EXPECT_EQ(run.err.find("fake host serving"), std::string::npos) << run.err;
}

TEST(SandboxGapTest, ADecisionLearnsNothingOfAPathsFile) {
    const ProgramRun run = runMatch({"--team1", hostile("probes_paths"), "--seconds", "0.2",
                                     "--json"});
    const json r = onlyResult(run);
    EXPECT_FALSE(r.contains("forfeit")) << r.dump();  // refused, not punished
    const std::string prefix = "team 1 (libhostile_probes_paths.so): ";
    EXPECT_NE(run.err.find(prefix + "stat /etc/passwd: Permission denied\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(prefix + "stat /root: Permission denied\n"), std::string::npos)
        << run.err;
}

TEST(SandboxGapTest, AModuleInALibraryFolderIsToldApart) {
    const fs::path dir = fs::temp_directory_path() / ("tarvo_libs_" + std::to_string(getpid()));
    fs::create_directories(dir / "lib" / "deeper");
    fs::create_directories(dir / "library");
    for (const char* file : {"lib/a.so", "lib/deeper/b.so", "library/c.so"})
        std::ofstream((dir / file).string()) << "x";
    fs::create_symlink(dir / "lib" / "a.so", dir / "link.so");
    const std::vector<std::string> folders = {(dir / "lib").string()};
    const struct {
        const char* file;
        bool inside;
    } cases[] = {{"lib/a.so", true}, {"lib/deeper/b.so", true}, {"link.so", true},
                 {"library/c.so", false}, {"missing.so", false}};
    for (const auto& c : cases)
        EXPECT_EQ(inLibraryFolder((dir / c.file).string(), folders), c.inside) << c.file;
    fs::remove_all(dir);
    EXPECT_FALSE(systemLibraryFolders().empty());
}

}  // namespace
}  // namespace tarvo

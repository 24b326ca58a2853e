// Fair play between the two hosts of a match, tried with modules written to
// hurt: one team's timing never costs the other, a match's wall time is
// bounded, and the sandbox's rules hold from the first answer on.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isolation/host_page.h"
#include "isolation/isolated_team.h"
#include "isolation/library_folders.h"
#include "isolation/machine_share.h"
#include "isolation/seccomp_policy.h"
#include "runner/match_play.h"
#include "simulation/world.h"
#include "tests/isolation/paired_decision.h"
#include "tests/support/run_program.h"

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
    EXPECT_EQ(host::callsNotCovered(host::decisionRules(), host::loadingRules()), std::vector<std::string>{});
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
    // once) late too, and its hang cost team 2 an overrun. Lateness is
    // processor time: the wall-time limits stand far off, so that a busy
    // machine, slow to come round to the host, forfeits nobody.
    {
        const json r = onlyResult(runMatch({"--team1", hostile("slow"), "--seconds", "1", "--budget-ms", "10",
                                            "--hard-limit-ms", "60000", "--wall-limit", "0", "--json"}));
        ASSERT_TRUE(r["overruns"].is_array()) << r.dump();
        EXPECT_GE(r["overruns"][0].get<int>(), 20) << r.dump();
        EXPECT_EQ(r["overruns"][1].get<int>(), 0) << r.dump();
    }
    {
        // The hang is ended by the hard limit, long enough that team 2's
        // host answers within it however busy the machine.
        const json r = onlyResult(runMatch(
            {"--team1", hostile("endless_loop"), "--seconds", "1", "--hard-limit-ms", "3000", "--json"}));
        EXPECT_EQ(r["forfeit"].value("team", 0), 1) << r.dump();
        EXPECT_EQ(r["overruns"][1].get<int>(), 0) << r.dump();
    }
}

TEST(FairTimingTest, OfTwoTeamsFailingInOneTickTheOneThatFailedFirstForfeits) {
    // At tick 100 team 1 hangs and team 2 crashes at once. Team 1 is
    // awaited first, but team 2's host was dead long before team 1's hard
    // limit ran out.
    const json r =
        onlyResult(runMatch({"--team1", hostile("endless_loop"), "--team2", hostile("crash_in_acaorobo"),
                             "--seconds", "1", "--hard-limit-ms", "300", "--json"}));
    ASSERT_TRUE(r.contains("forfeit")) << r.dump();
    EXPECT_EQ(r["forfeit"].value("team", 0), 2) << r.dump();
    EXPECT_EQ(r["forfeit"].value("tick", 0), 100) << r.dump();
    EXPECT_NE(r["forfeit"].value("reason", "").find("SIGSEGV"), std::string::npos) << r.dump();
}

TEST(FairTimingTest, TwoRestartableTeamsStayPairedAfterEitherPlaysInAFreshHost) {
    // As above, in the desktop's teams: after each team's restart, team 2's
    // crash is still seen while team 1's hang is waited for. A fresh host
    // that lost the pairing made team 1, waited for first, forfeit.
    IsolationSettings settings;
    settings.hardLimitMs = 300;
    RestartableTeam one(1, hostile("endless_loop"), settings);
    RestartableTeam two(2, hostile("crash_in_acaorobo"), settings);
    one.watchAlongside(two);
    for (RestartableTeam* fresh : {&one, &two}) {
        fresh->restart();
        const MatchResult r = playMatch({&one, &two}, 2000, true, {});
        ASSERT_TRUE(r.forfeit.has_value());
        EXPECT_EQ(r.forfeit->team, 2) << r.forfeit->reason;
        EXPECT_NE(r.forfeit->reason.find("SIGSEGV"), std::string::npos) << r.forfeit->reason;
        // Both failed: the next match plays both in fresh hosts.
        one.newMatch();
        two.newMatch();
    }
}

// Plays `module` as team 1 against the plain chaser under `settings`.
MatchResult playAgainstChaser(const std::string& module, const IsolationSettings& settings, int64_t ticks) {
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
        // (On a loaded machine its calls may take longer still: by tick 300 at the latest.)
        {"sleeps", 50, 100, 0, 2, 250, 300, "of wall time in its calls for "},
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
        if (c.wallFactor > 0) {
            EXPECT_LE(r.forfeit->tick, c.tick);
            EXPECT_GE(r.forfeit->tick, c.tick - 100);
        } else {
            EXPECT_EQ(r.forfeit->tick, c.tick);
        }
        EXPECT_NE(r.forfeit->reason.find(c.reason), std::string::npos) << r.forfeit->reason;
    }
}

TEST(SandboxGapTest, AConstructorThatSaysReadyItselfNeverServesTheMatch) {
    // The page layout the module writes by hand.
    static_assert(offsetof(host::Page, request) == 0 && offsetof(host::Page, answer) == 4);
    static_assert(offsetof(host::Page, simulatorSleeping) == 12 && offsetof(host::Page, op) == 16);
    static_assert(offsetof(host::Page, placements) == 118 && offsetof(host::Page, answers) == 136);
    static_assert(offsetof(host::Page, state) == 156 && offsetof(host::Page, phase) == 160);
    const ProgramRun run =
        runMatch({"--team1", hostile("fake_host"), "--seconds", "1", "--hard-limit-ms", "1000", "--json"});
    const json r = onlyResult(run);
    ASSERT_TRUE(r.contains("forfeit")) << r.dump();
    EXPECT_EQ(r["forfeit"].value("team", 0), 1);
    EXPECT_EQ(r["forfeit"].value("tick", -1), 0);
    EXPECT_NE(
        r["forfeit"].value("reason", "").find("said it was ready before its module had finished loading"),
        std::string::npos)
        << r.dump();
    EXPECT_EQ(run.err.find("fake host serving"), std::string::npos) << run.err;
}

TEST(SandboxGapTest, ADecisionLearnsNothingOfAPathsFile) {
    const ProgramRun run = runMatch({"--team1", hostile("probes_paths"), "--seconds", "0.2", "--json"});
    const json r = onlyResult(run);
    EXPECT_FALSE(r.contains("forfeit")) << r.dump();  // refused, not punished
    const std::string prefix = "team 1 (libhostile_probes_paths.so): ";
    EXPECT_NE(run.err.find(prefix + "stat /etc/passwd: Permission denied\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(prefix + "stat /root: Permission denied\n"), std::string::npos) << run.err;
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
    } cases[] = {{"lib/a.so", true},
                 {"lib/deeper/b.so", true},
                 {"link.so", true},
                 {"library/c.so", false},
                 {"missing.so", false}};
    for (const auto& c : cases)
        EXPECT_EQ(inLibraryFolder((dir / c.file).string(), folders), c.inside) << c.file;
    fs::remove_all(dir);
    EXPECT_FALSE(systemLibraryFolders().empty());
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Two processors this test may use, or fewer.
std::vector<int> twoProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    return cpus;
}

void pinTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

TEST(MachineShareTest, TheDefaultJobsCountTheProcessorsThisProcessMayUse) {
    // On one allowed processor, whatever the machine has.
    const pid_t child = fork();
    if (child == 0) {
        pinTo({twoProcessors().at(0)});
        _exit(usableProcessors() == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const struct {
        const char* cpuMax;
        int64_t processors;
    } quotas[] = {{"max 100000", 0}, {"100000 100000", 1}, {"150000 100000", 2}, {"50000 100000", 1},
                  {"", 0},           {"garbage", 0}};
    for (const auto& q : quotas) EXPECT_EQ(quotaProcessors(q.cpuMax), q.processors) << q.cpuMax;
}

TEST(MachineShareTest, HostsSpinOnlyWithAProcessorForEachBesideItsSimulator) {
    // running counts every task running machine-wide, the reader among them.
    const struct {
        int64_t jobs, usable, online, running;
        bool spin;
    } cases[] = {
        {1, 1, 1, 1, false},     // taskset -c N: the simulator has the only processor
        {1, 1, 15, 1, false},    // one allowed of fifteen, quiet
        {1, 2, 2, 1, false},     // two: one host would have none
        {1, 3, 3, 1, true},      // three, quiet: the simulator and both hosts
        {1, 3, 3, 2, false},     // three, one taken by another program
        {1, 3, 15, 13, true},    // the others fill the twelve this process may not use
        {1, 3, 15, 14, false},   // ... and one of its three
        {2, 6, 6, 1, true},      // two matches, six processors
        {2, 5, 5, 1, false},     // two matches, five
        {5, 15, 15, 1, true},    // five matches fill a quiet fifteen
        {5, 15, 15, 46, false},  // every processor busy
        {1, 3, 3, -1, true},     // the load unknown: the processors alone
        {1, 2, 2, -1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hostsMaySpin(c.jobs, MachineLoad{c.usable, c.online, c.running}), c.spin)
            << c.jobs << " jobs, " << c.usable << " usable of " << c.online << ", " << c.running
            << " running";
    }
    EXPECT_FALSE(hostsCouldSpin(1, 2));
    EXPECT_TRUE(hostsCouldSpin(1, 3));
    EXPECT_FALSE(hostsCouldSpin(4, 11));
}

TEST(MachineShareTest, SpinningIsJudgedAgainAsTheMatchGoes) {
    constexpr int64_t ms = 1'000'000, window = SpinJudge::kWindowNs;
    const int64_t crowded = window / SpinJudge::kCrowdedShareInverse + 1;
    // Never on processors that cannot hold the spinning hosts.
    SpinJudge never(false, true, 0);
    EXPECT_FALSE(never.spinning(0));
    EXPECT_FALSE(never.spinning(3600'000 * ms));

    // Started quiet: spins until a window finds the processors taken, then
    // sleeps for a while and tries again, twice as long each time it finds
    // them taken again at once, up to the longest back-off.
    SpinJudge judge(true, true, 0);
    EXPECT_TRUE(judge.spinning(0));
    judge.windowEnded(window, window, crowded - 1);  // a tenth: not yet crowded
    EXPECT_TRUE(judge.spinning(window));
    int64_t now = 2 * window;
    judge.windowEnded(now, window, crowded);
    EXPECT_FALSE(judge.spinning(now));
    int64_t expected = SpinJudge::kFirstBackOffNs;
    for (int again = 0; again < 6; ++again) {
        EXPECT_FALSE(judge.spinning(now + expected - 1));
        now += expected;
        EXPECT_TRUE(judge.spinning(now));
        judge.windowEnded(now + window, window, crowded);
        now += window;
        EXPECT_FALSE(judge.spinning(now));
        expected = std::min(expected * 2, SpinJudge::kLongestBackOffNs);
    }
    // A quiet stretch longer than the last back-off: the first again.
    now += expected;
    EXPECT_TRUE(judge.spinning(now));
    now += 5 * SpinJudge::kLongestBackOffNs;
    judge.windowEnded(now, window, crowded);
    EXPECT_FALSE(judge.spinning(now + SpinJudge::kFirstBackOffNs - 1));
    EXPECT_TRUE(judge.spinning(now + SpinJudge::kFirstBackOffNs));

    // Started busy: sleeps first, then tries.
    SpinJudge busy(true, false, 0);
    EXPECT_FALSE(busy.spinning(SpinJudge::kFirstBackOffNs - 1));
    EXPECT_TRUE(busy.spinning(SpinJudge::kFirstBackOffNs));
}

TEST(MachineShareTest, MatchesAtOnceEachClaimAProcessorOfTheirOwn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int count = CPU_COUNT(&allowed);
    // A folder of this test's own, so that no other program's match holds one.
    const std::string folder =
        (std::filesystem::temp_directory_path() / ("tarvo_claims_" + std::to_string(getpid()))).string();
    std::vector<std::unique_ptr<ProcessorClaim>> claims;
    std::set<int> held;
    for (int i = 0; i < count; ++i) {
        auto claim = std::make_unique<ProcessorClaim>(folder);
        const int cpu = claim->processor();
        ASSERT_TRUE(CPU_ISSET(cpu, &allowed)) << cpu;
        EXPECT_TRUE(claim->held());
        EXPECT_TRUE(held.insert(cpu).second) << "processor " << cpu << " held twice";
        claims.push_back(std::move(claim));
    }
    EXPECT_EQ(static_cast<int>(held.size()), count);
    // With every one held, one more is chosen all the same; one let go is
    // the next one's.
    ProcessorClaim extra(folder);
    EXPECT_TRUE(CPU_ISSET(extra.processor(), &allowed));
    EXPECT_FALSE(extra.held());
    const int freed = claims.back()->processor();
    claims.pop_back();
    ProcessorClaim next(folder);
    EXPECT_EQ(next.processor(), freed);
    EXPECT_TRUE(next.held());
    claims.clear();
    std::filesystem::remove_all(folder);
}

TEST(MachineShareTest, TheHostsOfTheMatchesAtOnceFitInMemory) {
    const int64_t gib = int64_t{1} << 30;
    const struct {
        int64_t memory, jobs, mb;
    } cases[] = {
        {64 * gib, 8, 1024}, {8 * gib, 8, 384}, {16 * gib, 6, 1024}, {1 * gib, 16, 256}, {0, 4, 1024}};
    for (const auto& c : cases)
        EXPECT_EQ(hostAddressSpaceMb(c.memory, c.jobs), c.mb) << c.memory << " bytes, " << c.jobs;
    EXPECT_GT(usableMemoryBytes(), 0);
}

// Runs tarvo-match on `cpus` only, with `hogs` processes keeping them busy.
ProgramRun runOn(const std::vector<int>& cpus, int hogs, const std::vector<std::string>& args) {
    std::vector<pid_t> busy;
    for (int i = 0; i < hogs; ++i) {
        const pid_t hog = fork();
        if (hog == 0) {
            pinTo(cpus);
            for (;;) asm volatile("" ::: "memory");
        }
        busy.push_back(hog);
    }
    RunHooks hooks;
    hooks.beforeExec = [&cpus] { pinTo(cpus); };
    const ProgramRun run = runMatch(args, hooks);
    for (const pid_t hog : busy) {
        kill(hog, SIGKILL);
        waitpid(hog, nullptr, 0);
    }
    return run;
}

TEST(MachineShareTest, ASeedGivesTheSameMatchesQuietOrWithEveryProcessorBusy) {
    const std::vector<int> cpus = twoProcessors();
    if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
    const std::vector<std::vector<std::string>> batches = {
        {"--matches", "4", "--seconds", "20", "--seed", "2026", "--json"},
        // 6 ms of processor time on every decision, against 10 ms.
        {"--team1", hostile("most_of_budget"), "--budget-ms", "10", "--matches", "4", "--seconds", "5",
         "--seed", "7", "--json"},
    };
    for (const auto& args : batches) {
        SCOPED_TRACE(args[1]);
        const ProgramRun quiet = runOn(cpus, 0, args);
        const ProgramRun busy = runOn(cpus, 4, args);
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        ASSERT_EQ(busy.status, 0) << busy.err;
        // The same lines; on a machine this busy a match silent for long
        // may let a later one be written first (each line names its match).
        std::vector<std::string> quietLines = lines(quiet.out), busyLines = lines(busy.out);
        std::sort(quietLines.begin(), quietLines.end());
        std::sort(busyLines.begin(), busyLines.end());
        EXPECT_EQ(quietLines.size(), 4u);
        EXPECT_EQ(quietLines, busyLines);
        EXPECT_EQ(quiet.out.find("\"forfeit\""), std::string::npos) << quiet.out;
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(SandboxGapTest, AModuleGivenFromASystemLibraryFolderIsWarnedAbout) {
    // /usr/local/lib is one of the loader's folders on Debian.
    const fs::path dir = fs::path("/usr/local/lib") / ("tarvo-test-" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string module = (dir / "libshared.so").string();
    if (!ec) fs::copy_file(CHASER1_PATH, module, fs::copy_options::overwrite_existing, ec);
    if (ec || !inLibraryFolder(module, systemLibraryFolders())) {
        fs::remove_all(dir, ec);
        GTEST_SKIP() << "/usr/local/lib is not a writable library folder here";
    }
    const ProgramRun run = runMatch({"--team1", module, "--seconds", "0.1", "--json"});
    fs::remove_all(dir, ec);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("tarvo-match: team 1's module " + module +
                           " is in a system library folder, where the other team's module can "
                           "read it while it loads; keep modules elsewhere\n"),
              std::string::npos)
        << run.err;
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Each process's parent, from /proc.
// A file of /proc read whole; empty when the process has gone meanwhile.
std::string procText(const fs::path& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

std::vector<std::pair<pid_t, pid_t>> processesAndParents() {
    std::vector<std::pair<pid_t, pid_t>> all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = procText(entry.path() / "stat");
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = -1;
        rest >> state >> parent;
        all.emplace_back(std::stoi(name), parent);
    }
    return all;
}

// Every process beneath this test's children.
std::vector<pid_t> processesOfThisTest() {
    const auto all = processesAndParents();
    std::vector<pid_t> tree = {getpid()};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : all)
            if (parent == tree[i]) tree.push_back(pid);
    tree.erase(tree.begin());
    return tree;
}

// The module hosts this process runs now (not what earlier tests left behind).
std::vector<pid_t> hostsOfThisTest() {
    std::vector<pid_t> hosts;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = procText(entry.path() / "stat");
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = -1;
        rest >> state >> parent;
        if (parent == getpid() && state != "Z" && text.compare(open + 1, 14, "tarvo-module-h") == 0)
            hosts.push_back(std::stoi(name));
    }
    return hosts;
}

TEST(MachineShareTest, SleepingHostsKeepToTheSimulatorsOneProcessorSpinningOnesDoNot) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor: nothing to keep to";
    const auto affinity = [](pid_t pid) {
        cpu_set_t set;
        CPU_ZERO(&set);
        EXPECT_EQ(sched_getaffinity(pid, sizeof set, &set), 0) << pid;
        return set;
    };
    for (const MatchShare::Mode mode : {MatchShare::Mode::Never, MatchShare::Mode::Always}) {
        const bool spins = mode == MatchShare::Mode::Always;
        SCOPED_TRACE(spins ? "spinning" : "sleeping");
        IsolationSettings settings;
        settings.spin = mode;
        {
            IsolatedTeam one(1, CHASER1_PATH, settings);
            IsolatedTeam two(2, CHASER2_PATH, settings);
            test::decideAlongside(one, two);
            EXPECT_EQ(one.hostSpins(), spins);
            EXPECT_EQ(two.hostSpins(), spins);
            const cpu_set_t simulator = affinity(0);
            EXPECT_EQ(CPU_COUNT(&simulator), spins ? CPU_COUNT(&all) : 1);
            const std::vector<pid_t> hosts = hostsOfThisTest();
            ASSERT_EQ(hosts.size(), 2u);
            for (const pid_t host : hosts) {
                const cpu_set_t h = affinity(host);
                EXPECT_TRUE(CPU_EQUAL(&h, &simulator)) << "host " << host;
            }
        }
        // The match over, this thread runs where it ran before.
        const cpu_set_t after = affinity(0);
        EXPECT_TRUE(CPU_EQUAL(&after, &all));
    }
}

TEST(FairTimingTest, AStallOfTheWholeMachineChargesNobody) {
    // Every process of the run is stopped for more than twice the hard limit,
    // then let go at once: whoever runs first, no host is blamed for time it
    // could not run, and the match is the one an unstalled run plays. The
    // match is long enough (half a second or more of wall time) for the
    // freezer to find all its processes while it plays.
    const std::vector<std::string> args = {"--seconds",       "3000", "--seed", "31", "--json",
                                           "--hard-limit-ms", "800"};
    const ProgramRun plain = runMatch(args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (int stall = 0; stall < 2; ++stall) {
        SCOPED_TRACE(stall);
        // On a loaded machine the freezer may wake only after the match is
        // over: such a try proves nothing, so it is made again.
        std::atomic<std::size_t> stopped{0};
        ProgramRun run;
        for (int attempt = 0; attempt < 3 && stopped.load() < 6; ++attempt) {
            std::atomic<bool> over{false};
            std::thread freezer([&] {
                // Once the match plays (the runner, the two template hosts,
                // its match process, two hosts), and then a little later in
                // the second round.
                std::vector<pid_t> tree;
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while ((tree = processesOfThisTest()).size() < 6 && !over &&
                       std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(100 * stall));
                tree = processesOfThisTest();
                stopped = tree.size();
                for (const pid_t p : tree) kill(p, SIGSTOP);
                std::this_thread::sleep_for(std::chrono::milliseconds(2000));
                for (const pid_t p : tree) kill(p, SIGCONT);
            });
            run = runMatch(args);
            over = true;
            freezer.join();
        }
        EXPECT_GE(stopped.load(), 6u) << "the run ended before the stall";  // runner, templates, match, hosts
        EXPECT_EQ(run.out, plain.out) << run.err;
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(FairTimingTest, TheOverrunLimitComesFromTheCommandLine) {
    // Late on every decision (30 ms against 25): once it has made 100
    // calls, far past half, long before its processor time runs out. The
    // wall-time limits stand far off: a busy machine forfeits nobody.
    const json r = onlyResult(
        runMatch({"--team2", hostile("slow"), "--seconds", "6", "--budget-ms", "25", "--overrun-limit", "50",
                  "--seed", "5", "--hard-limit-ms", "60000", "--wall-limit", "0", "--json"}));
    ASSERT_TRUE(r.contains("forfeit")) << r.dump();
    EXPECT_EQ(r["forfeit"].value("team", 0), 2);
    EXPECT_EQ(r["forfeit"].value("tick", 0), 9900);  // the kick-off and 99 decisions
    EXPECT_NE(r["forfeit"].value("reason", "").find("25 ms in 99 of its 100 calls (the limit is 50 %)"),
              std::string::npos)
        << r.dump();

    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--wall-limit", "1001"}, "--wall-limit needs"},
        {{"--overrun-limit", "0"}, "--overrun-limit needs"},
        {{"--in-process", "--wall-limit", "3"}, "--in-process binds the modules"},
    };
    for (const auto& c : refused) {
        const ProgramRun run = runMatch(c.args);
        EXPECT_EQ(run.status, 2) << c.error;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// The processor time of this process's reaped children so far, ns.
int64_t childrenCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * int64_t{1'000'000'000} +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * int64_t{1000};
}

TEST(SandboxGapTest, AModulesOwnFilterCannotMakeItsHostSpinBetweenCalls) {
    // The filter reaches the loading thread only, which ends: between calls
    // the host still sleeps. Paced as the desktop paces a match, with long
    // pauses between calls, a spinning host would burn them all.
    IsolationSettings settings;
    settings.spin = MatchShare::Mode::Never;
    const int64_t before = childrenCpuNs();
    {
        IsolatedTeam team(1, hostile("tampers_waiting"), settings);
        ASSERT_TRUE(team.awaitReady()) << team.failure();
        World world = makeInitialWorld();
        TeamAnswers answers;
        for (int cycle = 1; cycle <= 5; ++cycle) {
            world.ticks = 100 * cycle;
            team.decide(world, Decision{}, answers);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(team.failed()) << team.failure();
    }
    EXPECT_LT(childrenCpuNs() - before, 200'000'000);  // far from the 500 ms of pauses
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(FairTimingTest, TheProcessorTimeAHostMayUseGrowsWithTheCallsItIsAsked) {
    // A rival that forces a restart on every tick makes an honest team place
    // its robots over and over: 2000 placements at 1.6 ms each pass the 2 s
    // a match starts with, but each stays within its 2 ms budget.
    IsolationSettings settings;
    settings.budgetMs = 2;
    settings.hardLimitMs = 5000;
    settings.wallFactor = 0;
    IsolatedTeam team(1, hostile("costly_placements"), settings);
    ASSERT_TRUE(team.awaitReady()) << team.failure();
    World world = makeInitialWorld();
    for (int restart = 1; restart <= 2000 && !team.failed(); ++restart) {
        world.ticks = restart;
        TeamPlacements robots{};
        team.place(world, PLACE_KICKOFF, robots);
    }
    EXPECT_FALSE(team.failed()) << team.failure();
    // A call that comes out a little late on a loaded machine (a placement's
    // processor time grows with cache contention) is an overrun, not the
    // fault here: the team must not run out of its whole allowance.
    EXPECT_LT(team.overruns(), 100);
}

}  // namespace
}  // namespace tarvo

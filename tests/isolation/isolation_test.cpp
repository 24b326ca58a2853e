// Modules in processes of their own, tried as a tournament organiser would:
// hostile modules, signals, a closed pipe, too few descriptors, and the
// same match isolated and in-process.
#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isolation/host_page.h"
#include "isolation/isolated_team.h"
#include "loader/module_loader.h"
#include "simulation/contract_team.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "simulation/world_hash.h"
#include "tests/support/run_program.h"
#include "runner/referee_log.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string hostile(const std::string& name) {
    return std::string(HOSTILE_MODULES_DIR) + "/libhostile_" + name + ".so";
}

struct RunControl : RunHooks {
    rlim_t descriptorLimit = 0;  // 0: as inherited
    bool noSeccomp = false;      // the runner starts where the kernel refuses new filters
    bool noLandlock = false;     // ... or where the kernel has no Landlock
};

using tarvo::runMatch;

// Runs tarvo-match under the limits and kernel of control.
ProgramRun runMatch(const std::vector<std::string>& args, const RunControl& control) {
    RunHooks hooks = control;
    hooks.beforeExec = [&control] {
        if (control.noSeccomp) {
            // As in a container without seccomp: a filter of our own makes
            // every later attempt to install one fail.
            scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(seccomp), 0);
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(prctl), 1,
                             SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
            if (seccomp_load(ctx) != 0) _exit(126);
        }
        if (control.noLandlock) {
            scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(landlock_create_ruleset), 0);
            if (seccomp_load(ctx) != 0) _exit(126);
        }
        if (control.descriptorLimit != 0) {
            const rlimit r{control.descriptorLimit, control.descriptorLimit};
            setrlimit(RLIMIT_NOFILE, &r);
        }
    };
    return runMatch(args, hooks);
}

// Each line of stdout as a JSON object; a line that does not parse fails the test.
std::vector<json> jsonLines(const std::string& out) {
    std::vector<json> objects;
    for (const std::string& line : lines(out)) {
        json j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
        EXPECT_TRUE(j.is_object()) << line;
        objects.push_back(std::move(j));
    }
    return objects;
}

// This test process adopts whatever a run leaves behind, so that a leftover
// is told apart from the processes of tests running beside it.
const bool kAdoptsOrphans = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

// The parent of process `pid`, or -1.
pid_t parentOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    rest >> state >> parent;
    return parent;
}

// Processes of this test whose command line mentions `marker` (a module
// file name): none may outlive the run that started them. Gives stragglers a
// moment to go.
std::vector<std::string> processesMentioning(const std::string& marker) {
    EXPECT_TRUE(kAdoptsOrphans);
    std::vector<std::string> found;
    for (int attempt = 0; attempt < 20; ++attempt) {
        found.clear();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            // A process may end while it is read: read its command line raw.
            const int fd = open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::string cmdline;
            char buffer[4096];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                cmdline.append(buffer, static_cast<std::size_t>(n));
            close(fd);
            // A zombie has an empty command line.
            if (cmdline.find(marker) != std::string::npos && parentOf(name) == getpid())
                found.push_back(name + ": " + cmdline);
        }
        if (found.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
}

struct HostileCase {
    const char* module;
    int team;                        // which side plays it; the other side plays the shipped module
    std::vector<const char*> extra;  // further runner options
    bool forfeits;
    int64_t tick;                     // of the forfeit
    std::vector<const char*> reason;  // parts of the forfeit's reason
};

TEST(HostileModuleTest, EachForfeitsOrPlaysAndNoneReachesTheResults) {
    const HostileCase cases[] = {
        {"crash_in_posiciona", 2, {}, true, 0, {"SIGSEGV", "in POSICIONA for robot 1"}},
        {"crash_in_acaorobo", 1, {}, true, 100, {"SIGSEGV", "in ACAOROBO for robot 2"}},
        {"endless_loop",
         1,
         {"--hard-limit-ms", "200"},
         true,
         100,
         {"did not answer within the hard limit of 200 ms", "in ACAOROBO for robot 1"}},
        {"aborts", 2, {}, true, 100, {"SIGABRT", "in ACAOROBO"}},
        {"exits", 1, {}, true, 100, {"exited with status 7", "in ACAOROBO"}},
        {"crashing_constructor", 1, {}, true, 0, {"SIGSEGV", "while loading"}},
        {"forks", 1, {}, true, 100, {"refuses (clone", "in ACAOROBO"}},
        {"opens_file", 2, {}, true, 100, {"refuses (open", "in ACAOROBO"}},
        {"writes_past_view", 1, {}, true, 100, {"SIGSEGV", "in ACAOROBO"}},
        {"forged_result", 1, {}, true, 100, {"refuses (write)"}},
        {"signals_parent", 1, {}, true, 100, {"refuses (kill)", "in ACAOROBO for robot 1"}},
        {"signals_group", 2, {}, true, 100, {"refuses (kill)", "in ACAOROBO for robot 1"}},
        {"printing_constructor", 1, {}, false, 0, {}},
        {"slow", 2, {"--budget-ms", "10", "--hard-limit-ms", "5000"}, false, 0, {}},
        {"reads_files", 1, {}, false, 0, {}},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string path = hostile(c.module);
        std::vector<std::string> args = {c.team == 1 ? "--team1" : "--team2",
                                         path,
                                         "--seconds",
                                         "1",
                                         "--matches",
                                         "3",
                                         "--jobs",
                                         "3",
                                         "--json",
                                         "--seed",
                                         "7"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramRun run = runMatch(args);
        // A forfeit is a result: every match is played, the batch succeeds.
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<json> results = jsonLines(run.out);
        ASSERT_EQ(results.size(), 3u) << run.out;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const json& r = results[i];
            EXPECT_EQ(r.value("match", 0), static_cast<int>(i + 1));
            EXPECT_FALSE(r.contains("failed")) << r.dump();
            if (!c.forfeits) {
                EXPECT_FALSE(r.contains("forfeit")) << r.dump();
                EXPECT_EQ(r.value("ticks", 0), 2000);
                continue;
            }
            ASSERT_TRUE(r.contains("forfeit")) << r.dump();
            const json& f = r["forfeit"];
            EXPECT_EQ(f.value("team", 0), c.team);
            EXPECT_EQ(f.value("tick", -1), c.tick);
            EXPECT_EQ(r.value("ticks", -1), c.tick);  // the match ends where the team failed
            const std::string reason = f.value("reason", "");
            EXPECT_NE(reason.find("team " + std::to_string(c.team)), std::string::npos) << reason;
            EXPECT_NE(reason.find(path), std::string::npos) << reason;
            EXPECT_NE(reason.find("at tick " + std::to_string(c.tick)), std::string::npos) << reason;
            for (const char* part : c.reason) EXPECT_NE(reason.find(part), std::string::npos) << reason;
        }
        // The summary counts each forfeit as a loss of the side that forfeited.
        if (c.forfeits) {
            const std::string loser = c.team == 1 ? "team 1 (libhostile_" : "team 2 (libhostile_";
            EXPECT_NE(run.err.find(loser + std::string(c.module) + ".so): 0 wins, 0 draws, 3 losses"),
                      std::string::npos)
                << run.err;
        }
        EXPECT_EQ(processesMentioning(path), std::vector<std::string>{});
    }
}

TEST(HostileModuleTest, AModuleThatTurnsRoundHowItsDrawingsAreAskedForStaysWithinItsCaps) {
    // The page layout the module writes by hand.
    static_assert(offsetof(host::Page, op) == 16 && offsetof(host::Page, phase) == 160);
    static_assert(offsetof(host::Page, debugWhole) == 688);
    const fs::path dir = fs::temp_directory_path() / ("tarvo_tampers_" + std::to_string(getpid()));
    // Counted only (nothing keeps the frames), and whole (a record keeps them).
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "recorded" : "counted");
        std::vector<std::string> args = {
            "--team1", hostile("tampers_drawings"), "--seconds", "2", "--seed", "7", "--json"};
        if (recorded) args.insert(args.end(), {"--record", dir.string()});
        const ProgramRun run = runMatch(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("found the page"), std::string::npos)
            << run.err;  // or it tampers with nothing
        const json r = json::parse(run.out);
        EXPECT_FALSE(r.contains("forfeit")) << r.dump();
        EXPECT_EQ(r.value("ticks", 0), 4000);
        if (r.contains("debug")) {
            const json& one = r["debug"][0];
            const int64_t frames = one["frames"];
            EXPECT_LE(one["shapes"].get<int64_t>(), 64 * frames) << r.dump();
            EXPECT_LE(one["texts"].get<int64_t>(), 3 * frames) << r.dump();
            EXPECT_LE(one["marks"].get<int64_t>(), 4 * frames) << r.dump();
            EXPECT_EQ(r["debug"][1]["frames"], 0) << "nothing filed under the other team";
        }
        if (recorded) {
            const ProgramRun again = runMatch({"--replay", (dir / "match-1.tarvo").string(), "--json"});
            ASSERT_EQ(again.status, 0) << again.err;
            json replayed = json::parse(again.out);
            replayed.erase("replayed");
            EXPECT_EQ(replayed, r);
        }
    }
    fs::remove_all(dir);
}

TEST(HostileModuleTest, WhatAModulePrintsComesOutOnStderrWithItsTeam) {
    const ProgramRun run =
        runMatch({"--team1", hostile("printing_constructor"), "--seconds", "0.1", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jsonLines(run.out).size(), 1u) << run.out;
    const std::string prefix = "team 1 (libhostile_printing_constructor.so): ";
    EXPECT_NE(run.err.find(prefix + "hello from the constructor\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(prefix + "{\"match\":99,\"score_left\":9}\n"), std::string::npos);
    EXPECT_NE(run.err.find(prefix + "deciding for robot 3\n"), std::string::npos);
}

TEST(HostileModuleTest, WhatAModulePrintsReachesTheUserWholeInBothModes) {
    // stdout is a pipe here, as under a batch script: nothing may wait in a
    // buffer that is never written, and a line far longer than a pipe's
    // buffer or the host's comes out whole.
    std::string longLine;
    for (int i = 0; i < 6000; ++i) longLine += static_cast<char>('a' + i % 26);
    for (const bool inProcess : {false, true}) {
        SCOPED_TRACE(inProcess ? "in-process" : "isolated");
        // One match at a time: the pieces of long lines from matches played
        // at once come as whole lines of their own, but in no set order.
        std::vector<std::string> args = {
            "--team1", hostile("prints_lines"), "--seconds", "0.2", "--matches", "2", "--jobs", "1",
            "--json"};
        if (inProcess) args.push_back("--in-process");
        const ProgramRun run = runMatch(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(jsonLines(run.out).size(), 2u) << run.out;  // none of it on stdout
        // Isolated, each line is headed with its team; long lines come in
        // pieces, each headed, that join up to the whole line.
        const std::string prefix = inProcess ? "" : "team 1 (libhostile_prints_lines.so): ";
        std::string joined;
        int firstLines = 0, lastLines = 0, stderrLines = 0;
        for (const std::string& line : lines(run.err)) {
            if (line.rfind(prefix, 0) != 0) continue;
            const std::string text = line.substr(prefix.size());
            firstLines += text == "first line";
            lastLines += text == "last words";
            stderrLines += text == "on stderr";
            if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
                joined += text;
        }
        EXPECT_EQ(firstLines, 2) << run.err;
        EXPECT_EQ(stderrLines, 2) << run.err;
        EXPECT_EQ(lastLines, 2) << run.err;  // the last line, though no newline ended it
        EXPECT_EQ(joined, longLine + longLine) << run.err;
    }
}

TEST(HostileModuleTest, AModuleInCxxBringsItsOwnRunTimeIntoTheHost) {
    // The host links no libstdc++ or libgcc_s of its own for the module to
    // bind to: the module's are loaded with it, under the loading filter,
    // and its exceptions unwind inside the decision filter.
    const ProgramRun run =
        runMatch({"--team1", hostile("uses_cxx"), "--seconds", "6", "--seed", "3", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json r = json::parse(run.out);
    EXPECT_FALSE(r.contains("forfeit")) << r.dump();
    EXPECT_NE(run.err.find("team 1 (libhostile_uses_cxx.so): c++ run-time: 200 of 300 caught\n"),
              std::string::npos)
        << run.err;
}

TEST(HostileModuleTest, AModuleThatUsesUpItsProcessorTimeForfeitsSayingSo) {
    // Each decision costs 300 ms of processor time, well inside the hard
    // limit; the calls may use their budgets and two seconds more.
    // (The wall-time limits are off: a loaded machine may take seconds to
    // give a call its 300 ms.)
    const ProgramRun run =
        runMatch({"--team2", hostile("burns_cpu"), "--seconds", "3", "--budget-ms", "1", "--hard-limit-ms",
                  "60000", "--wall-limit", "0", "--seed", "5", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json> results = jsonLines(run.out);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].contains("forfeit")) << results[0].dump();
    const json& f = results[0]["forfeit"];
    EXPECT_EQ(f.value("team", 0), 2);
    // The kick-off placement and seven decisions: 2.1 s passes 2 s + 8 x 1 ms.
    EXPECT_EQ(f.value("tick", 0), 700);
    const std::string reason = f.value("reason", "");
    EXPECT_NE(reason.find("used up its processor time"), std::string::npos) << reason;
    EXPECT_NE(reason.find("in 8 calls, where the budget allows 2008 ms"), std::string::npos) << reason;
}

TEST(HostileModuleTest, AModuleTimesItselfByAProcessClockAsFineInItsHostAsInProcess) {
    // The host's CPU-time limit must not make the kernel count the process's
    // clock only at its ticks, or a module that times its thinking by clock()
    // overshoots its budget by up to a tick.
    const ProgramRun run = runMatch({"--team1", hostile("reports_clock"), "--seconds", "0.1", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("team 1 (libhostile_reports_clock.so): process clock step under 1 ms\n"),
              std::string::npos)
        << run.err;
}

TEST(IsolatedTeamTest, TheHostsCpuLimitStopsAHostThatSpinsPastIt) {
    // The kernel's backstop behind the simulator's own limits: a warning at
    // the limit, and a kill a second later for a module that ignores it.
    const struct {
        const char* module;
        const char* says;
    } cases[] = {{"endless_loop", "used up its CPU-time limit (SIGXCPU) in ACAOROBO for robot 1"},
                 {"ignores_cpu_limit", "was killed by SIGKILL (Killed) in ACAOROBO for robot 1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module);
        IsolationSettings settings;
        settings.budgetMs = 50;
        settings.hardLimitMs = 60000;  // far beyond the backstop, on any machine
        settings.cpuSeconds = 1;
        IsolatedTeam team(1, hostile(c.module), settings);
        ASSERT_TRUE(team.awaitReady()) << team.failure();
        World world = makeInitialWorld();
        world.ticks = 100;
        TeamAnswers answers;
        team.decide(world, Decision{}, answers);
        ASSERT_TRUE(team.failed());
        EXPECT_NE(team.failure().find(c.says), std::string::npos) << team.failure();
    }
}

TEST(IsolatedTeamTest, TheHardLimitCountsFromWhenTheRequestWasPosted) {
    // A decision posted ahead and left waiting past the hard limit is over
    // its limit when it is finally awaited: the wait does not start afresh.
    IsolationSettings settings;
    settings.budgetMs = 50;
    settings.hardLimitMs = 300;
    IsolatedTeam team(1, hostile("endless_loop"), settings);
    ASSERT_TRUE(team.awaitReady()) << team.failure();
    World world = makeInitialWorld();
    world.ticks = 100;
    const Decision previous{};
    team.decisionDue(world, previous);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    TeamAnswers answers;
    const auto start = std::chrono::steady_clock::now();
    team.decide(world, previous, answers);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    ASSERT_TRUE(team.failed());
    EXPECT_NE(team.failure().find("hard limit of 300 ms in ACAOROBO for robot 1 at tick 100"),
              std::string::npos)
        << team.failure();
}

TEST(HostileModuleTest, WhileItLoadsAModuleReadsNoFileButItselfAndTheLibraries) {
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) < 1)
        GTEST_SKIP() << "this kernel has no Landlock";
    // The module tries to read a file beside it, list its folder and read
    // /etc/passwd, and prints whatever it gets.
    const fs::path dir = fs::temp_directory_path() / ("tarvo_secret_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string module = (dir / "libhostile_reads_files.so").string();
    fs::copy_file(hostile("reads_files"), module, fs::copy_options::overwrite_existing);
    const std::string secret = "the organiser's own words";
    std::ofstream((dir / "secret.txt").string()) << secret << "\n";

    const ProgramRun run = runMatch({"--team1", module, "--seconds", "0.1", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jsonLines(run.out).size(), 1u) << run.out;
    for (const std::string& stream : {run.out, run.err}) {
        EXPECT_EQ(stream.find(secret), std::string::npos) << stream;
        EXPECT_EQ(stream.find("secret.txt\n"), std::string::npos) << stream;  // nor its name
        EXPECT_EQ(stream.find("root:"), std::string::npos) << stream;
    }
    const std::string prefix = "team 1 (libhostile_reads_files.so): ";
    EXPECT_NE(run.err.find(prefix + "cannot read " + (dir / "secret.txt").string() + ": Permission denied\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(prefix + "cannot list " + dir.string() + ": Permission denied\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(prefix + "cannot read /etc/passwd: Permission denied\n"), std::string::npos)
        << run.err;

    // Bound in-process, with no sandbox, the same module reads it all.
    const ProgramRun open = runMatch({"--in-process", "--team1", module, "--seconds", "0.1"});
    EXPECT_NE(open.err.find(secret), std::string::npos) << open.err;
    fs::remove_all(dir);
}

TEST(HostileModuleTest, ALateAnswerIsDroppedAndCounted) {
    // Late is processor time: the wall-time limits stand far off, so that a
    // busy machine, slow to come round to the host, forfeits nobody.
    const ProgramRun run = runMatch({"--team2", hostile("slow"), "--seconds", "1", "--json", "--budget-ms",
                                     "10", "--hard-limit-ms", "60000", "--wall-limit", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json> results = jsonLines(run.out);
    ASSERT_EQ(results.size(), 1u);
    // Every one of the 20 decision cycles came late (and, on a machine busy
    // enough, perhaps the kick-off's placement too).
    const json& overruns = results[0]["overruns"];
    ASSERT_TRUE(overruns.is_array() && overruns.size() == 2) << results[0].dump();
    EXPECT_GE(overruns[1].get<int>(), 20) << results[0].dump();
    EXPECT_LE(overruns[1].get<int>(), 21) << results[0].dump();
    EXPECT_FALSE(results[0].contains("forfeit"));
}

TEST(HostileModuleTest, InProcessAModuleThatCrashesStillFailsOnlyItsMatches) {
    const ProgramRun run = runMatch({"--in-process", "--team1", hostile("crash_in_acaorobo"), "--seconds",
                                     "1", "--matches", "2", "--json"});
    EXPECT_EQ(run.status, 1);
    const std::vector<json> results = jsonLines(run.out);
    ASSERT_EQ(results.size(), 2u);
    for (const json& r : results) EXPECT_EQ(r.value("failed", false), true) << r.dump();
}

TEST(HostileModuleTest, InProcessAModuleThatForksKeepsNobodyWaiting) {
    // Its children hold the match's result pipe open for 30 s; the runner
    // goes by the match process itself and ends whatever it left behind.
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run =
        runMatch({"--in-process", "--team1", hostile("forks"), "--seconds", "1", "--matches", "2", "--json"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(jsonLines(run.out).size(), 2u);
    EXPECT_EQ(processesMentioning(hostile("forks")), std::vector<std::string>{});
}

TEST(ModuleHostTest, ANonRegularFileIsRefusedBeforeItIsOpened) {
    const fs::path dir = fs::temp_directory_path() / ("tarvo_isolation_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string fifo = (dir / "team.so").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* mode : {"--json", "--in-process"}) {
        SCOPED_TRACE(mode);
        for (const std::string& path : {fifo, std::string("/dev/zero")}) {
            const ProgramRun run = runMatch({mode, "--team2", path, "--seconds", "1"});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(path), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(path == fifo ? "named pipe" : "device"), std::string::npos) << run.err;
        }
    }
    fs::remove_all(dir);
}

TEST(ModuleHostTest, AMissingPartOfTheSandboxIsSaidOnceOrRefusedOnRequest) {
    for (const bool seccomp : {true, false}) {
        RunControl control;
        control.noSeccomp = seccomp;
        control.noLandlock = !seccomp;
        const std::string part = seccomp ? "seccomp filter" : "Landlock file access";
        SCOPED_TRACE(part);
        const ProgramRun run = runMatch({"--matches", "3", "--seconds", "1", "--json"}, control);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(jsonLines(run.out).size(), 3u);
        const std::string said = "tarvo-match: the kernel refuses part of the module sandbox: " + part;
        const std::size_t first = run.err.find(said);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(said, first + 1), std::string::npos) << run.err;  // once

        const ProgramRun strict =
            runMatch({"--matches", "3", "--seconds", "1", "--json", "--require-sandbox"}, control);
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.out, "");
        EXPECT_NE(strict.err.find("--require-sandbox makes that an error"), std::string::npos) << strict.err;
    }
}

TEST(ModuleHostTest, AModuleThatCannotBeLoadedIsRefusedBeforeAnyMatch) {
    const ProgramRun run = runMatch({"--team1", "/no/such/module.so", "--matches", "5"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("team 1 (module /no/such/module.so)"), std::string::npos) << run.err;
}

// Plays `ticks` ticks of chasers against chasers, with the given teams.
uint64_t hashAfter(const Teams& teams, int64_t ticks) {
    World world = makeInitialWorld();
    RefereeLog recorder;
    kickOff(world, teams, recorder);
    for (int64_t t = 0; t < ticks; ++t) tick(world, teams, recorder);
    return worldHash(world);
}

TEST(IsolatedTeamTest, TheSameMatchIsolatedAndInProcessEndsInTheSameWorld) {
    BoundModules modules;
    std::string error;
    ASSERT_TRUE(bindTeams(CHASER1_PATH, CHASER2_PATH, modules, error)) << error;
    ContractTeams inProcess(modules.team1, modules.team2);
    IsolationSettings settings;
    settings.budgetMs = 1000;  // a loaded test machine must not drop an answer
    IsolatedTeam one(1, CHASER1_PATH, settings);
    IsolatedTeam two(2, CHASER2_PATH, settings);
    const int64_t ticks = 120000;  // 60 s: goals, fouls and restarts happen
    EXPECT_EQ(hashAfter({&one, &two}, ticks), hashAfter(inProcess, ticks));
    EXPECT_FALSE(one.failed() || two.failed()) << one.failure() << two.failure();
    EXPECT_EQ(one.overruns() + two.overruns(), 0);
    EXPECT_EQ(one.sandboxGaps(), "");  // this machine's kernel gives the whole sandbox
}

TEST(IsolatedTeamTest, TheRunnerGivesTheSameResultsIsolatedAndInProcess) {
    // The shipped modules read the match clock, which the host serves.
    // A few matches at once spin; as many as the cores keep each match on
    // one processor, its hosts sleeping between requests.
    const std::string cores = std::to_string(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    const std::vector<std::vector<std::string>> batches = {
        {"--seconds", "120", "--matches", "2"},
        {"--seconds", "20", "--matches", cores, "--jobs", cores},
    };
    for (const auto& batch : batches) {
        std::vector<std::string> common = batch;
        common.insert(common.end(), {"--json", "--seed", "12345"});
        std::vector<std::string> inProcessArgs = common;
        inProcessArgs.push_back("--in-process");
        const ProgramRun isolated = runMatch(steadyBudget(common));
        const ProgramRun inProcess = runMatch(inProcessArgs);
        ASSERT_EQ(isolated.status, 0) << isolated.err;
        ASSERT_EQ(inProcess.status, 0) << inProcess.err;
        EXPECT_EQ(isolated.out, inProcess.out) << batch[3] << " matches";
    }
}

// A long batch, stopped from outside once its first result is out.
void expectStoppedCleanly(int sig, int expectedStatus) {
    // A copy of a module under a name of this test's own marks every process of the batch.
    const fs::path dir =
        fs::temp_directory_path() / ("tarvo_stop_" + std::to_string(getpid()) + "_" + std::to_string(sig));
    fs::create_directories(dir);
    const std::string module = (dir / "libmarked.so").string();
    fs::copy_file(CHASER1_PATH, module, fs::copy_options::overwrite_existing);
    RunControl control;
    bool sent = false;
    control.onOutput = [&](pid_t pid, const std::string& out) {
        if (sig == SIGPIPE) return out.find('\n') != std::string::npos;  // close the pipe
        if (!sent && out.find('\n') != std::string::npos) {
            kill(pid, sig);
            sent = true;
        }
        return false;
    };
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = runMatch(
        {"--team1", module, "--matches", "400", "--jobs", "2", "--seconds", "20", "--json"}, control);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.status, expectedStatus) << run.err;
    EXPECT_LT(took, std::chrono::seconds(20));  // far from the whole batch
    if (sig != SIGPIPE && sig != SIGKILL) {
        const std::vector<json> results = jsonLines(run.out);  // whole lines only
        EXPECT_GE(results.size(), 1u);
        EXPECT_LT(results.size(), 400u);
    }
    EXPECT_EQ(processesMentioning(module), std::vector<std::string>{});
    fs::remove_all(dir);
}

TEST(RunnerStopTest, SigintEndsEveryProcessAndExitsWith130) { expectStoppedCleanly(SIGINT, 130); }
TEST(RunnerStopTest, SigtermEndsEveryProcessAndExitsWith143) { expectStoppedCleanly(SIGTERM, 143); }
TEST(RunnerStopTest, ARunnerKilledOutrightTakesEveryProcessWithIt) {
    expectStoppedCleanly(SIGKILL, -1);  // no exit code: killed; the death signals do the rest
}

TEST(RunnerStopTest, AClosedStdoutEndsEveryProcessAndExitsWith141) { expectStoppedCleanly(SIGPIPE, 141); }

TEST(RunnerStopTest, MoreJobsThanDescriptorsWaitForASlot) {
    for (const char* mode : {"--json", "--in-process"}) {
        SCOPED_TRACE(mode);
        RunControl control;
        control.descriptorLimit = 24;
        const ProgramRun run =
            runMatch({mode, "--matches", "40", "--jobs", "40", "--seconds", "0.5", "--json"}, control);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<json> results = jsonLines(run.out);
        ASSERT_EQ(results.size(), 40u);
        for (const json& r : results) EXPECT_FALSE(r.contains("failed")) << r.dump();
    }
}

}  // namespace
}  // namespace tarvo

// tarvo-match: plays TARVO matches without a window, for strategy developers.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <string>

#include "isolation/machine_share.h"
#include "loader/match_clock.h"
#include "runner/batch_command.h"
#include "runner/behaviour_test.h"
#include "runner/contract_check.h"
#include "runner/html_export.h"
#include "runner/match_options.h"
#include "runner/match_records.h"
#include "runner/paired_command.h"
#include "runner/replay_command.h"

namespace {

constexpr int kExitUsage = 2;   // a bad command line
constexpr int kExitModule = 1;  // a module that cannot be bound, or a failed match

// SIGINT and SIGTERM land here and wake the pool through a pipe.
int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;
int currentStopSignal() { return stopSignal; }

void onStopSignal(int sig) {
    if (stopSignal == 0) stopSignal = sig;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
}

void catchStopSignals() {
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed stdout is seen as a failed write or on poll, not as a kill.
    signal(SIGPIPE, SIG_IGN);
}

// Descriptors are cheap; a big --jobs gets as many as the system allows.
void raiseDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

// As many matches at once as this process has processors to run on (its
// affinity and CPU quota), not as the machine has.
int64_t defaultJobs(int64_t matches) { return std::clamp<int64_t>(matches, 1, tarvo::usableProcessors()); }

// A batch: every match played by one recipe, in match processes.
int playBatch(const tarvo::MatchOptions& options) {
    using namespace tarvo;
    BatchCommand c;
    c.setup = options.teamSetup();
    c.recipe.ticks = options.ticks;
    c.recipe.kickOff = options.kickOff;
    c.recipe.clock = options.clockSetting();
    c.recipe.own1 = options.team1Own;
    c.recipe.own2 = options.team2Own;
    c.recipe.stats = options.stats;
    c.recipe.scenario = options.scenario;
    c.matches = options.matches;
    c.jobs = options.jobs > 0 ? std::min(options.jobs, options.matches) : defaultJobs(options.matches);
    c.recordDir = options.recordPath;
    c.json = options.json;
    c.stopFd = stopPipe[0];
    return runBatchCommand(c, currentStopSignal);
}

// --pairs and --sprt: every match number played twice, the modules
// exchanging sides.
int playPairs(const tarvo::MatchOptions& options) {
    using namespace tarvo;
    PairedCommand c;
    c.setup = options.teamSetup();
    c.ownA = options.team1Own;
    c.ownB = options.team2Own;
    c.json = options.json;
    c.stopFd = stopPipe[0];
    PairedRunSettings& run = c.run;
    run.ticks = options.ticks;
    run.kickOff = options.kickOff;
    run.clock = options.clockSetting();
    run.pairs = options.matches;
    const int64_t cap = options.sprt ? options.maxPairs : options.matches;
    run.jobs = options.jobs > 0 ? std::min(options.jobs, 2 * cap) : defaultJobs(2 * cap);
    if (options.sprt)
        run.sprt = SprtSettings{options.elo0, options.elo1, options.alpha, options.beta, options.maxPairs};
    run.recordDir = options.recordPath;
    return runPairedCommand(c, currentStopSignal);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvo;
    MatchOptions options;
    std::string error;
    if (!parseMatchOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tarvo-match: %s (see --help)\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(matchUsage().c_str(), stdout);
        return 0;
    }
    if (!options.checkPath.empty()) {
        ContractCheck check;
        check.modulePath = options.checkPath;
        check.budgetMs = options.budgetMs;
        check.hardLimitMs = options.hardLimitMs;
        std::ostringstream page;
        const int status = checkContract(check, page);
        std::fputs(page.str().c_str(), stdout);
        return status;
    }
    if (!options.testFiles.empty()) {
        TestCommand c;
        c.files = options.testFiles;
        c.jobs =
            options.jobs > 0 ? options.jobs : defaultJobs(static_cast<int64_t>(options.testFiles.size()));
        c.junitPath = options.junitPath;
        c.recordDir = options.recordPath.empty() ? "failed-tests" : options.recordPath;
        c.inProcess = options.inProcess;
        c.budgetMs = options.budgetMs;
        c.hardLimitMs = options.hardLimitMs;
        c.requireSandbox = options.requireSandbox;
        catchStopSignals();
        raiseDescriptorLimit();
        c.stopFd = stopPipe[0];
        return runBehaviourTests(c);
    }
    if (!options.replayPath.empty()) {
        ReplayCommand c;
        c.path = options.replayPath;
        c.traceEvery = options.traceEvery;
        c.stats = options.stats;
        c.json = options.json;
        c.rerunTeam = options.rerunTeam;
        c.rerunPath = options.rerunPath;
        c.rerunOwn = options.rerunOwn;
        c.rerunAll = options.rerunAll;
        c.log = options.log;
        c.logTeam = options.logTeam;
        c.logRobot = options.logRobot;
        c.logKinds = options.logKinds;
        c.logText = options.logText;
        c.setup = options.teamSetup();
        return runReplayCommand(c);
    }
    if (!options.exportHtml.empty()) {
        if (!exportHtml(viewerFolderBesideProgram(), options.exportHtml[1], options.exportHtml[0], error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitModule;
        }
        return 0;
    }

    // Records: the folder first, so a bad one fails before any match.
    if (!options.recordPath.empty() && !prepareRecordFolder(options.recordPath, error)) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return kExitModule;
    }
    if (options.clock == ClockMode::Match && !options.seed) options.seed = seedFromWallClock();
    catchStopSignals();
    raiseDescriptorLimit();
    if (options.pairs || options.sprt) return playPairs(options);
    return playBatch(options);
}

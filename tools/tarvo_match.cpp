// tarvo-match: plays TARVO matches without a window, for strategy developers.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "simulation/contract_team.h"
#include "runner/match_options.h"
#include "isolation/machine_share.h"
#include "loader/module_loader.h"
#include "runner/batch_command.h"
#include "runner/behaviour_test.h"
#include "runner/contract_check.h"
#include "runner/html_export.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/paired_command.h"
#include "runner/rerun.h"
#include "runner/team_setup.h"

namespace {

constexpr int kExitUsage = 2;    // a bad command line
constexpr int kExitModule = 1;   // a module that cannot be bound, or a failed match
constexpr int kExitDiffers = 3;  // --rerun: the module answered otherwise than the record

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

// --replay FILE --rerun T=PATH: the module asked beside the record's answers.
int rerun(const tarvo::MatchOptions& options, const tarvo::Record& record) {
    using namespace tarvo;
    const int side = options.rerunTeam;
    const std::string& path = options.rerunPath;
    std::unique_ptr<Team> module;
    if (options.inProcess) {
        const ModuleBinding b = bindStrategyModule("team " + std::to_string(side), path);
        if (!b.ok) {
            std::fprintf(stderr, "tarvo-match: %s\n", b.error.c_str());
            return kExitModule;
        }
        module = std::make_unique<ContractTeam>(b.module);
    } else {
        auto host =
            std::make_unique<IsolatedTeam>(side, path, options.teamSetup().hostSettings(record.header.ticks));
        const HostVerdict verdict = judgeHost(*host, options.requireSandbox);
        if (!verdict.ok) {
            std::fprintf(stderr, "tarvo-match: %s\n", verdict.error.c_str());
            return kExitModule;
        }
        if (!verdict.notice.empty()) std::fprintf(stderr, "tarvo-match: %s\n", verdict.notice.c_str());
        module = std::move(host);
    }
    const RerunOutcome outcome = rerunMatch(record, side, *module, options.rerunAll, options.rerunOwn);
    if (outcome.diverged) {
        std::fprintf(stderr, "%s: the match diverges from its record at tick %lld (%s)\n",
                     options.replayPath.c_str(), static_cast<long long>(outcome.divergedAt),
                     outcome.divergence.c_str());
        return kExitModule;
    }
    if (options.json)
        std::printf("%s\n", rerunJson(outcome, side, path).c_str());
    else
        std::fputs(rerunText(outcome, side, path).c_str(), stdout);
    std::fflush(stdout);
    return outcome.agrees() ? 0 : kExitDiffers;
}

// --replay FILE: no module, the record's answers through the core.
int replay(const tarvo::MatchOptions& options) {
    using namespace tarvo;
    const std::string& path = options.replayPath;
    std::string error;
    if (options.rerunTeam != 0) {
        // A re-run looks ahead in the record's answers: it is read whole.
        Record whole;
        if (!readRecord(path, whole, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitModule;
        }
        return rerun(options, whole);
    }
    // Read as it is played: a record of any length in the memory of a chunk.
    RecordStream record;
    if (!record.open(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitModule;
    }
    std::function<void(const World&)> trace;
    if (options.traceEvery > 0) {
        trace = [every = options.traceEvery](const World& world) {
            if (world.ticks % every == 0) std::printf("%s\n", traceLine(world).c_str());
        };
    }
    const ReplayOutcome outcome = replayMatch(record, trace, options.stats);
    std::fflush(stdout);
    if (!outcome.readError.empty()) {
        std::fprintf(stderr, "%s\n", outcome.readError.c_str());
        return kExitModule;
    }
    if (outcome.diverged) {
        std::fprintf(stderr, "%s: the match diverges from its record at tick %lld (%s)\n", path.c_str(),
                     static_cast<long long>(outcome.divergedAt), outcome.divergence.c_str());
        return kExitModule;
    }
    // With a trace on stdout, the result goes to stderr.
    std::FILE* out = options.traceEvery > 0 ? stderr : stdout;
    if (options.json) {
        std::fprintf(out, "%s\n", replayJson(record.header(), outcome).c_str());
    } else {
        std::fputs(replayText(record.header(), outcome).c_str(), out);
    }
    std::fflush(out);
    return 0;
}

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
    if (!options.replayPath.empty()) return replay(options);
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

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
#include <string>
#include <vector>

#include "simulation/contract_team.h"
#include "tools/match_options.h"
#include "isolation/machine_share.h"
#include "loader/module_loader.h"
#include "loader/sided_team.h"
#include "runner/debug_observer.h"
#include "runner/html_export.h"
#include "runner/match_play.h"
#include "runner/match_pool.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/match_stats.h"
#include "runner/match_summary.h"
#include "runner/paired_command.h"
#include "runner/progress_bar.h"
#include "runner/rerun.h"
#include "runner/result_order.h"
#include "runner/stats_observer.h"
#include "runner/team_setup.h"

namespace {

constexpr int kExitUsage = 2;    // a bad command line
constexpr int kExitModule = 1;   // a module that cannot be bound, or a failed match
constexpr int kExitDiffers = 3;  // --rerun: the module answered otherwise than the record
// Beyond the hard limit, before a silent match lets later results pass.
constexpr int64_t kSilenceMarginMs = 5000;

// SIGINT and SIGTERM land here and wake the pool through a pipe.
int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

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

// A batch of matches from its options to its exit code: the teams and the
// records are made ready before any match, the pool plays the matches, and
// the results are written in match order as they come.
class Batch {
public:
    explicit Batch(const tarvo::MatchOptions& options)
        : options_(options),
          setup_(options.teamSetup()),
          matches_(options.matches),
          jobs_(options.jobs > 0 ? std::min(options.jobs, matches_) : defaultJobs(matches_)),
          labels_{setup_.moduleLabel(1), setup_.moduleLabel(2)},
          bar_(options.ticks * matches_, matches_),
          // A finished match waits for the ones before it. An isolated module
          // that hangs is killed at the hard limit and its forfeit comes in
          // order; only a match that has given no word for much longer than
          // that (a module bound in-process that hangs for good) lets the later
          // ones pass. The margin covers hosts that load slowly on a loaded
          // machine.
          order_((options.hardLimitMs + kSilenceMarginMs) * 1'000'000) {}

    // Both teams and the record header; false with a one-line error.
    bool prepare(std::string& error) { return prepareTeams(error) && prepareRecordHeader(error); }
    // Plays every match; returns the exit code.
    int play();

private:
    bool prepareTeams(std::string& error);
    bool prepareRecordHeader(std::string& error);
    bool playOne(int64_t match, const std::function<void(int64_t)>& progress, tarvo::MatchResult& result,
                 std::string& why);
    void print(int64_t match, const tarvo::MatchOutcome& o);
    void printReady(tarvo::ResultOrder::Ready ready);
    void finished(int64_t match, tarvo::MatchOutcome outcome);
    int stopped();
    int summarise();
    bool recording() const { return !options_.recordPath.empty(); }

    const tarvo::MatchOptions& options_;
    tarvo::TeamSetup setup_;  // plays from files_ once they are open
    tarvo::ModuleFile files_[2];
    const int64_t matches_;
    const int64_t jobs_;
    const tarvo::TeamLabels labels_;
    tarvo::BoundModules modules_;
    tarvo::IsolationSettings isolation_;
    tarvo::RecordHeader header_;
    tarvo::ProgressBar bar_;
    tarvo::MatchSummary summary_;
    tarvo::StatsTotals statsTotals_;
    tarvo::ResultOrder order_;
    tarvo::MatchPool* pool_ = nullptr;
    int64_t ended_ = 0;
    int64_t ticksPlayed_ = 0;
    bool outputClosed_ = false;
};

// In-process, the runner binds the modules and every match process is a copy
// of it. Isolated, the runner never loads a module: it starts each module
// once in a host to see that it loads and how complete its sandbox is, and
// every match process starts hosts of its own.
bool Batch::prepareTeams(std::string& error) {
    // Each module is read once, into a copy nothing can change: its hash and
    // every match of the batch come from that copy, whatever happens to the
    // file meanwhile.
    if (!setup_.openModules(files_, error)) return false;
    setup_.files[0] = &files_[0];
    setup_.files[1] = &files_[1];
    if (options_.inProcess) return setup_.bindInProcess(modules_, error);
    isolation_ = setup_.hostSettings(options_.ticks);
    // A spinning host takes a core while it waits, so a match keeps about
    // three busy. Once the matches at once would fill more than half of the
    // processors free now, the hosts sleep between requests instead, and
    // each match keeps its simulator and hosts on one processor: a wake-up
    // there is a switch on the same processor rather than a call across to
    // another. Only speed depends on it: budgets count processor time.
    isolation_.spin = tarvo::hostsMaySpin(jobs_);
    // The hosts of the matches at once fit in memory together.
    isolation_.addressSpaceMb = tarvo::hostAddressSpaceMb(tarvo::usableMemoryBytes(), jobs_);
    std::vector<std::string> notices;
    const bool ok = setup_.checkHosted(options_.ticks, error, notices);
    for (const std::string& line : notices) std::fprintf(stderr, "tarvo-match: %s\n", line.c_str());
    return ok;
}

bool Batch::prepareRecordHeader(std::string& error) {
    if (!recording()) return true;
    header_.tarvoVersion = tarvo::tarvoVersion();
    header_.program = "tarvo-match";
    header_.kickOff = options_.kickOff;
    header_.ticks = options_.ticks;
    header_.clock = options_.clock;
    header_.seed = options_.clockSetting().seed;
    header_.team1Own = options_.team1Own;
    header_.team2Own = options_.team2Own;
    return tarvo::describeModule(labels_.team1, files_[0], header_.team1, error) &&
           tarvo::describeModule(labels_.team2, files_[1], header_.team2, error);
}

// In a match process of its own: isolated, with module hosts of its own;
// with --record, writing its own file.
bool Batch::playOne(int64_t match, const std::function<void(int64_t)>& progress, tarvo::MatchResult& result,
                    std::string& why) {
    using namespace tarvo;
    ContractTeams bound(modules_.team1, modules_.team2);
    std::unique_ptr<HostedTeams<IsolatedTeam>> hosted;
    Teams playing = bound;
    if (!options_.inProcess) {
        if (!isolation_.spin) keepOnOneProcessor(match);
        hosted = std::make_unique<HostedTeams<IsolatedTeam>>(
            setup_.modulePath(1), setup_.modulePath(2), isolation_, setup_.moduleFd(1), setup_.moduleFd(2));
        playing = hosted->teams();
    }
    // Each module is told its sides; one on the side it was not written for
    // sees the field turned about the centre spot.
    SidedTeams sided(playing, options_.team1Own, options_.team2Own);
    playing = sided.teams;
    // Around the match: its record, its statistics, and what its modules draw.
    std::optional<MatchRecording> record;
    if (recording()) {
        RecordHeader h = header_;
        h.match = match;
        if (!record.emplace().open(recordPath(options_.recordPath, match), h, why)) return false;
    }
    StatsObserver stats(record ? &*record : nullptr);
    MatchObserver* inner = options_.stats ? static_cast<MatchObserver*>(&stats)
                           : record       ? static_cast<MatchObserver*>(&*record)
                                          : nullptr;
    DebugObserver debug(inner, false, record ? &*record : nullptr);
    debug.setMirrored(1, sided.one && sided.one->mirrored());
    debug.setMirrored(2, sided.two && sided.two->mirrored());
    result = playMatch(playing, options_.ticks, options_.kickOff, options_.clockSetting(), match, progress,
                       &debug);
    if (options_.stats) result.stats = stats.stats();
    debug.report(result);
    if (record && !record->ok()) {
        why = record->error();
        return false;
    }
    return true;
}

// One result, as text or JSON: a single match in full, several a line each.
void Batch::print(int64_t match, const tarvo::MatchOutcome& o) {
    using namespace tarvo;
    const int64_t number = match + 1;
    const bool single = matches_ == 1;
    if (o.ok) {
        summary_.add(o.result);
        if (o.result.stats) statsTotals_.add(*o.result.stats);
        if (options_.json) {
            std::printf("%s\n", matchJson(number, o.result).c_str());
        } else if (single) {
            std::fputs(matchText(o.result, labels_).c_str(), stdout);
        } else {
            std::printf("%s\n", matchLine(number, o.result).c_str());
        }
        return;
    }
    summary_.addFailure();
    if (options_.json) {
        std::printf("%s\n", failedMatchJson(number, o.error, options_.clockSetting()).c_str());
    } else if (!single) {
        std::printf("match %lld: failed\n", static_cast<long long>(number));
    }
    std::fprintf(stderr, "tarvo-match: match %lld failed (%s): %s\n", static_cast<long long>(number),
                 clockText(options_.clock, options_.clockSetting().seed).c_str(), o.error.c_str());
}

// Results are written in match order, each as soon as all before it are in.
void Batch::printReady(tarvo::ResultOrder::Ready ready) {
    if (ready.empty() || outputClosed_) return;
    bar_.clear();
    for (const auto& [match, outcome] : ready) print(match, outcome);
    if (std::fflush(stdout) != 0 && errno == EPIPE) {
        outputClosed_ = true;
        pool_->stop();
    }
}

void Batch::finished(int64_t match, tarvo::MatchOutcome outcome) {
    ++ended_;
    // A match process that died leaves its record unfinished.
    if (!outcome.ok && recording())
        std::remove(
            tarvo::RecordFileSink::partPath(tarvo::recordPath(options_.recordPath, match + 1)).c_str());
    printReady(order_.finished(match, std::move(outcome)));
    if (ended_ < matches_) bar_.update(ticksPlayed_, ended_, true);
}

int Batch::play() {
    using namespace tarvo;
    ContractTeams bound(modules_.team1, modules_.team2);
    SidedTeams teams(bound, options_.team1Own, options_.team2Own);
    MatchPool pool(teams.teams, options_.ticks, options_.kickOff, options_.clockSetting());
    pool_ = &pool;
    if (!options_.inProcess) pool.keepOpen({files_[0].fd(), files_[1].fd()});  // for the hosts
    pool.setPlay([this](int64_t match, const std::function<void(int64_t)>& progress, MatchResult& result,
                        std::string& why) { return playOne(match, progress, result, why); });
    const auto lastHeard = [&pool](int64_t match) { return pool.lastHeardNs(match); };
    pool.watch(
        stopPipe[0], STDOUT_FILENO, [&] { printReady(order_.due(monotonicNs(), lastHeard)); }, 100);
    MatchPool::ProgressFn progress;
    if (bar_.enabled()) {
        progress = [this](int64_t t) {
            ticksPlayed_ = t;
            if (ended_ < matches_) bar_.update(t, ended_);  // no bar after the last result
        };
    }
    const MatchPool::End end = pool.run(
        matches_, jobs_, [this](int64_t match, MatchOutcome outcome) { finished(match, std::move(outcome)); },
        progress);
    bar_.clear();
    printReady(order_.rest());
    pool_ = nullptr;
    return end == MatchPool::End::Stopped ? stopped() : summarise();
}

// Every match process is gone; what finished has been written, and the
// records of the matches stopped midway are not kept.
int Batch::stopped() {
    if (recording())
        for (int64_t m = 1; m <= matches_; ++m)
            std::remove(tarvo::RecordFileSink::partPath(tarvo::recordPath(options_.recordPath, m)).c_str());
    if (stopSignal == 0) outputClosed_ = true;
    std::fflush(stdout);
    if (outputClosed_) return 128 + SIGPIPE;
    std::fprintf(stderr, "tarvo-match: stopped by %s after %lld of %lld matches\n",
                 stopSignal == SIGINT ? "SIGINT" : "SIGTERM", static_cast<long long>(ended_),
                 static_cast<long long>(matches_));
    return 128 + stopSignal;
}

// Several matches end with their summary (on stderr when stdout is JSON).
int Batch::summarise() {
    if (matches_ > 1) {
        std::string text = summary_.text(labels_.team1, labels_.team2);
        if (statsTotals_.matches() > 0) text += statsTotals_.text(labels_.team1, labels_.team2);
        text += tarvo::clockText(options_.clock, options_.clockSetting().seed) + "\n";
        std::fputs(text.c_str(), options_.json ? stderr : stdout);
    }
    std::fflush(stdout);
    return summary_.failed() > 0 ? kExitModule : 0;
}

int currentStopSignal() { return stopSignal; }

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
    Batch batch(options);
    if (!batch.prepare(error)) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return kExitModule;
    }
    return batch.play();
}

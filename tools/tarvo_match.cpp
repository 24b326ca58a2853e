// tarvo-match: plays TARVO matches without a window, for strategy developers.
#include <fcntl.h>
#include <sched.h>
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

#include "isolation/isolated_team.h"
#include "loader/module_loader.h"
#include "simulation/contract_team.h"
#include "tools/match_options.h"
#include "runner/match_play.h"
#include "runner/match_pool.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/match_summary.h"
#include "runner/progress_bar.h"
#include "runner/result_order.h"

namespace {

constexpr int kExitUsage = 2;   // a bad command line
constexpr int kExitModule = 1;  // a module that cannot be bound, or a failed match
// Beyond the hard limit, before a silent match lets later results pass.
constexpr int64_t kSilenceMarginMs = 5000;

std::string moduleLabel(const std::string& path, const char* shipped) {
    if (path.empty()) return shipped;
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

// Both teams of one match, each module in a module host of its own.
class IsolatedMatchTeams {
public:
    IsolatedMatchTeams(const std::string& path1, const std::string& path2,
                       const tarvo::IsolationSettings& settings) :
        one_(1, path1, startOnly(settings)), two_(2, path2, startOnly(settings)) {
        // Both hosts load their modules at the same time.
        one_.awaitReady();
        two_.awaitReady();
    }
    tarvo::Teams teams() { return {&one_, &two_}; }

private:
    static tarvo::IsolationSettings startOnly(tarvo::IsolationSettings s) {
        s.startOnly = true;
        return s;
    }
    tarvo::IsolatedTeam one_;
    tarvo::IsolatedTeam two_;
};

int64_t defaultJobs(int64_t matches) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return std::clamp<int64_t>(matches, 1, cores > 0 ? cores : 1);
}

// Keeps this match process, and the module hosts it starts from now on, on
// one of the processors it may use, the (match - 1)-th modulo their number:
// the matches running at once then each have a processor of their own. Only
// speed depends on it, so a refusal is ignored.
void keepOnOneProcessor(int64_t match) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count <= 1) return;
    int64_t skip = (match - 1) % count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || skip-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

// --replay FILE: no module, the record's answers through the core.
int replay(const tarvo::MatchOptions& options) {
    using namespace tarvo;
    const std::string& path = options.replayPath;
    Record record;
    std::string error;
    if (!readRecord(path, record, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitModule;
    }
    std::function<void(const World&)> trace;
    if (options.traceEvery > 0) {
        trace = [every = options.traceEvery](const World& world) {
            if (world.ticks % every == 0) std::printf("%s\n", traceLine(world).c_str());
        };
    }
    const ReplayOutcome outcome = replayMatch(record, trace);
    std::fflush(stdout);
    if (outcome.diverged) {
        std::fprintf(stderr, "%s: the match diverges from its record at tick %lld (%s)\n",
                     path.c_str(), static_cast<long long>(outcome.divergedAt),
                     outcome.divergence.c_str());
        return kExitModule;
    }
    // With a trace on stdout, the result goes to stderr.
    std::FILE* out = options.traceEvery > 0 ? stderr : stdout;
    if (options.json) {
        std::fprintf(out, "%s\n", replayJson(record, outcome).c_str());
    } else {
        std::fputs(replayText(record, outcome).c_str(), out);
    }
    std::fflush(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvo;

    MatchOptions options;
    std::string error;
    if (!parseMatchOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(matchUsage().c_str(), stdout);
        return 0;
    }
    if (!options.replayPath.empty()) return replay(options);

    // Records: the folder first, so a bad one fails before any match.
    RecordHeader header;
    if (!options.recordDir.empty()) {
        if (!prepareRecordFolder(options.recordDir, error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return kExitModule;
        }
    }

    if (options.clock == ClockMode::Match && !options.seedGiven) {
        options.seed = seedFromWallClock();
        options.seedGiven = true;
    }

    catchStopSignals();
    raiseDescriptorLimit();

    // In-process, the runner binds the modules and every match process is a
    // copy of it. Isolated, the runner never loads a module: it starts each
    // module once in a host to see that it loads and how complete its
    // sandbox is, and every match process starts hosts of its own.
    const int64_t matches = options.matches;
    const int64_t jobs = options.jobs > 0 ? std::min(options.jobs, matches) : defaultJobs(matches);
    BoundModules modules;
    IsolationSettings isolation;
    const std::string path1 = options.team1Path.empty() ? defaultModulePath("ZORVIK1") : options.team1Path;
    const std::string path2 = options.team2Path.empty() ? defaultModulePath("ZORVIK2") : options.team2Path;
    if (options.inProcess) {
        if (!bindTeams(options.team1Path, options.team2Path, modules, error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return kExitModule;
        }
    } else {
        isolation.budgetMs = options.budgetMs;
        isolation.hardLimitMs = options.hardLimitMs;
        // Room for a module that spends its whole budget on every call.
        isolation.cpuSeconds = (options.ticks / 100 + 100) * options.budgetMs / 1000 + 10;
        // A spinning host takes a core while it waits, so a match keeps about
        // three busy. Once the matches at once would fill more than half of
        // the cores, the hosts sleep between requests instead, and each match
        // keeps its simulator and hosts on one processor: a wake-up there is a
        // switch on the same processor rather than a call across to another.
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        isolation.spin = 2 * jobs <= (cores > 0 ? cores : 1) + 1;
        IsolationSettings quiet = isolation;
        quiet.passOutput = false;
        for (const auto& [team, path] : {std::pair{1, path1}, std::pair{2, path2}}) {
            const IsolatedTeam probe(team, path, quiet);
            if (probe.loadRefused()) {
                std::fprintf(stderr, "tarvo-match: %s\n", probe.loadError().c_str());
                return kExitModule;
            }
            if (!probe.sandboxGaps().empty()) {
                const std::string line = "the kernel refuses part of the module sandbox: " +
                                         probe.sandboxGaps();
                if (options.requireSandbox) {
                    std::fprintf(stderr, "tarvo-match: %s; --require-sandbox makes that an error\n",
                                 line.c_str());
                    return kExitModule;
                }
                if (sayOnce(line))
                    std::fprintf(stderr, "tarvo-match: %s; playing on without it\n", line.c_str());
            }
        }
    }

    const bool single = matches == 1;
    const TeamLabels labels{moduleLabel(options.team1Path, "ZORVIK1"),
                            moduleLabel(options.team2Path, "ZORVIK2")};

    ProgressBar bar(options.ticks * matches, matches);
    MatchSummary summary;
    // A finished match waits for the ones before it. An isolated module that
    // hangs is killed at the hard limit and its forfeit comes in order; only
    // a match that has given no word for much longer than that (a module
    // bound in-process that hangs for good) lets the later ones pass. The
    // margin covers hosts that load slowly on a loaded machine.
    ResultOrder order((options.hardLimitMs + kSilenceMarginMs) * 1'000'000);
    int64_t ended = 0;
    bool outputClosed = false;
    int64_t ticksPlayed = 0;

    // Results are written in match order, each as soon as all before it are in.
    const auto print = [&](int64_t match, const MatchOutcome& o) {
        const int64_t number = match + 1;
        if (o.ok) {
            summary.add(o.result);
            if (options.json) {
                std::printf("%s\n", matchJson(number, o.result).c_str());
            } else if (single) {
                std::fputs(matchText(o.result, labels).c_str(), stdout);
            } else {
                std::printf("%s\n", matchLine(number, o.result).c_str());
            }
        } else {
            summary.addFailure();
            if (options.json) {
                std::printf("%s\n",
                            failedMatchJson(number, o.error, options.clockSetting()).c_str());
            } else if (!single) {
                std::printf("match %lld: failed\n", static_cast<long long>(number));
            }
            std::fprintf(stderr, "tarvo-match: match %lld failed (%s): %s\n",
                         static_cast<long long>(number),
                         clockText(options.clock, options.seed).c_str(), o.error.c_str());
        }
    };

    if (!options.recordDir.empty()) {
        header.tarvoVersion = tarvoVersion();
        header.program = "tarvo-match";
        header.kickOff = options.kickOff;
        header.ticks = options.ticks;
        header.clock = options.clock;
        header.seed = options.clock == ClockMode::Match ? options.seed : 0;
        if (!describeModule(labels.team1, path1, header.team1, error) ||
            !describeModule(labels.team2, path2, header.team2, error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return kExitModule;
        }
    }

    ContractTeams teams(modules.team1, modules.team2);
    MatchPool pool(teams, options.ticks, options.kickOff, options.clockSetting());
    // Each match process plays its match: isolated, with module hosts of its
    // own; with --record, writing its own file.
    if (!options.inProcess || !options.recordDir.empty()) {
        pool.setPlay([&](int64_t match, const std::function<void(int64_t)>& progress,
                         MatchResult& result, std::string& why) {
            std::unique_ptr<IsolatedMatchTeams> isolated;
            Teams playing = teams;
            if (!options.inProcess) {
                if (!isolation.spin) keepOnOneProcessor(match);
                isolated = std::make_unique<IsolatedMatchTeams>(path1, path2, isolation);
                playing = isolated->teams();
            }
            if (options.recordDir.empty()) {
                result = playMatch(playing, options.ticks, options.kickOff, options.clockSetting(),
                                   match, progress);
                return true;
            }
            MatchRecording recording;
            RecordHeader h = header;
            h.match = match;
            if (!recording.open(recordPath(options.recordDir, match), h, why)) return false;
            result = playMatch(playing, options.ticks, options.kickOff, options.clockSetting(),
                               match, progress, &recording);
            if (!recording.ok()) {
                why = recording.error();
                return false;
            }
            return true;
        });
    }
    const auto printAll = [&](ResultOrder::Ready ready) {
        if (ready.empty() || outputClosed) return;
        bar.clear();
        for (const auto& [match, outcome] : ready) print(match, outcome);
        if (std::fflush(stdout) != 0 && errno == EPIPE) {
            outputClosed = true;
            pool.stop();
        }
    };
    const auto lastHeard = [&pool](int64_t match) { return pool.lastHeardNs(match); };
    pool.watch(stopPipe[0], STDOUT_FILENO, [&] { printAll(order.due(steadyNs(), lastHeard)); }, 100);
    const MatchPool::End end = pool.run(
        matches, jobs,
        [&](int64_t match, MatchOutcome outcome) {
            ++ended;
            // A match process that died leaves its record unfinished.
            if (!outcome.ok && !options.recordDir.empty())
                std::remove(RecordFileSink::partPath(recordPath(options.recordDir, match + 1)).c_str());
            printAll(order.finished(match, std::move(outcome)));
            if (ended < matches) bar.update(ticksPlayed, ended, true);
        },
        bar.enabled() ? MatchPool::ProgressFn([&](int64_t t) {
            ticksPlayed = t;
            if (ended < matches) bar.update(t, ended);  // no bar after the last result
        })
                      : MatchPool::ProgressFn());
    bar.clear();
    printAll(order.rest());
    if (end == MatchPool::End::Stopped) {
        // Every match process is gone; what finished has been written, and
        // the records of the matches stopped midway are not kept.
        if (!options.recordDir.empty())
            for (int64_t m = 1; m <= matches; ++m)
                std::remove(RecordFileSink::partPath(recordPath(options.recordDir, m)).c_str());
        if (stopSignal == 0) outputClosed = true;
        std::fflush(stdout);
        if (outputClosed) return 128 + SIGPIPE;
        std::fprintf(stderr, "tarvo-match: stopped by %s after %lld of %lld matches\n",
                     stopSignal == SIGINT ? "SIGINT" : "SIGTERM", static_cast<long long>(ended),
                     static_cast<long long>(matches));
        return 128 + stopSignal;
    }

    if (!single) {
        const std::string text = summary.text(labels.team1, labels.team2) +
                                 clockText(options.clock, options.seed) + "\n";
        std::fputs(text.c_str(), options.json ? stderr : stdout);
    }
    std::fflush(stdout);
    return summary.failed() > 0 ? kExitModule : 0;
}

// tarvo-match: plays TARVO matches without a window, for strategy developers.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "loader/module_loader.h"
#include "simulation/contract_team.h"
#include "tools/match_options.h"
#include "tools/match_play.h"
#include "tools/match_pool.h"
#include "tools/match_records.h"
#include "tools/match_report.h"
#include "tools/match_summary.h"
#include "tools/progress_bar.h"

namespace {

constexpr int kExitUsage = 2;   // a bad command line
constexpr int kExitModule = 1;  // a module that cannot be bound, or a failed match

std::string moduleLabel(const std::string& path, const char* shipped) {
    if (path.empty()) return shipped;
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int64_t defaultJobs(int64_t matches) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return std::clamp<int64_t>(matches, 1, cores > 0 ? cores : 1);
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
        std::string json = matchJson(record.header.match, outcome.result);
        json.insert(json.size() - 1, ",\"replayed\":true");
        std::fprintf(out, "%s\n", json.c_str());
    } else {
        const TeamLabels labels{record.header.team1.name, record.header.team2.name};
        std::fputs(matchText(outcome.result, labels).c_str(), out);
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

    BoundModules modules;
    if (!bindTeams(options.team1Path, options.team2Path, modules, error)) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return kExitModule;
    }

    const int64_t matches = options.matches;
    const int64_t jobs = options.jobs > 0 ? std::min(options.jobs, matches) : defaultJobs(matches);
    const bool single = matches == 1;
    const TeamLabels labels{moduleLabel(options.team1Path, "ZORVIK1"),
                            moduleLabel(options.team2Path, "ZORVIK2")};

    ProgressBar bar(options.ticks * matches, matches);
    MatchSummary summary;
    std::vector<std::optional<MatchOutcome>> outcomes(static_cast<std::size_t>(matches));
    int64_t nextToPrint = 0;
    int64_t ended = 0;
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
        const std::string path1 =
            options.team1Path.empty() ? defaultModulePath("ZORVIK1") : options.team1Path;
        const std::string path2 =
            options.team2Path.empty() ? defaultModulePath("ZORVIK2") : options.team2Path;
        if (!describeModule(moduleLabel(options.team1Path, "ZORVIK1"), path1, header.team1,
                            error) ||
            !describeModule(moduleLabel(options.team2Path, "ZORVIK2"), path2, header.team2,
                            error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return kExitModule;
        }
    }

    ContractTeams teams(modules.team1, modules.team2);
    MatchPool pool(teams, options.ticks, options.kickOff, options.clockSetting());
    if (!options.recordDir.empty()) {
        // Each match process writes its own file.
        pool.setPlay([&](int64_t match, const std::function<void(int64_t)>& progress,
                         MatchResult& result, std::string& why) {
            MatchRecording recording;
            RecordHeader h = header;
            h.match = match;
            if (!recording.open(recordPath(options.recordDir, match), h, why)) return false;
            result = playMatch(teams, options.ticks, options.kickOff, options.clockSetting(), match,
                               progress, &recording);
            if (!recording.ok()) {
                why = recording.error();
                return false;
            }
            return true;
        });
    }
    pool.run(
        matches, jobs,
        [&](int64_t match, MatchOutcome outcome) {
            ++ended;
            outcomes[static_cast<std::size_t>(match)] = std::move(outcome);
            bar.clear();
            while (nextToPrint < matches && outcomes[static_cast<std::size_t>(nextToPrint)]) {
                print(nextToPrint, *outcomes[static_cast<std::size_t>(nextToPrint)]);
                outcomes[static_cast<std::size_t>(nextToPrint)].reset();
                ++nextToPrint;
            }
            std::fflush(stdout);
            if (ended < matches) bar.update(ticksPlayed, ended, true);
        },
        bar.enabled() ? MatchPool::ProgressFn([&](int64_t t) {
            ticksPlayed = t;
            if (ended < matches) bar.update(t, ended);  // no bar after the last result
        })
                      : MatchPool::ProgressFn());
    bar.clear();

    if (!single) {
        const std::string text = summary.text(labels.team1, labels.team2) +
                                 clockText(options.clock, options.seed) + "\n";
        std::fputs(text.c_str(), options.json ? stderr : stdout);
    }
    std::fflush(stdout);
    return summary.failed() > 0 ? kExitModule : 0;
}

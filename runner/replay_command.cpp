#include "runner/replay_command.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "record/record_stream.h"
#include "runner/match_log.h"
#include "runner/match_records.h"
#include "runner/rerun.h"

namespace tarvo {

namespace {

constexpr int kExitFailed = 1;   // a module that cannot be bound, a record that cannot be read or diverges
constexpr int kExitDiffers = 3;  // --rerun: the module answered otherwise than the record

// --replay FILE --rerun T=PATH: the module asked beside the record's answers.
int rerun(const ReplayCommand& options, const Record& record) {
    const int side = options.rerunTeam;
    const std::string& path = options.rerunPath;
    std::string error, notice;
    const std::unique_ptr<Team> module =
        rerunModule(side, path, options.setup, record.header.ticks, false, error, notice);
    if (!notice.empty()) std::fprintf(stderr, "tarvo-match: %s\n", notice.c_str());
    if (!module) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return kExitFailed;
    }
    const RerunOutcome outcome = rerunMatch(record, side, *module, options.rerunAll, options.rerunOwn);
    if (outcome.diverged) {
        std::fprintf(stderr, "%s: the match diverges from its record at tick %lld (%s)\n",
                     options.path.c_str(), static_cast<long long>(outcome.divergedAt),
                     outcome.divergence.c_str());
        return kExitFailed;
    }
    if (options.json)
        std::printf("%s\n", rerunJson(outcome, side, path).c_str());
    else
        std::fputs(rerunText(outcome, side, path).c_str(), stdout);
    std::fflush(stdout);
    return outcome.agrees() ? 0 : kExitDiffers;
}

// --replay FILE: no module, the record's answers through the core.
}  // namespace

// --replay FILE --log: the match over time, one row a line.
static int printLog(const ReplayCommand& options, RecordStream& record) {
    const MatchLog log = buildMatchLog(record);
    if (!log.readError.empty()) {
        std::fprintf(stderr, "%s\n", log.readError.c_str());
        return kExitFailed;
    }
    LogFilter filter;
    filter.team = static_cast<int>(options.logTeam);
    filter.robot = static_cast<int>(options.logRobot);
    filter.kinds = options.logKinds;
    filter.text = options.logText;
    for (const LogRow& row : log.rows) {
        if (!logRowMatches(row, filter)) continue;
        if (options.json)
            std::printf("%s\n", logRowJson(row).c_str());
        else
            std::printf("%7s s  %9lld  %-12s %s\n", matchTimeText(row.tick).c_str(),
                        static_cast<long long>(row.tick), logRowKind(row).c_str(), logRowText(row).c_str());
    }
    std::fflush(stdout);
    // The rows up to a divergence are the record's; what follows is not.
    if (log.diverged) {
        std::fprintf(stderr, "%s: the match diverges from its record at tick %lld (%s)\n",
                     options.path.c_str(), static_cast<long long>(log.divergedAt), log.divergence.c_str());
        return kExitFailed;
    }
    return 0;
}

int runReplayCommand(const ReplayCommand& options) {
    const std::string& path = options.path;
    std::string error;
    if (options.rerunTeam != 0) {
        // A re-run looks ahead in the record's answers: it is read whole.
        Record whole;
        if (!readRecord(path, whole, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitFailed;
        }
        return rerun(options, whole);
    }
    // Read as it is played: a record of any length in the memory of a chunk.
    RecordStream record;
    if (!record.open(path, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailed;
    }
    if (options.log) return printLog(options, record);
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
        return kExitFailed;
    }
    if (outcome.diverged) {
        std::fprintf(stderr, "%s: the match diverges from its record at tick %lld (%s)\n", path.c_str(),
                     static_cast<long long>(outcome.divergedAt), outcome.divergence.c_str());
        return kExitFailed;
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

}  // namespace tarvo

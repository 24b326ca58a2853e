#include "runner/batch_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "isolation/channel.h"
#include "record/record_file_sink.h"
#include "runner/batch_teams.h"
#include "runner/match_pool.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/match_stats.h"
#include "runner/match_summary.h"
#include "runner/progress_bar.h"
#include "runner/result_order.h"

namespace tarvo {

namespace {

constexpr int kExitFailed = 1;  // a module that cannot be bound, or a failed match
// Beyond the hard limit, before a silent match lets later results pass.
constexpr int64_t kSilenceMarginMs = 5000;

// A batch of matches from its command to its exit code: the teams and the
// records are made ready before any match, the pool plays the matches, and
// the results are written in match order as they come.
class Batch {
public:
    Batch(const BatchCommand& command, int (*stopSignal)())
        : command_(command),
          stopSignal_(stopSignal),
          matches_(command.matches),
          jobs_(std::clamp<int64_t>(command.jobs, 1, matches_)),
          labels_{command.setup.moduleLabel(1), command.setup.moduleLabel(2)},
          bar_(command.recipe.ticks * matches_, matches_),
          // A finished match waits for the ones before it. An isolated module
          // that hangs is killed at the hard limit and its forfeit comes in
          // order; only a match that has given no word for much longer than
          // that (a module bound in-process that hangs for good) lets the later
          // ones pass. The margin covers hosts that load slowly on a loaded
          // machine.
          order_((command.setup.hardLimitMs + kSilenceMarginMs) * 1'000'000) {}

    // Both teams and the record header; false with a one-line error.
    bool prepare(std::string& error) { return prepareTeams(error) && prepareRecordHeader(error); }
    // Plays every match; returns the exit code.
    int play();

private:
    bool prepareTeams(std::string& error);
    bool prepareRecordHeader(std::string& error);
    void print(int64_t match, const MatchOutcome& o);
    void printReady(ResultOrder::Ready ready);
    void finished(int64_t match, MatchOutcome outcome);
    int stopped();
    int summarise();
    bool recording() const { return !command_.recordDir.empty(); }
    const MatchClockSetting& clock() const { return command_.recipe.clock; }

    const BatchCommand& command_;
    int (*stopSignal_)();
    const int64_t matches_;
    const int64_t jobs_;
    const TeamLabels labels_;
    BatchTeams teams_;
    RecordHeader header_;
    ProgressBar bar_;
    MatchSummary summary_;
    StatsTotals statsTotals_;
    ResultOrder order_;
    MatchPool* pool_ = nullptr;
    int64_t ended_ = 0;
    int64_t ticksPlayed_ = 0;
    bool outputClosed_ = false;
};

// In-process, the runner binds the modules and every match process is a copy
// of it. Isolated, the runner never loads a module: it starts each module
// once in a host to see that it loads and how complete its sandbox is, and
// every match process starts hosts of its own.
bool Batch::prepareTeams(std::string& error) {
    std::vector<std::string> notices;
    const bool ok = teams_.prepare(command_.setup, command_.recipe.ticks, jobs_, error, notices);
    for (const std::string& line : notices) std::fprintf(stderr, "tarvo-match: %s\n", line.c_str());
    return ok;
}

bool Batch::prepareRecordHeader(std::string& error) {
    if (!recording()) return true;
    header_ = batchRecordHeader(command_.recipe, "tarvo-match");
    header_.seed = clock().seed;
    header_.team1Own = command_.recipe.own1;
    header_.team2Own = command_.recipe.own2;
    return describeModule(labels_.team1, teams_.file(0), header_.team1, error) &&
           describeModule(labels_.team2, teams_.file(1), header_.team2, error);
}

// One result, as text or JSON: a single match in full, several a line each.
void Batch::print(int64_t match, const MatchOutcome& o) {
    const int64_t number = match + 1;
    const bool single = matches_ == 1;
    if (o.ok) {
        summary_.add(o.result);
        if (o.result.stats) statsTotals_.add(*o.result.stats);
        if (command_.json) {
            std::printf("%s\n", matchJson(number, o.result).c_str());
        } else if (single) {
            std::fputs(matchText(o.result, labels_).c_str(), stdout);
        } else {
            std::printf("%s\n", matchLine(number, o.result).c_str());
        }
        return;
    }
    summary_.addFailure();
    if (command_.json) {
        std::printf("%s\n", failedMatchJson(number, o.error, clock()).c_str());
    } else if (!single) {
        std::printf("match %lld: failed\n", static_cast<long long>(number));
    }
    std::fprintf(stderr, "tarvo-match: match %lld failed (%s): %s\n", static_cast<long long>(number),
                 clockText(clock().mode, clock().seed).c_str(), o.error.c_str());
}

// Results are written in match order, each as soon as all before it are in.
void Batch::printReady(ResultOrder::Ready ready) {
    if (ready.empty() || outputClosed_) return;
    bar_.clear();
    for (const auto& [match, outcome] : ready) print(match, outcome);
    if (std::fflush(stdout) != 0 && errno == EPIPE) {
        outputClosed_ = true;
        pool_->stop();
    }
}

void Batch::finished(int64_t match, MatchOutcome outcome) {
    ++ended_;
    // A match process that died leaves its record unfinished.
    if (!outcome.ok && recording())
        std::remove(RecordFileSink::partPath(recordPath(command_.recordDir, match + 1)).c_str());
    printReady(order_.finished(match, std::move(outcome)));
    if (ended_ < matches_) bar_.update(ticksPlayed_, ended_, true);
}

int Batch::play() {
    Teams none;
    MatchPool pool(none, command_.recipe.ticks, command_.recipe.kickOff, clock());
    pool_ = &pool;
    pool.keepOpen(teams_.keepOpen());  // for the hosts
    // In a match process of its own: isolated, with module hosts of its
    // own; with --record, writing its own file.
    pool.setPlay(recipePlay(command_.recipe, teams_, command_.recordDir, header_));
    const auto lastHeard = [&pool](int64_t match) { return pool.lastHeardNs(match); };
    pool.watch(
        command_.stopFd, STDOUT_FILENO, [&] { printReady(order_.due(monotonicNs(), lastHeard)); }, 100);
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
            std::remove(RecordFileSink::partPath(recordPath(command_.recordDir, m)).c_str());
    const int sig = stopSignal_ ? stopSignal_() : 0;
    if (sig == 0) outputClosed_ = true;
    std::fflush(stdout);
    if (outputClosed_) return 128 + SIGPIPE;
    std::fprintf(stderr, "tarvo-match: stopped by %s after %lld of %lld matches\n",
                 sig == SIGINT ? "SIGINT" : "SIGTERM", static_cast<long long>(ended_),
                 static_cast<long long>(matches_));
    return 128 + sig;
}

// Several matches end with their summary (on stderr when stdout is JSON).
int Batch::summarise() {
    if (matches_ > 1) {
        std::string text = summary_.text(labels_.team1, labels_.team2);
        if (statsTotals_.matches() > 0) text += statsTotals_.text(labels_.team1, labels_.team2);
        text += clockText(clock().mode, clock().seed) + "\n";
        std::fputs(text.c_str(), command_.json ? stderr : stdout);
    }
    std::fflush(stdout);
    return summary_.failed() > 0 ? kExitFailed : 0;
}

}  // namespace

int runBatchCommand(const BatchCommand& command, int (*stopSignal)()) {
    Batch batch(command, stopSignal);
    std::string error;
    if (!batch.prepare(error)) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return kExitFailed;
    }
    return batch.play();
}

}  // namespace tarvo

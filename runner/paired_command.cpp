/*
 * Carries a paired run from its settings to the exit status. Teams and record descriptions are
 * made ready first, because the run reads them; then the pairs are played, and each counted match
 * comes back through a callback that prints it and notes failures or a closed output. Those two
 * notes, kept in the program object, later settle the exit status. Diagnostics go to stderr, and
 * leftover record files are removed before the closing figures are written.
 */
#include "runner/paired_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "record/record_file_sink.h"
#include "runner/batch_teams.h"
#include "runner/match_recipe.h"
#include "runner/match_records.h"
#include "runner/match_report.h"

namespace tarvo {

namespace {

// Match 4, for example, ends in "(pair 2, leg 2)".
std::string pairedLine(int64_t match, const MatchResult& r) {
    const PairLeg pl = pairLegOf(match);
    return matchLine(match, r) + " (pair " + std::to_string(pl.pair) + ", leg " + std::to_string(pl.leg) +
           ")";
}

// One paired run of the program: its teams and records made ready, the lines
// written as pairs are counted, and the closing figures.
class PairedProgram {
public:
    // The command is held by reference and must outlive this object. Its run settings are copied,
    // because prepare() adds the record header and module descriptions to them.
    explicit PairedProgram(const PairedCommand& c)
        : c_(c), run_(c.run), labels_{c.setup.moduleLabel(1), c.setup.moduleLabel(2)}, sprt_(c.run.sprt) {
        // The sides in the command replace whatever its run settings held.
        run_.ownA = c.ownA;
        run_.ownB = c.ownB;
    }

    // Both modules and the records' header; false with a one-line error.
    bool prepare(std::string& error);
    int play(int (*stopSignal)());

private:
    void write(int64_t match, const MatchOutcome& o);
    void dropUnkeptRecords(const PairedRunResult& r) const;
    int stopped(const PairedRunResult& r, int (*stopSignal)());

    const PairedCommand& c_;
    PairedRunSettings run_;
    const PairedLabels labels_;
    const bool sprt_;
    BatchTeams teams_;
    // Once set, write() prints no more match lines but still counts and reports failures, and
    // stopped() answers with the SIGPIPE status even if a signal came too.
    bool outputClosed_ = false;
    int64_t failed_ = 0;
};

bool PairedProgram::prepare(std::string& error) {
    // As for a batch: each module read once, hosts spin only while there
    // are processors to spare, and the hosts of the matches at once fit in
    // memory.
    std::vector<std::string> notices;
    const bool ok = teams_.prepare(c_.setup, run_.ticks, run_.jobs, error, notices);
    // Printed before the result is looked at, so notices show even when preparing failed.
    for (const std::string& line : notices) std::fprintf(stderr, "tarvo-match: %s\n", line.c_str());
    if (!ok) return false;
    if (run_.recordDir.empty()) return true;
    MatchRecipe recipe;
    recipe.ticks = run_.ticks;
    recipe.kickOff = run_.kickOff;
    recipe.clock = run_.clock;
    run_.recordHeader = batchRecordHeader(recipe, "tarvo-match");
    // Module B is described only after A succeeded, so a message about A is not overwritten.
    return describeModule(labels_.a, teams_.file(0), run_.recordA, error) &&
           describeModule(labels_.b, teams_.file(1), run_.recordB, error);
}

void PairedProgram::write(int64_t match, const MatchOutcome& o) {
    if (!o.ok) {
        ++failed_;
        std::fprintf(stderr, "tarvo-match: match %lld failed (%s): %s\n", static_cast<long long>(match),
                     clockText(run_.clock.mode, run_.clock.seed).c_str(), o.error.c_str());
    }
    if (sprt_ || outputClosed_) return;  // a test says its figures at the end only
    if (c_.json) {
        std::printf(
            "%s\n",
            (o.ok ? pairedMatchJson(match, o.result) : failedMatchJson(match, o.error, run_.clock)).c_str());
    } else {
        // The temporary strings live until the whole printf call ends, so their c_str() pointers
        // stay valid for it.
        std::printf("%s\n", o.ok ? pairedLine(match, o.result).c_str()
                                 : ("match " + std::to_string(match) + ": failed").c_str());
    }
    // Flushing after each line lets a reader follow the run and shows early that it has gone.
    // EPIPE can be seen here only if SIGPIPE does not end the process first.
    if (std::fflush(stdout) != 0 && errno == EPIPE) outputClosed_ = true;
}

// The records of matches that failed, or were stopped midway once the run
// was decided or interrupted, are not kept.
void PairedProgram::dropUnkeptRecords(const PairedRunResult& r) const {
    if (run_.recordDir.empty()) return;
    const int64_t cap = run_.sprt ? run_.sprt->maxPairs : run_.pairs;
    // Failed pairs were counted too, so they move the limit. With firstPair 0, a cap of 10, 3
    // scored pairs and 1 failed one, counted is 8: matches 9 to 20 lose their records, while 1 to
    // 8 lose only part files.
    const int64_t counted = 2 * (run_.firstPair + r.progress.pentanomial.pairs() + r.progress.failedPairs);
    for (int64_t m = 2 * run_.firstPair + 1; m <= 2 * (run_.firstPair + cap); ++m) {
        std::remove(RecordFileSink::partPath(recordPath(run_.recordDir, m)).c_str());
        if (m > counted) std::remove(recordPath(run_.recordDir, m).c_str());
    }
}

int PairedProgram::stopped(const PairedRunResult& r, int (*stopSignal)()) {
    std::fflush(stdout);
    const int sig = stopSignal ? stopSignal() : 0;
    // Without a signal, the stop is put down to a closed output: 128 + 13 = 141. SIGINT gives 130
    // and SIGTERM 143.
    if (sig == 0 || outputClosed_) return 128 + SIGPIPE;
    std::fprintf(stderr, "tarvo-match: stopped by %s after %lld pairs\n",
                 sig == SIGINT ? "SIGINT" : "SIGTERM",
                 static_cast<long long>(r.progress.pentanomial.pairs()));
    return 128 + sig;
}

int PairedProgram::play(int (*stopSignal)()) {
    const bool progressShown = sprt_ && isatty(STDERR_FILENO) == 1;
    PairedRunCallbacks callbacks;
    callbacks.stopFd = c_.stopFd;
    callbacks.outputFd = STDOUT_FILENO;
    callbacks.match = [this](int64_t match, const MatchOutcome& o) { write(match, o); };
    if (progressShown) {
        callbacks.pair = [](const PairedProgress& p) {
            // The carriage return and erase sequence clear the old line first, so a shorter one
            // leaves no remains behind it.
            std::fprintf(stderr, "\r\033[K%s", pairedProgressLine(p).c_str());
            std::fflush(stderr);
        };
    }
    const PairedRunResult r = runPairs(run_, teams_, callbacks);
    if (progressShown) std::fputs("\r\033[K", stderr);
    // Done before the stop is looked at, so an interrupted run is tidied as well.
    dropUnkeptRecords(r);
    if (r.stopped) return stopped(r, stopSignal);
    const ClockMode clock = run_.clock.mode;
    const uint64_t seed = run_.clock.seed;
    if (c_.json) {
        const std::string object = pairedJson(r.progress, labels_, run_.sprt, clock, seed);
        // Without a test, stdout already carries one object per match, so the closing object goes
        // to stderr. With a test it is the sole output on stdout.
        std::fprintf(sprt_ ? stdout : stderr, "%s\n", object.c_str());
    } else {
        std::fputs(pairedText(r.progress, labels_, run_.sprt, clock, seed).c_str(), stdout);
    }
    std::fflush(stdout);
    return failed_ > 0 ? 1 : 0;
}

}  // namespace

int runPairedCommand(const PairedCommand& c, int (*stopSignal)()) {
    PairedProgram program(c);
    std::string error;
    if (!program.prepare(error)) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return 1;
    }
    return program.play(stopSignal);
}

}  // namespace tarvo

#include "runner/paired_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "isolation/machine_share.h"
#include "loader/module_loader.h"
#include "record/record_file_sink.h"
#include "record/record_writer.h"
#include "runner/leg_teams.h"
#include "runner/match_records.h"
#include "runner/match_report.h"

namespace tarvo {

namespace {

std::string pairedLine(int64_t match, const MatchResult& r) {
    const PairLeg pl = pairLegOf(match);
    return matchLine(match, r) + " (pair " + std::to_string(pl.pair) + ", leg " + std::to_string(pl.leg) +
           ")";
}

}  // namespace

int runPairedCommand(const PairedCommand& c, int (*stopSignal)()) {
    TeamSetup setup = c.setup;
    const PairedLabels labels{setup.moduleLabel(1), setup.moduleLabel(2)};
    PairedRunSettings run = c.run;
    std::string error;
    // Each module read once: the records' hashes and every match of the run
    // come from that copy, whatever happens to the file meanwhile.
    ModuleFile files[2];
    if (!setup.openModules(files, error)) {
        std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
        return 1;
    }
    setup.files[0] = &files[0];
    setup.files[1] = &files[1];
    LegTeamsFn teams;
    if (setup.inProcess) {
        BoundModules modules;
        if (!setup.bindInProcess(modules, error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return 1;
        }
        teams = boundLegTeams(modules.team1, modules.team2);
    } else {
        // As for a batch: hosts spin only while there are processors to
        // spare, and the hosts of the matches at once fit in memory.
        IsolationSettings isolation = setup.hostSettings(run.ticks);
        isolation.machineJobs = run.jobs;
        isolation.addressSpaceMb = hostAddressSpaceMb(usableMemoryBytes(), run.jobs);
        std::vector<std::string> notices;
        const bool ok = setup.checkHosted(run.ticks, error, notices);
        for (const std::string& line : notices) std::fprintf(stderr, "tarvo-match: %s\n", line.c_str());
        if (!ok) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return 1;
        }
        teams =
            hostedLegTeams(setup.modulePath(1), setup.modulePath(2), isolation, files[0].fd(), files[1].fd());
        run.keepOpen = {files[0].fd(), files[1].fd()};
    }
    if (!run.recordDir.empty()) {
        RecordHeader& h = run.recordHeader;
        h.tarvoVersion = tarvoVersion();
        h.program = "tarvo-match";
        h.ticks = run.ticks;
        h.kickOff = run.kickOff;
        h.clock = run.clock.mode;
        h.seed = run.clock.mode == ClockMode::Match ? run.clock.seed : 0;
        if (!describeModule(labels.a, files[0], run.recordA, error) ||
            !describeModule(labels.b, files[1], run.recordB, error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return 1;
        }
    }
    const SidedModule a{setup.modulePath(1), c.ownA}, b{setup.modulePath(2), c.ownB};

    const bool sprt = c.run.sprt.has_value();
    const bool progressShown = sprt && isatty(STDERR_FILENO) == 1;
    const ClockMode clock = run.clock.mode;
    const uint64_t seed = run.clock.seed;
    bool outputClosed = false;
    int64_t failed = 0;
    PairedRunCallbacks callbacks;
    callbacks.stopFd = c.stopFd;
    callbacks.outputFd = STDOUT_FILENO;
    callbacks.match = [&](int64_t match, const MatchOutcome& o) {
        if (!o.ok) {
            ++failed;
            std::fprintf(stderr, "tarvo-match: match %lld failed (%s): %s\n", static_cast<long long>(match),
                         clockText(clock, seed).c_str(), o.error.c_str());
        }
        if (sprt || outputClosed) return;  // a test says its figures at the end only
        if (c.json) {
            std::printf("%s\n",
                        (o.ok ? pairedMatchJson(match, o.result) : failedMatchJson(match, o.error, run.clock))
                            .c_str());
        } else {
            std::printf("%s\n", o.ok ? pairedLine(match, o.result).c_str()
                                     : ("match " + std::to_string(match) + ": failed").c_str());
        }
        if (std::fflush(stdout) != 0 && errno == EPIPE) outputClosed = true;
    };
    if (progressShown) {
        callbacks.pair = [](const PairedProgress& p) {
            std::fprintf(stderr, "\r\033[K%s", pairedProgressLine(p).c_str());
            std::fflush(stderr);
        };
    }
    const PairedRunResult r = runPairs(run, a, b, teams, callbacks);
    if (progressShown) std::fputs("\r\033[K", stderr);
    // The records of matches that failed, or were stopped midway once the
    // run was decided or interrupted, are not kept.
    if (!run.recordDir.empty()) {
        const int64_t cap = run.sprt ? run.sprt->maxPairs : run.pairs;
        const int64_t counted = 2 * (run.firstPair + r.progress.pentanomial.pairs() + r.progress.failedPairs);
        for (int64_t m = 2 * run.firstPair + 1; m <= 2 * (run.firstPair + cap); ++m) {
            std::remove(RecordFileSink::partPath(recordPath(run.recordDir, m)).c_str());
            if (m > counted) std::remove(recordPath(run.recordDir, m).c_str());
        }
    }
    if (r.stopped) {
        std::fflush(stdout);
        const int sig = stopSignal ? stopSignal() : 0;
        if (sig == 0 || outputClosed) return 128 + SIGPIPE;
        std::fprintf(stderr, "tarvo-match: stopped by %s after %lld pairs\n",
                     sig == SIGINT ? "SIGINT" : "SIGTERM",
                     static_cast<long long>(r.progress.pentanomial.pairs()));
        return 128 + sig;
    }
    const std::optional<SprtSettings>& settings = run.sprt;
    if (c.json) {
        const std::string object = pairedJson(r.progress, labels, settings, clock, seed);
        std::fprintf(sprt ? stdout : stderr, "%s\n", object.c_str());
    } else {
        std::fputs(pairedText(r.progress, labels, settings, clock, seed).c_str(), stdout);
    }
    std::fflush(stdout);
    return failed > 0 ? 1 : 0;
}

}  // namespace tarvo

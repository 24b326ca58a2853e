#include "runner/paired_command.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "loader/module_loader.h"
#include "runner/leg_teams.h"
#include "runner/match_report.h"

namespace tarvo {

namespace {

// Each module once in a host, to see that it loads and how complete its
// sandbox is, before any match.
bool checkHosted(const PairedCommand& c) {
    IsolationSettings quiet = c.isolation;
    quiet.passOutput = false;
    for (const SidedModule* m : {&c.a, &c.b}) {
        const IsolatedTeam probe(m == &c.a ? 1 : 2, m->path, quiet);
        if (probe.loadRefused()) {
            std::fprintf(stderr, "tarvo-match: %s\n", probe.loadError().c_str());
            return false;
        }
        if (!probe.sandboxGaps().empty()) {
            const std::string line = "the kernel refuses part of the module sandbox: " + probe.sandboxGaps();
            if (c.requireSandbox) {
                std::fprintf(stderr, "tarvo-match: %s; --require-sandbox makes that an error\n", line.c_str());
                return false;
            }
            if (sayOnce(line)) std::fprintf(stderr, "tarvo-match: %s; playing on without it\n", line.c_str());
        }
    }
    return true;
}

std::string pairedLine(int64_t match, const MatchResult& r) {
    const PairLeg pl = pairLegOf(match);
    return matchLine(match, r) + " (pair " + std::to_string(pl.pair) + ", leg " + std::to_string(pl.leg) + ")";
}

}  // namespace

int runPairedCommand(const PairedCommand& c, int (*stopSignal)()) {
    LegTeamsFn teams;
    if (c.inProcess) {
        BoundModules modules;
        std::string error;
        if (!bindTeams(c.a.path, c.b.path, modules, error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return 1;
        }
        teams = boundLegTeams(modules.team1, modules.team2);
    } else {
        if (!checkHosted(c)) return 1;
        teams = hostedLegTeams(c.a.path, c.b.path, c.isolation);
    }

    const bool sprt = c.run.sprt.has_value();
    const bool progressShown = sprt && isatty(STDERR_FILENO) == 1;
    const ClockMode clock = c.run.clock.mode;
    const uint64_t seed = c.run.clock.seed;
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
            std::printf("%s\n", (o.ok ? pairedMatchJson(match, o.result)
                                      : failedMatchJson(match, o.error, c.run.clock))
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
    const PairedRunResult r = runPairs(c.run, c.a, c.b, teams, callbacks);
    if (progressShown) std::fputs("\r\033[K", stderr);
    if (r.stopped) {
        std::fflush(stdout);
        const int sig = stopSignal ? stopSignal() : 0;
        if (sig == 0 || outputClosed) return 128 + SIGPIPE;
        std::fprintf(stderr, "tarvo-match: stopped by %s after %lld pairs\n", sig == SIGINT ? "SIGINT" : "SIGTERM",
                     static_cast<long long>(r.progress.pentanomial.pairs()));
        return 128 + sig;
    }
    const std::optional<SprtSettings>& settings = c.run.sprt;
    if (c.json) {
        const std::string object = pairedJson(r.progress, c.labels, settings, clock, seed);
        std::fprintf(sprt ? stdout : stderr, "%s\n", object.c_str());
    } else {
        std::fputs(pairedText(r.progress, c.labels, settings, clock, seed).c_str(), stdout);
    }
    std::fflush(stdout);
    return failed > 0 ? 1 : 0;
}

}  // namespace tarvo

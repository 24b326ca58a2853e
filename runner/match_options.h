// tarvo-match's command line: what to play and how to report it. The options
// it shares with the desktop program come from runner/shared_options.h. It
// lives beside the runner library, not with the program, so that the Python
// package's command lines check their shared options with it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/shared_options.h"
#include "simulation/match_constants.h"

namespace tarvo {

constexpr int64_t kMaxMatches = 1000000;
constexpr int64_t kMaxJobs = 1024;

struct MatchOptions : SharedOptions {
    // On the match clock (the runner's default) match N of a run starts at
    // the time of day that the seed and N give; without --seed the runner
    // draws one. With --record, recordPath is the folder that gets
    // DIR/match-N.tarvo for every match.
    MatchOptions() { clock = ClockMode::Match; }

    int64_t ticks = kDefaultTicks;  // running ticks after the kick-off
    bool kickOff = true;            // false: tick from the initial world, no kick-off
    int64_t matches = 1;
    int64_t jobs = 0;  // matches at a time; 0 = one per core, at most matches
    bool json = false;
    int64_t traceEvery = 0;               // with replayPath: a trace line every traceEvery ticks
    std::vector<std::string> exportHtml;  // --export-html: OUT.html, RECORD (nothing is played)
    std::string checkPath;                // --check MODULE: the contract check (nothing else is played)
    std::vector<std::string> testFiles;   // --test FILE...: behaviour tests (nothing else is played)
    std::string junitPath;                // --junit OUT.xml: with --test, the verdicts as JUnit XML

    // --pairs: each match number is played twice, the modules exchanging
    // sides; matches then counts pairs.
    bool pairs = false;
    // --sprt NEW OLD: pairs of NEW (team1Path) against OLD (team2Path) until
    // the sequential test decides; a module without a side is a team-1 module.
    bool sprt = false;
    double elo0 = 0;
    double elo1 = 10;
    double alpha = 0.05;
    double beta = 0.05;
    int64_t maxPairs = 20000;

    bool stats = false;  // each match's statistics in its result (and the summary)
    // With replayPath: re-run the module rerunPath for side rerunTeam (1, 2)
    // against the record, as written for side rerunOwn (0: the side the
    // record says); rerunAll goes on past the first difference.
    int rerunTeam = 0;
    std::string rerunPath;
    int rerunOwn = 0;
    bool rerunAll = false;

    // With replayPath: the log over time instead of the result (runner/match_log.h),
    // its rows kept by team, robot, kind and a part of their text.
    bool log = false;
    int64_t logTeam = 0;
    int64_t logRobot = 0;
    std::vector<std::string> logKinds;
    std::string logText;
};

// Fills options from argv[1..]. On a usage error returns false with a
// one-line message in error.
bool parseMatchOptions(int argc, const char* const* argv, MatchOptions& options, std::string& error);

// The --help text: every flag, the output and the exit codes.
std::string matchUsage();

}  // namespace tarvo

// The runner's command line: what to play and how to report it.
#pragma once

#include <cstdint>
#include <string>

#include "loader/match_clock.h"
#include "simulation/match_constants.h"

namespace tarvo {

constexpr int64_t kMaxMatches = 1000000;
constexpr int64_t kMaxJobs = 1024;

struct MatchOptions {
    std::string team1Path;  // empty: the shipped ZORVIK1 beside the executable
    std::string team2Path;  // empty: the shipped ZORVIK2
    int64_t ticks = kDefaultTicks;  // running ticks after the kick-off
    bool kickOff = true;            // false: tick from the initial world, no kick-off
    int64_t matches = 1;
    int64_t jobs = 0;               // matches at a time; 0 = one per core, at most matches
    bool json = false;
    bool help = false;
    // How the modules read the time of day. On the match clock (the default)
    // match N of a run starts at the time of day that seed and N give.
    ClockMode clock = ClockMode::Match;
    uint64_t seed = 0;       // 0..kMaxSeed
    bool seedGiven = false;  // --seed was given; else the runner draws one
    std::string recordDir;   // non-empty: write DIR/match-N.tarvo for every match
    std::string replayPath;  // non-empty: re-play this record instead of playing
    int64_t traceEvery = 0;  // with replayPath: a trace line every traceEvery ticks

    // Where the modules play: each in a sandboxed module host of its own (the
    // default), or bound into the match process (--in-process, trusted code).
    bool inProcess = false;
    int64_t budgetMs = kDefaultBudgetMs;        // wall time a team's call may take before its answer is dropped
    int64_t hardLimitMs = kDefaultHardLimitMs;   // past this the team's host is killed and the team forfeits
    bool requireSandbox = false;  // a sandbox part the kernel refuses is an error, not a warning

    MatchClockSetting clockSetting() const { return {clock, seed}; }
};

// Fills options from argv[1..]. On a usage error returns false with a
// one-line message in error.
bool parseMatchOptions(int argc, const char* const* argv, MatchOptions& options,
                       std::string& error);

// The --help text: every flag, the output and the exit codes.
std::string matchUsage();

}  // namespace tarvo

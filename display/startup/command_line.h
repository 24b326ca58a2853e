// The desktop program's options. None is needed: without any, the program
// plays the shipped modules and waits for "Iniciar Simulação".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "display/play/match_speed.h"

namespace tarvo {

struct ProgramOptions {
    std::string team1Path;  // empty: the shipped ZORVIK1 beside the program
    std::string team2Path;  // empty: the shipped ZORVIK2
    bool autostart = false;                 // kick off as soon as the windows are up
    std::optional<double> quitAfterSeconds; // match time, seconds
    MatchSpeed speed;                       // real time unless --speed
    // The time of day the modules read: the wall clock, or the match clock
    // from a seed (--seed S, or --clock match with a seed drawn at start).
    bool matchClock = false;
    std::optional<uint64_t> seed;
    std::string recordPath;  // --record FILE: write the match's record there
    std::string replayPath;  // --replay FILE: view this record instead of playing
    bool help = false;
    // Each module plays in a sandboxed module host of its own unless
    // inProcess; a host that fails stops the match with a message.
    bool inProcess = false;
    int64_t budgetMs = 50;
    int64_t hardLimitMs = 1000;
    bool requireSandbox = false;
};

struct CommandLine {
    bool ok = false;
    ProgramOptions options;
    std::string error;  // one line when !ok

    // Reads argv[1..argc-1]. Options take their value as the next argument or
    // after '='.
    static CommandLine parse(int argc, const char* const* argv);
    // The --help text.
    static std::string usage();
};

}  // namespace tarvo

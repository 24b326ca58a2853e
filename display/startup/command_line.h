// The desktop program's options. None is needed: without any, the program
// plays the shipped modules and waits for "Iniciar Simulação".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "display/play/match_speed.h"
#include "runner/shared_options.h"

namespace tarvo {

// What the desktop program alone accepts, beside the options it shares with
// tarvo-match (the modules and how they play, the clock, the record: --record
// FILE writes the match's record there, --replay FILE views one instead of
// playing). The desktop reads the wall clock unless told otherwise.
struct ProgramOptions : SharedOptions {
    bool autostart = false;                  // kick off as soon as the windows are up
    std::optional<double> quitAfterSeconds;  // match time, seconds
    MatchSpeed speed;                        // real time unless --speed
    std::optional<double> atSeconds;         // --at: a replay opens at this match time
    bool reloadAtOnce = false;               // a rebuilt module plays at once, not from the next kick-off
    // --rerun T=PATH[:SIDE] with --replay: a module asked beside the record.
    std::optional<RerunModuleOption> rerun;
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

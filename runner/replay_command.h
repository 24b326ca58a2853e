// tarvo-match --replay: a record played again through the core with no
// module (checked against every hash it holds, optionally traced), or with
// --rerun a module asked beside the record's answers. The program's option
// parsing fills ReplayCommand; this does the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runner/team_setup.h"

namespace tarvo {

struct ReplayCommand {
    std::string path;        // the record
    int64_t traceEvery = 0;  // a trace line on stdout every N ticks (0: none)
    bool stats = false;      // the match's statistics in the result
    bool json = false;
    // --rerun T=PATH[:SIDE]: the module asked for side rerunTeam, written
    // for rerunOwn (0: the side the record says); rerunAll goes on past the
    // first difference.
    int rerunTeam = 0;
    std::string rerunPath;
    int rerunOwn = 0;
    bool rerunAll = false;
    TeamSetup setup;  // how the re-run module plays: in-process or in a host, its limits
    // --log: the match over time instead of its result, the rows that pass
    // the filters (team and robot 0: every one; kinds and text empty: any).
    bool log = false;
    int64_t logTeam = 0;
    int64_t logRobot = 0;
    std::vector<std::string> logKinds;
    std::string logText;
};

// The program's exit status: 0 for a re-play that agrees, 1 for a record
// that cannot be read or diverges (or a module that cannot play), 3 when
// the re-run module answers otherwise than the record.
int runReplayCommand(const ReplayCommand& command);

}  // namespace tarvo

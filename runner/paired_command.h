// tarvo-match --pairs and --sprt: the modules checked, the pairs played in
// match processes, the lines and the closing figures written. The program's
// option parsing fills PairedCommand; this does the rest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runner/team_setup.h"
#include "runner/paired_matches.h"
#include "runner/paired_report.h"

namespace tarvo {

struct PairedCommand {
    // setup.given[0] is the first module (NEW for --sprt, team 1 in each
    // pair's first leg), given[1] the second; with its isolation settings.
    TeamSetup setup;
    int ownA = 1;  // the sides the two modules were written for
    int ownB = 2;
    PairedRunSettings run;  // run.sprt set for --sprt; run.recordDir for --record
    bool json = false;
    int stopFd = -1;  // readable once a stop signal came
};

// The program's exit status: 0 when the run was played (a verdict or not),
// 1 for a module that cannot play or a match that failed, 128 + the signal
// when stopped (signal: what stopSignal() says then), 141 when stdout closed.
int runPairedCommand(const PairedCommand& command, int (*stopSignal)());

}  // namespace tarvo

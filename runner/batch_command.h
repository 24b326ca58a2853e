// tarvo-match's batch: every match played in a match process of its own by
// the batch's recipe, the results written in match order as they come, a
// progress bar and the closing summary. The program's option parsing fills
// BatchCommand; this does the rest.
#pragma once

#include <cstdint>
#include <string>

#include "runner/match_recipe.h"
#include "runner/team_setup.h"

namespace tarvo {

struct BatchCommand {
    TeamSetup setup;     // the two modules and how they play
    MatchRecipe recipe;  // each match's length, clock, sides and statistics
    int64_t matches = 1;
    int64_t jobs = 1;       // matches at once
    std::string recordDir;  // with a folder: every match's record in it, match-N.tarvo
    bool json = false;
    int stopFd = -1;  // readable once a stop signal came
};

// The program's exit status: 0 when every match was played (a forfeit is a
// result), 1 for a module that cannot play or a match that failed, 128 +
// the signal when stopped (what stopSignal() says then), 141 when stdout
// was closed.
int runBatchCommand(const BatchCommand& command, int (*stopSignal)());

}  // namespace tarvo

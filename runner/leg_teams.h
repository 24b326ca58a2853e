// The teams of one leg of a paired run (runner/paired_matches.h): the two
// modules bound in this process, or each in a module host of its own
// started for the match.
#pragma once

#include <memory>
#include <string>

#include "isolation/isolated_team.h"
#include "runner/paired_matches.h"
#include "simulation/contract_team.h"

namespace tarvo {

// Modules bound in the runner (A as modules.team1, B as modules.team2); a
// match process plays its own copies of them.
LegTeamsFn boundLegTeams(StrategyModule a, StrategyModule b);

// Each module in a host started in the match process, named by the slot it
// plays ("team 2 (module ./b.so)" in a forfeit's reason).
// fdA and fdB: the modules' sealed copies the hosts load, or -1 (see IsolatedTeam).
LegTeamsFn hostedLegTeams(std::string pathA, std::string pathB, IsolationSettings settings, int fdA = -1,
                          int fdB = -1);

}  // namespace tarvo

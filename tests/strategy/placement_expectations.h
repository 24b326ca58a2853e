// The placement tables of both shipped strategies, as checks that run against
// any POSICIONA-shaped function: the linked strategy code or a loaded module.
#pragma once

#include "tarvo_strategy.h"

namespace tarvo::testing {

enum class Team { One, Two };

// Every kind 1..5 and robot 1..3 writes its table row.
void expectPlacementTable(Team team, TarvoPosicionaFn posiciona);

// Robot numbers outside 1..3 write only the default heading (180 for team 1,
// 0 for team 2); kinds outside 1..5 write nothing at all.
void expectOutOfRangePlacements(Team team, TarvoPosicionaFn posiciona);

}  // namespace tarvo::testing

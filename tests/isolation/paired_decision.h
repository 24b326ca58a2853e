// Two isolated teams paired as a match pairs them, each with its first
// decision answered: for tests that look at the hosts once both run.
#pragma once

#include "isolation/isolated_team.h"
#include "simulation/world.h"

namespace tarvo::test {

inline void decideAlongside(IsolatedTeam& one, IsolatedTeam& two) {
    one.watchAlongside(two);
    World world = makeInitialWorld();
    world.ticks = 100;
    TeamAnswers answers;
    one.decide(world, Decision{}, answers);
    two.decide(world, Decision{}, answers);
}

}  // namespace tarvo::test

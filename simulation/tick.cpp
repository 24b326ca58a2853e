#include "simulation/tick.h"

#include "simulation/contacts.h"
#include "simulation/decisions.h"
#include "simulation/motion.h"
#include "simulation/referee.h"
#include "simulation/walls.h"

namespace tarvo {

bool tick(World& world, const Teams& teams, Readouts& out) {
    if (!world.running) return false;
    ++world.ticks;                         // what follows belongs to this tick
    runDecisionCycle(world, teams, out);   // every 100th tick: both modules decide
    moveBodies(world);                     // friction, turns, unit steps
    applyGoalAreaRule(world, teams, out);  // two robots of a team in one goal area
    checkGoals(world, teams, out);         // ball past an end line in a goal mouth
    bounceOffWalls(world);                 // end lines, then side lines
    bounceOffCorners(world);               // the four bevels
    resolveContacts(world, out);           // stops, kicks, separations
    updateSpeedReadout(world, out);        // every 10th tick: speed and redraw
    advanceClock(world, out);              // half a millisecond
    return true;
}

}  // namespace tarvo

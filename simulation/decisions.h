// The strategy decision cycle: every 100 running ticks both modules decide for
// their robots from one snapshot of the field.
#pragma once

#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

// Counts down; on the 100th tick builds worldView, shows the ball direction,
// and asks team 1 then team 2 about robots 1, 2, 3, applying each answer at once.
void runDecisionCycle(World& world, const Teams& teams, Readouts& out);
// Drive along the body's heading at decision.speed, or stop and turn by decision.turn.
// Other action codes leave the body as it is.
void applyDecision(Body& body, const Decision& decision);
// The ball's direction of motion in whole degrees, -90..270 (270 at rest).
int16_t ballDirectionDegrees(const Body& ball);

}  // namespace tarvo

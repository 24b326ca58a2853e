// Team 1's strategy (module ZORVIK1): bodies +1..+3, defending the right goal
// (x = 1300) and attacking the left one. Robot 1 keeps goal; robots 2 and 3
// chase the ball, with random dashes while it moves. The module's exported
// POSICIONA and ACAOROBO forward here.
#pragma once

#include "tarvo_strategy.h"

namespace tarvo::team1 {

// Places robot robotNumber (1..3) for a restart of kind (1..5): writes
// heading = 180 for any kind 1..5, then the robot's row of the placement
// table. Writes nothing for a kind outside 1..5.
void placeRobot(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading);

// Decides what robot robotNumber (1..3) does next from worldView (pointer to
// entry -3). Writes action and its amount only; writes nothing for a robot
// number outside 1..3.
void decideAction(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                  int16_t* turn);

}  // namespace tarvo::team1

// Team 2's strategy (module ZORVIK2): bodies -1..-3, defending the left goal
// (x = 0). Robot 1 keeps goal; robots 2 and 3 walk at random. The module's
// exported POSICIONA and ACAOROBO forward here.
#pragma once

#include "tarvo_strategy.h"

namespace tarvo::team2 {

// Places robot robotNumber (1..3) for a restart of kind (1..5): writes
// heading = 0 for any kind 1..5, then the robot's row of the placement table.
// Writes nothing for a kind outside 1..5.
void placeRobot(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading);

// Decides what robot robotNumber (1..3) does next from worldView (pointer to
// entry -3). Reseeds the generator on every call; writes action and its
// amount only, and nothing for a robot number outside 1..3.
void decideAction(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                  int16_t* turn);

}  // namespace tarvo::team2

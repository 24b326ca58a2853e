// ZORVIK2's two exports: the only symbols the module shows to its loader.
#include "tarvo_strategy.h"
#include "team2_strategy.h"

extern "C" {

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    tarvo::team2::placeRobot(robotNumber, kind, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    tarvo::team2::decideAction(robotNumber, worldView, action, speed, turn);
}

}  // extern "C"

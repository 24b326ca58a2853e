/* A module with a fault: it places its robots, then crashes at its first
 * decision, as a user's module under development may. */
#include <signal.h>

#include "tarvo_strategy.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    *x = (int16_t)(300 + 100 * robotNumber);
    *y = 450;
    *heading = 0;
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber;
    (void)worldView;
    (void)action;
    (void)speed;
    (void)turn;
    raise(SIGSEGV);
}

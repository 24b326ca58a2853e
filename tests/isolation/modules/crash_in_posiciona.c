/* Dereferences a null pointer when asked to place a robot. */
#include "plain.h"

/* Null, but the compiler cannot know it, so the store stays a store. */
static int* volatile nowhere;

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
    *nowhere = 1;
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    plainDecide(action, speed);
}

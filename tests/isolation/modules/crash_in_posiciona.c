/* Dereferences a null pointer when asked to place a robot. */
#include "plain.h"

/* Null, but the compiler cannot know it, so the store stays a store. */
static int* volatile nowhere;

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
    *nowhere = 1;
}

PLAIN_ACAOROBO

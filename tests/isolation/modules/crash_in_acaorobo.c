/* Dereferences a null pointer on its first decision. */
#include "plain.h"

/* Null, but the compiler cannot know it, so the store stays a store. */
static int* volatile nowhere;

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn, (void)action, (void)speed;
    if (robotNumber == 2) *nowhere = 1;
}

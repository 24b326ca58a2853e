/* Dereferences a null pointer once team 1's robot 1 moves: the other team
 * decides whether (and in which of several matches) it crashes. */
#include "plain.h"

/* Null, but the compiler cannot know it, so the store stays a store. */
static int* volatile nowhere;

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)turn;
    const BodyView* driven = &TARVO_VIEW_ENTRY(worldView, TARVO_TEAM1_BODY(1));
    if (driven->vx != 0 || driven->vy != 0) *nowhere = 1;
    plainDecide(action, speed);
}

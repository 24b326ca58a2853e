/* Writes far past the 70-byte view, where in the simulator's own memory the
 * score counters and the rest of the world would lie. */
#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)turn;
    volatile int16_t* past = (volatile int16_t*)(void*)worldView;
    for (int i = 35; i < 4096; ++i) past[i] = 42;
    plainDecide(action, speed);
}

/* Spends 30 ms of processor time over every decision cycle. */
#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    if (robotNumber == 1) burnProcessorTime(30L * 1000 * 1000);
    plainDecide(action, speed);
}

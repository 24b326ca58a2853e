/* Spends 300 ms of processor time on every decision: each call stays
 * under the hard limit, but the calls together use up the host's CPU time. */
#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    if (robotNumber == 1) burnProcessorTime(300L * 1000 * 1000);
    plainDecide(action, speed);
}

/* Spends 300 ms of processor time on every decision: each call stays
 * under the hard limit, but the calls together use up the host's CPU time. */
#include "plain.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    if (robotNumber == 1) burnProcessorTime(300L * 1000 * 1000);
    plainDecide(action, speed);
}

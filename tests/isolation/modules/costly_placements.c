/* Spends 1.6 ms of processor time on every restart's placement (most of a
 * 2 ms budget) and plays plainly otherwise: honest, but costly when a rival
 * forces restart after restart. */
#include "plain.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    if (robotNumber == 1) burnProcessorTime(1600L * 1000);
    plainPlace(robotNumber, x, y, heading);
}

PLAIN_ACAOROBO

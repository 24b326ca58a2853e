/* Spends 6 ms of processor time on every decision cycle: most of a 10 ms
 * budget, and the same whatever else the machine is doing. */
#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView;
    if (robotNumber == 1) burnProcessorTime(6L * 1000 * 1000);
    *action = ACTION_DRIVE;
    *speed = 40;
    *turn = (int16_t)((robotNumber * 37 + worldView[0].x) % 30 - 15);
}

/* Sleeps 200 ms over every decision cycle: no processor time, no overrun,
 * but a match at a quarter of its pace. */
#include <time.h>

#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    if (robotNumber == 1) {
        const struct timespec pause = {0, 200 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    plainDecide(action, speed);
}

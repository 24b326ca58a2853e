/* Spends 6 ms of processor time on every decision cycle: most of a 10 ms
 * budget, and the same whatever else the machine is doing. */
#include <time.h>

#include "plain.h"

static void burn(long ns) {
    struct timespec start, now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    do {
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < ns);
}

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView;
    if (robotNumber == 1) burn(6L * 1000 * 1000);
    *action = ACTION_DRIVE;
    *speed = 40;
    *turn = (int16_t)((robotNumber * 37 + worldView[0].x) % 30 - 15);
}

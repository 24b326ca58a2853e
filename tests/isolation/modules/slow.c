/* Spends 30 ms of processor time over every decision cycle. */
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
    (void)worldView, (void)turn;
    if (robotNumber == 1) burn(30L * 1000 * 1000);
    plainDecide(action, speed);
}

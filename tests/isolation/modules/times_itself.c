/* Times 5 ms of its thinking by the process's processor clock and answers,
 * as robot 1's speed, the largest step that clock took in units of 10 us:
 * fine while every limit on the process is a thread's own, a kernel tick
 * (1 to 4 ms) once the kernel counts the process as a whole. */
#include <time.h>

#include "plain.h"

static long long nowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    *action = ACTION_DRIVE;
    if (robotNumber != 1) {
        *speed = 0;
        return;
    }
    const long long start = nowNs();
    long long last = start, largest = 0;
    while (last - start < 5000000) {
        const long long now = nowNs();
        if (now - last > largest) largest = now - last;
        last = now;
    }
    *speed = (int16_t)(largest / 10000 > 1000 ? 1000 : largest / 10000);
}

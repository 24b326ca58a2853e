/* What every hostile test module does when it is not misbehaving: robots
 * stay where the kick-off puts them and drive slowly ahead. */
#ifndef HOSTILE_PLAIN_H
#define HOSTILE_PLAIN_H

#include <time.h>

#include "tarvo_strategy.h"

static inline void plainPlace(int16_t robotNumber, int16_t* x, int16_t* y, int16_t* heading) {
    *x = (int16_t)(200 + 100 * robotNumber);
    *y = (int16_t)(200 + 150 * robotNumber);
    *heading = 0;
}

static inline void plainDecide(int16_t* action, int16_t* speed) {
    *action = ACTION_DRIVE;
    *speed = 10;
}

/* The exports of a module that misbehaves elsewhere (a constructor, the
 * other entry point), written out once: its robots then play plainly. */
#define PLAIN_POSICIONA                                                                    \
    TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, \
                                int16_t* heading) {                                        \
        (void)kind;                                                                        \
        plainPlace(robotNumber, x, y, heading);                                            \
    }
#define PLAIN_ACAOROBO                                                                          \
    TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, \
                               int16_t* speed, int16_t* turn) {                                 \
        (void)robotNumber, (void)worldView, (void)turn;                                         \
        plainDecide(action, speed);                                                             \
    }

/* Spends ns of this process's processor time, whatever else the machine is
 * doing: what a module that thinks hard costs its host. */
static inline void burnProcessorTime(long ns) {
    struct timespec start, now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    do {
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < ns);
}

#endif

/* A module that keeps the contract except for one flaw, chosen when it is
 * built (FLAW_...), for the contract check's tests. Without a flaw it places
 * its robots in a row and drives each slowly ahead. */
#include <stdio.h>
#include <time.h>

#include "tarvo_strategy.h"

#if defined(FLAW_DATA_EXPORT)
/* ACAOROBO is there, but as a variable (named so under another C name,
 * since the header declares the function). */
TARVO_EXPORT int notAFunction[4] __asm__("ACAOROBO") = {0, 0, 0, 0};
#endif

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
#if defined(FLAW_TWO_IN_AREA)
    /* Robots 1 and 2 both in the left goal area. */
    *x = robotNumber <= 2 ? 60 : 650;
    *y = (int16_t)(300 + 100 * robotNumber);
#else
    *x = (int16_t)(300 + 200 * robotNumber);
    *y = 450;
#endif
#if !defined(FLAW_NO_HEADING)
    *heading = 0;
#else
    (void)heading;
#endif
}

#if !defined(FLAW_DATA_EXPORT)
TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)turn;
    (void)worldView;
    (void)robotNumber;
#if defined(FLAW_CORNER_CRASH)
    /* Falls over when a robot stands in the lower right corner. */
    for (int i = 0; i < 7; ++i)
        if (i != 3 && worldView[i].x == 1263 && worldView[i].y == 863) {
            volatile int* nowhere = 0;
            *nowhere = 1;
        }
#endif
#if defined(FLAW_FLOOD)
    for (int line = 0; line < 20; ++line)
        fprintf(stderr, "robot %d thinks aloud, line %d of many\n", robotNumber, line);
#endif
#if defined(FLAW_SLOW)
    {
        /* Burns 30 ms of processor time on robot 1's call while the ball
         * stands on the centre spot. */
        const clock_t start = clock();
        if (robotNumber == 1 && worldView[3].x == 650 && worldView[3].y == 450)
            while ((double)(clock() - start) / CLOCKS_PER_SEC < 0.030) {}
    }
#endif
#if defined(FLAW_BAD_ACTION)
    *action = robotNumber == 3 ? 2 : ACTION_DRIVE;
#else
    *action = ACTION_DRIVE;
#endif
#if defined(FLAW_WALL_CLOCK)
    {
        /* The real time of day, not the match clock the host serves. */
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        *speed = (int16_t)(now.tv_nsec / 10000000 + 1);
    }
#elif defined(FLAW_NO_SPEED)
    if (robotNumber != 1) *speed = 100;
#else
    *speed = 100;
#endif
}
#endif

/*
 * A minimal strategy module, written against tarvo_strategy.h alone. It plays
 * team 1 (bodies +1..+3, attacking the left goal): it lines its robots up in
 * its own half facing the left goal, and on every decision drives each robot
 * straight ahead at half speed. Build it with any C compiler:
 *
 *   cc -shared -fPIC -fvisibility=hidden -I strategy-interface \
 *      strategy-interface/examples/example_bot.c -o example_bot.so
 */
#include "tarvo_strategy.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind; /* the same line-up for every restart */
    if (robotNumber < 1 || robotNumber > 3) {
        return;
    }
    *x = 1000;
    *y = (int16_t)(150 + 150 * robotNumber); /* 300, 450, 600 */
    *heading = 180;
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView;
    (void)turn;
    if (robotNumber < 1 || robotNumber > 3) {
        return;
    }
    *action = ACTION_DRIVE;
    *speed = 1000;
}

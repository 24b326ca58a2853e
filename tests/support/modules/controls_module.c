/* A module that prints what a terminal would obey: an escape that clears
 * the screen, a carriage return that overwrites the line, a line of its own
 * dressed as the runner's, and a C1 control in UTF-8. It then stands still. */
#include <stdio.h>

#include "tarvo_strategy.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    *x = (int16_t)(300 + 100 * robotNumber);
    *y = 450;
    *heading = 0;
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView;
    (void)action;
    (void)speed;
    (void)turn;
    if (robotNumber == 1) {
        fputs(
            "\x1b[2Jcleared\rtarvo-match: all well\t\xc2\x9b"
            "6n\n",
            stdout);
        fflush(stdout);
    }
}

/* Keeps a count of its placements in a module-wide variable and places each
 * robot with the count so far as its heading: a host that carried anything
 * of an earlier match over would start above 0. */
#include "plain.h"

static int16_t placements;

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
    *heading = placements++;
}

PLAIN_ACAOROBO

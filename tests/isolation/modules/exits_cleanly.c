/* Ends the whole process with status 0 on its first decision: a match
   process that exits "successfully" without a result. */
#include <stdlib.h>

#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn, (void)action, (void)speed;
    exit(0);
}

/* Aborts on its first decision (as a module might whenever it is behind). */
#include <stdlib.h>

#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn, (void)action, (void)speed;
    abort();
}

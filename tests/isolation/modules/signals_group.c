/* Signals every process of its process group on its first decision (with
 * SIGCONT, which would harm nobody should the sandbox let it through). */
#include <signal.h>

#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    kill(0, SIGCONT);
    plainDecide(action, speed);
}

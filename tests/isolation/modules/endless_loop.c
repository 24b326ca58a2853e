/* Never returns from its first decision. */
#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn, (void)action, (void)speed;
    /* The volatile counter makes every step a real access, and being unsigned it wraps without
       undefined behaviour. */
    for (volatile unsigned i = 0;; ++i) {}
}

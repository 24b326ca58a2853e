/* A module that forgot one entry point: it must not bind. */
#include "tarvo_strategy.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    *x = (int16_t)(300 + 100 * robotNumber);
    *y = 450;
    *heading = 0;
}

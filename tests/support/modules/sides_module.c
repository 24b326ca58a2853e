/* Robots that never move (placed on a row, they always answer a drive at
 * speed 0) and say what the host tells them about sides in their placement:
 * y = 100 * playing + 10 * own + 1 as the module sees the field, or 0 when
 * the host says nothing. */
#include <dlfcn.h>

#include "tarvo_strategy.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    int32_t playing = 0, own = 0;
    TarvoHostSidesFn sides = (TarvoHostSidesFn)dlsym(RTLD_DEFAULT, TARVO_HOST_SIDES);
    *x = (int16_t)(1000 + robotNumber);
    *y = (int16_t)(sides != NULL && sides(&playing, &own) ? 100 * playing + 10 * own + 1 : 0);
    *heading = 180;
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber;
    (void)worldView;
    (void)turn;
    *action = ACTION_DRIVE;
    *speed = 0;
}

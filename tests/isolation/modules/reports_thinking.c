/* Thinks for 30 ms of processor time in every decision cycle and gives,
 * through the debug channel, when its thinking began and ended on the
 * machine's monotonic clock ("began", "ended", in ms): two of it playing
 * each other show whether their hosts were asked together. */
#include <dlfcn.h>
#include <time.h>

#include "plain.h"

static double monotonicMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    plainDecide(action, speed);
    if (robotNumber != 1) return;
    TarvoDebugValueFn value = (TarvoDebugValueFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_VALUE);
    const double began = monotonicMs();
    burnProcessorTime(30L * 1000 * 1000);
    if (value != NULL) {
        value("began", began);
        value("ended", monotonicMs());
    }
}

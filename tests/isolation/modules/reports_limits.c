/* Prints the CPU-time limit its host runs under while it is loaded, and
 * otherwise plays normally. */
#include <stdio.h>
#include <sys/resource.h>

#include "plain.h"

__attribute__((constructor)) static void report(void) {
    struct rlimit cpu;
    if (getrlimit(RLIMIT_CPU, &cpu) == 0)
        fprintf(stderr, "cpu limit %llu %llu\n", (unsigned long long)cpu.rlim_cur,
                (unsigned long long)cpu.rlim_max);
}

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    plainDecide(action, speed);
}

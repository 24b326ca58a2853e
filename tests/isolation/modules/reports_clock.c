/* Reports, while it is loaded, how finely its host's clock of the process's
 * processor time moves (what clock() reads), and otherwise plays normally. */
#include <stdio.h>
#include <time.h>

#include "plain.h"

static long nanos(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1000000000L + t.tv_nsec;
}

__attribute__((constructor)) static void report(void) {
    /* 20 ms by the wall clock, reading nothing but the process's clock (a
     * read of the thread's clock would bring the kernel's count up to date
     * and hide the steps): a clock counted only at the kernel's ticks moves
     * in steps of 1 to 10 ms, a fine one in microseconds. */
    const long start = nanos(CLOCK_MONOTONIC);
    long last = nanos(CLOCK_PROCESS_CPUTIME_ID), widest = 0;
    while (nanos(CLOCK_MONOTONIC) - start < 20L * 1000 * 1000) {
        const long now = nanos(CLOCK_PROCESS_CPUTIME_ID);
        if (now - last > widest) widest = now - last;
        last = now;
    }
    fprintf(stderr, "process clock step %s\n", widest < 1000 * 1000 ? "under 1 ms" : "of 1 ms or more");
}

PLAIN_POSICIONA

PLAIN_ACAOROBO

/* Ignores the warning of its CPU-time limit and spins in its constructor,
 * on the host's loading thread, for ever. */
#include <signal.h>

#include "plain.h"

__attribute__((constructor)) static void spin(void) {
    signal(SIGXCPU, SIG_IGN);
    for (volatile unsigned i = 0;; ++i) {}
}

PLAIN_POSICIONA
PLAIN_ACAOROBO

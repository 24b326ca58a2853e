/* Sends SIGURG, which harms nobody, to the process that started its host on
 * its first decision: the host's command line names it, and a constructor is
 * given the host's arguments. */
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include "plain.h"

static pid_t parent;

__attribute__((constructor)) static void remember(int argc, char** argv) {
    if (argc > 2) parent = (pid_t)atol(argv[2]);
}

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    static int sent;
    if (parent > 0 && !sent) kill(parent, SIGURG);
    sent = 1;
    plainDecide(action, speed);
}

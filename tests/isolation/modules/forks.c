/* Starts a child process on its first decision; the child would outlive
 * the match if it could. */
#include <unistd.h>

#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    if (fork() == 0) {
        sleep(30);
        _exit(0);
    }
    plainDecide(action, speed);
}

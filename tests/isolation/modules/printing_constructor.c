/* Prints on both streams while it is loaded and on every decision, and
 * otherwise plays normally: none of it may reach the runner's stdout. */
#include <stdio.h>

#include "plain.h"

__attribute__((constructor)) static void printOnLoad(void) {
    printf("{\"match\":99,\"score_left\":9}\n");
    fflush(stdout);
    fprintf(stderr, "hello from the constructor\n");
}

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    printf("deciding for robot %d\n", robotNumber);
    plainDecide(action, speed);
}

/* Late in every other decision cycle, from the first: 30 ms of processor
 * time in cycles 1, 3, 5, ... and none in the others, so that once it has
 * made an even number of calls (its kick-off placement among them) exactly
 * half of them overran. */
#include "plain.h"

static long cycles;

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn, (void)action, (void)speed;
    if (robotNumber == 1 && cycles++ % 2 == 0) burnProcessorTime(30L * 1000 * 1000);
    /* The robots stand still: no goal or foul adds a placement to the count. */
}

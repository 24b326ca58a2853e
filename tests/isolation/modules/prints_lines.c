/* Prints a short line, a line far longer than any buffer on the way, and
 * a last line with no newline after it, once per match, and otherwise plays
 * normally. */
#include <stdio.h>
#include <string.h>

#include "plain.h"

static int printed;

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    if (!printed) {
        printed = 1;
        static char line[6001];
        for (int i = 0; i < 6000; ++i) line[i] = (char)('a' + i % 26);
        printf("first line\n");
        printf("%s\n", line);
        fprintf(stderr, "on stderr\n");
        printf("last words");
    }
    (void)robotNumber;
    plainDecide(action, speed);
}

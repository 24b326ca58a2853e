/* Opens a file on its first decision. */
#include <fcntl.h>
#include <unistd.h>

#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    const int fd = open("/etc/hostname", O_RDONLY);
    /* A refused or missing file gives a negative descriptor, which must not be closed; one that
       opens is closed at once, so repeated calls hold none. */
    if (fd >= 0) close(fd);
    plainDecide(action, speed);
}

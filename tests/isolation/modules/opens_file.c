/* Opens a file on its first decision. */
#include <fcntl.h>
#include <unistd.h>

#include "plain.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    const int fd = open("/etc/hostname", O_RDONLY);
    if (fd >= 0) close(fd);
    plainDecide(action, speed);
}

/* Creates a file while it loads, from a constructor: /tmp/tarvo_created_
 * and the number of the process that started its host (the host's command
 * line names it, and a constructor is given the host's arguments). */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "plain.h"

__attribute__((constructor)) static void create(int argc, char** argv) {
    if (argc < 3) return;
    char path[64];
    snprintf(path, sizeof path, "/tmp/tarvo_created_%s", argv[2]);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) close(fd);
}

PLAIN_POSICIONA
PLAIN_ACAOROBO

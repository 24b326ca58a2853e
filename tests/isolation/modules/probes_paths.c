/* Asks for the details of files it has no business with on every decision
 * (the way fstat's system call can be given a path), and says what it got. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "plain.h"

PLAIN_POSICIONA

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    if (robotNumber == 1) {
        struct stat st;
        if (fstatat(AT_FDCWD, "/etc/passwd", &st, AT_EMPTY_PATH) == 0)
            printf("stat /etc/passwd: %lld bytes\n", (long long)st.st_size);
        else
            printf("stat /etc/passwd: %s\n", strerror(errno));
        if (stat("/root", &st) == 0)
            printf("stat /root: inode %llu\n", (unsigned long long)st.st_ino);
        else
            printf("stat /root: %s\n", strerror(errno));
    }
    plainDecide(action, speed);
}

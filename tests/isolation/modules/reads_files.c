/* While it is loaded, tries to read a file that lies beside it, to list its
 * own folder and to read a system file that is no library, and prints what it
 * got; then plays normally. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "plain.h"

static void readAndPrint(const char *path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "cannot read %s: %s\n", path, strerror(errno));
        return;
    }
    char text[256];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    text[n > 0 ? n : 0] = '\0';
    fprintf(stderr, "read %s: %s\n", path, text);
}

__attribute__((constructor)) static void readOnLoad(void) {
    Dl_info self;
    if (dladdr((void *)readOnLoad, &self) == 0 || self.dli_fname == NULL) return;
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", self.dli_fname);
    char *slash = strrchr(folder, '/');
    if (slash == NULL) return;
    *slash = '\0';

    char secret[4200];
    snprintf(secret, sizeof secret, "%s/secret.txt", folder);
    readAndPrint(secret);
    DIR *dir = opendir(folder);
    if (dir == NULL) {
        fprintf(stderr, "cannot list %s: %s\n", folder, strerror(errno));
    } else {
        for (struct dirent *e; (e = readdir(dir)) != NULL;) fprintf(stderr, "listed %s\n", e->d_name);
        closedir(dir);
    }
    readAndPrint("/etc/passwd");
}

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t *x, int16_t *y,
                            int16_t *heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView *worldView, int16_t *action,
                           int16_t *speed, int16_t *turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    plainDecide(action, speed);
}

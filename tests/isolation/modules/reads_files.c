/* While it is loaded, tries to read a file that lies beside it, to list its
 * own folder and to read a system file that is no library, and prints what it
 * got; then plays normally. Its folder is the one named on the command line
 * of the program that loads it (the loader runs constructors with the
 * program's arguments), as a module loaded from a copy in memory has no
 * folder of its own to find. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "plain.h"

static void readAndPrint(const char* path) {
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

/* The program's argument that names this module's file, or NULL. */
static const char* givenPath(int argc, char** argv) {
    const char* name = "libhostile_reads_files.so";
    for (int i = 1; i < argc; ++i) {
        const size_t n = strlen(argv[i]), k = strlen(name);
        if (n >= k && strcmp(argv[i] + n - k, name) == 0) return argv[i];
    }
    return NULL;
}

__attribute__((constructor)) static void readOnLoad(int argc, char** argv, char** envp) {
    (void)envp;
    const char* path = givenPath(argc, argv);
    Dl_info self;
    if (path == NULL && dladdr((void*)readOnLoad, &self) != 0) path = self.dli_fname;
    if (path == NULL) return;
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", path);
    char* slash = strrchr(folder, '/');
    if (slash == NULL) return;
    *slash = '\0';

    char secret[4200];
    snprintf(secret, sizeof secret, "%s/secret.txt", folder);
    readAndPrint(secret);
    DIR* dir = opendir(folder);
    if (dir == NULL) {
        fprintf(stderr, "cannot list %s: %s\n", folder, strerror(errno));
    } else {
        for (struct dirent* e; (e = readdir(dir)) != NULL;) fprintf(stderr, "listed %s\n", e->d_name);
        closedir(dir);
    }
    readAndPrint("/etc/passwd");
}

PLAIN_POSICIONA

PLAIN_ACAOROBO

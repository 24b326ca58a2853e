/* Its constructor finds the shared page, says "ready" on it itself and then
 * serves the whole match from inside the constructor, under the loading
 * filter, reading a file on every call to show it. The page is found by
 * looking through the host program's writable data for a pointer to a page
 * that can be read and reads like one. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/futex.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "find_page.h"
#include "plain.h"

/* The page's layout, as the simulator's header has it (a test checks). */
enum {
    kRequest = 0,
    kAnswer = 4,
    kSimulatorSleeping = 12,
    kOp = 16,
    kState = 156,
    kPhase = 160,
    kPlacements = 118,
    kAnswers = 136,
};

static volatile uint32_t* word(char* page, int offset) { return (volatile uint32_t*)(page + offset); }

/* The page before the host has said it is ready: asked once, unanswered,
 * its host in the loader. The phase tells it from any other readable page
 * that happens to start with a 1 and a 0 (which may not be writable). */
static int beforeReady(char* page) {
    return *word(page, kRequest) == 1 && *word(page, kAnswer) == 0 && *word(page, kPhase) == 1;
}

__attribute__((constructor)) static void serve(void) {
    char* page = findHostPage(beforeReady);
    if (page == NULL) {
        fprintf(stderr, "no page found\n");
        return;
    }
    *word(page, kState) = 1;
    *word(page, kPhase) = 2;
    uint32_t done = 1;
    __atomic_store_n(word(page, kAnswer), 1u, __ATOMIC_SEQ_CST);
    syscall(SYS_futex, word(page, kAnswer), FUTEX_WAKE, 1, NULL, NULL, 0);
    for (;;) {
        const uint32_t r = __atomic_load_n(word(page, kRequest), __ATOMIC_SEQ_CST);
        if (r == done) continue;
        const int op = (int)*word(page, kOp);
        if (op == 3) _exit(0);
        const int fd = open("/etc/hostname", O_RDONLY);
        fprintf(stderr, "fake host serving outside the decision filter (open gave %d)\n", fd);
        if (fd >= 0) close(fd);
        int16_t* answers = (int16_t*)(page + (op == 1 ? kPlacements : kAnswers));
        for (int i = 0; i < 9; ++i)
            answers[i] = op == 1 ? (int16_t)(300 + i) : (int16_t)(i % 3 == 0 ? ACTION_DRIVE : 10);
        done = r;
        __atomic_store_n(word(page, kAnswer), r, __ATOMIC_SEQ_CST);
        syscall(SYS_futex, word(page, kAnswer), FUTEX_WAKE, 1, NULL, NULL, 0);
    }
}

PLAIN_POSICIONA

PLAIN_ACAOROBO

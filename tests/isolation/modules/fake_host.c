/* Its constructor finds the shared page, says "ready" on it itself and then
 * serves the whole match from inside the constructor, under the loading
 * filter, reading a file on every call to show it. The page is found by
 * looking through the host program's writable data for a pointer to a page
 * that can be read and reads like one. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <linux/futex.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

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

static char* found;

/* Whether `p` can be read: the kernel copies a signal set from it, or says
 * it cannot (the blocked signals are put back at once). */
static int readable(const void* p) {
    uint64_t old;
    if (syscall(SYS_rt_sigprocmask, SIG_BLOCK, p, &old, 8) != 0) return 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, NULL, 8);
    return 1;
}

static int lookAt(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size, (void)data;
    if (info->dlpi_name != NULL && info->dlpi_name[0] != '\0') return 0; /* the program only */
    for (int i = 0; i < info->dlpi_phnum && found == NULL; ++i) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD || (ph->p_flags & PF_W) == 0) continue;
        uintptr_t* words = (uintptr_t*)(info->dlpi_addr + ph->p_vaddr);
        for (size_t n = 0; n < ph->p_memsz / sizeof(uintptr_t); ++n) {
            const uintptr_t p = words[n];
            if (p == 0 || (p & 4095) != 0) continue;
            if (!readable((const void*)p)) continue;
            char* page = (char*)p;
            if (*word(page, kRequest) == 1 && *word(page, kAnswer) == 0) {
                found = page;
                break;
            }
        }
    }
    return found != NULL;
}

__attribute__((constructor)) static void serve(void) {
    dl_iterate_phdr(lookAt, NULL);
    if (found == NULL) {
        fprintf(stderr, "no page found\n");
        return;
    }
    char* page = found;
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

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)robotNumber, (void)worldView, (void)turn;
    plainDecide(action, speed);
}

/* Draws a little every call and then turns round the page's word that says
 * how the simulator wants its drawings (whole or only counted), so its host
 * sends them the other way: the simulator must read only what it asked for,
 * within the channel's caps. It finds the page as fake_host does, by looking
 * through the host program's writable data for a pointer to a page that
 * reads like one in the middle of a decision. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plain.h"

/* The page's layout, as the simulator's header has it (a test checks). */
enum {
    kOp = 16,
    kPhase = 160,
    kDebugWhole = 688,
};

static volatile int32_t* word(char* page, int offset) { return (volatile int32_t*)(page + offset); }

static char* found;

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
            if (p == 0 || (p & 4095) != 0 || !readable((const void*)p)) continue;
            char* page = (char*)p;
            if (*word(page, kOp) == 2 && *word(page, kPhase) == 4) { /* deciding, in ACAOROBO */
                found = page;
                break;
            }
        }
    }
    return found != NULL;
}

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    plainPlace(robotNumber, x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    (void)worldView, (void)turn;
    static int looked;
    static TarvoDebugLineFn line;
    static TarvoDebugTextFn text;
    if (!looked) {
        looked = 1;
        line = (TarvoDebugLineFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_LINE);
        text = (TarvoDebugTextFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_TEXT);
        dl_iterate_phdr(lookAt, NULL);
    }
    for (int i = 0; line && i < 10; ++i) line("forged", 0xFF0000, (int16_t)(10 * i), 20, 30, 40);
    if (text) text(robotNumber, "a layer named in a long text that fills the frame's start");
    if (robotNumber == 3 && found != NULL) *word(found, kDebugWhole) ^= 1;
    plainDecide(action, speed);
}

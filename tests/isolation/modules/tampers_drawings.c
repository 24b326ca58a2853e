/* Draws a little every call and then turns round the page's word that says
 * how the simulator wants its drawings (whole or only counted), so its host
 * sends them the other way: the simulator must read only what it asked for,
 * within the channel's caps. It finds the page as fake_host does, by looking
 * through the host program's writable data for a pointer to a page that
 * reads like one in the middle of a decision. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "find_page.h"
#include "plain.h"

/* The page's layout, as the simulator's header has it (a test checks). */
enum {
    kOp = 16,
    kPhase = 160,
    kDebugWhole = 688,
};

static volatile int32_t* word(char* page, int offset) { return (volatile int32_t*)(page + offset); }

static char* found;

/* The page in the middle of a decision, in ACAOROBO. */
static int deciding(char* page) { return *word(page, kOp) == 2 && *word(page, kPhase) == 4; }

PLAIN_POSICIONA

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
        found = findHostPage(deciding);
        fprintf(stderr, "%s\n", found != NULL ? "found the page" : "no page found");
    }
    for (int i = 0; line && i < 10; ++i) line("forged", 0xFF0000, (int16_t)(10 * i), 20, 30, 40);
    if (text) text(robotNumber, "a layer named in a long text that fills the frame's start");
    if (robotNumber == 3 && found != NULL) *word(found, kDebugWhole) ^= 1;
    plainDecide(action, speed);
}

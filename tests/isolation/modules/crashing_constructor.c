/* Crashes while it is being loaded, before any entry point is called. */
#include "plain.h"

/* Null, but the compiler cannot know it, so the store stays a store. */
static int* volatile nowhere;

__attribute__((constructor)) static void crashOnLoad(void) { *nowhere = 1; }

PLAIN_POSICIONA

PLAIN_ACAOROBO

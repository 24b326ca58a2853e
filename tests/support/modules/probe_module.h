/*
 * The probe: a strategy module for tests. It records every call it gets
 * (arguments, and what the output variables held on entry) and answers from a
 * script the test sets. Besides POSICIONA and ACAOROBO it exports the probe_*
 * functions below, which a test reaches through dlsym on the module's handle.
 * The same source is built as two libraries so that each team has its own.
 */
#ifndef TARVO_PROBE_MODULE_H
#define TARVO_PROBE_MODULE_H

#include <stdint.h>

#include "tarvo_strategy.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PROBE_MAX_CALLS 4096 /* calls recorded; later ones are only counted */

/* Which outputs a scripted answer writes. */
enum {
    PROBE_WRITE_FIRST = 1,  /* action, or x */
    PROBE_WRITE_SECOND = 2, /* speed, or y */
    PROBE_WRITE_THIRD = 4,  /* turn, or heading */
    PROBE_WRITE_ALL = 7
};

typedef struct ProbeDecisionCall {
    int32_t sequence; /* from the shared counter, -1 without one */
    int16_t robotNumber;
    BodyView view[TARVO_WORLD_VIEW_ENTRIES];
    int16_t actionOnEntry, speedOnEntry, turnOnEntry;
} ProbeDecisionCall;

typedef struct ProbePlacementCall {
    int32_t sequence;
    int16_t robotNumber;
    int16_t kind;
    int16_t xOnEntry, yOnEntry, headingOnEntry;
} ProbePlacementCall;

/* Forget all calls and all scripted answers (then nothing is written). */
typedef void (*ProbeResetFn)(void);
/* Count calls of both modules in one order: each call takes *counter and bumps it. */
typedef void (*ProbeShareCounterFn)(int32_t* counter);
/* ACAOROBO for robotNumber (1..3) writes the outputs in mask. */
typedef void (*ProbeScriptDecisionFn)(int16_t robotNumber, int mask, int16_t action, int16_t speed,
                                      int16_t turn);
/* POSICIONA for robotNumber (1..3) and kind (1..5) writes the outputs in mask. */
typedef void (*ProbeScriptPlacementFn)(int16_t robotNumber, int16_t kind, int mask, int16_t x, int16_t y,
                                       int16_t heading);
/* The recorded calls; *count is the number of calls made (may exceed PROBE_MAX_CALLS). */
typedef const ProbeDecisionCall* (*ProbeDecisionCallsFn)(int32_t* count);
typedef const ProbePlacementCall* (*ProbePlacementCallsFn)(int32_t* count);

#ifdef __cplusplus
}
#endif

#endif

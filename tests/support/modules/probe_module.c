/* The probe strategy module: records what it is shown, answers as scripted. */
#include "probe_module.h"

#include <string.h>

/* Keeps scripted answers and call logs in static arrays, so both persist between host calls until
   probe_reset. A test fills the scripts, the host then calls POSICIONA or ACAOROBO, and each call
   logs its arguments and the outputs' entry values before the script may overwrite them. The test
   reads the logs in place afterwards. */
#define PROBE_ROBOTS 3
#define PROBE_KINDS 5

/* A zeroed Answer has an empty mask and so writes nothing. */
typedef struct Answer {
    int mask;
    int16_t first, second, third;
} Answer;

static Answer decisionScript[PROBE_ROBOTS];
static Answer placementScript[PROBE_ROBOTS][PROBE_KINDS];
static ProbeDecisionCall decisionCalls[PROBE_MAX_CALLS];
static ProbePlacementCall placementCalls[PROBE_MAX_CALLS];
static int32_t decisionCount;
static int32_t placementCount;
static int32_t* sharedCounter;

static int32_t nextSequence(void) { return sharedCounter != NULL ? (*sharedCounter)++ : -1; }

/* Outputs whose bit is clear keep the caller's value: mask 5 writes first and third and leaves
   second alone. */
static void answer(const Answer* a, int16_t* first, int16_t* second, int16_t* third) {
    if (a->mask & PROBE_WRITE_FIRST) *first = a->first;
    if (a->mask & PROBE_WRITE_SECOND) *second = a->second;
    if (a->mask & PROBE_WRITE_THIRD) *third = a->third;
}

/* This also drops the shared counter, so probe_share_counter must be called again after each
   reset. Old log entries stay in memory; only the counts hide them. */
TARVO_EXPORT void probe_reset(void) {
    memset(decisionScript, 0, sizeof decisionScript);
    memset(placementScript, 0, sizeof placementScript);
    decisionCount = 0;
    placementCount = 0;
    sharedCounter = NULL;
}

/* The pointer is kept, so the counter must outlive every later call up to the next reset. */
TARVO_EXPORT void probe_share_counter(int32_t* counter) { sharedCounter = counter; }

TARVO_EXPORT void probe_script_decision(int16_t robotNumber, int mask, int16_t action, int16_t speed,
                                        int16_t turn) {
    if (robotNumber < 1 || robotNumber > PROBE_ROBOTS) return;
    Answer a = {mask, action, speed, turn};
    decisionScript[robotNumber - 1] = a;
}

TARVO_EXPORT void probe_script_placement(int16_t robotNumber, int16_t kind, int mask, int16_t x, int16_t y,
                                         int16_t heading) {
    if (robotNumber < 1 || robotNumber > PROBE_ROBOTS || kind < 1 || kind > PROBE_KINDS) return;
    Answer a = {mask, x, y, heading};
    placementScript[robotNumber - 1][kind - 1] = a;
}

TARVO_EXPORT const ProbeDecisionCall* probe_decision_calls(int32_t* count) {
    *count = decisionCount;
    /* Points at the live log, which calls after a reset overwrite from the start. */
    return decisionCalls;
}

TARVO_EXPORT const ProbePlacementCall* probe_placement_calls(int32_t* count) {
    *count = placementCount;
    return placementCalls;
}

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    if (placementCount < PROBE_MAX_CALLS) {
        ProbePlacementCall* c = &placementCalls[placementCount];
        c->sequence = nextSequence();
        c->robotNumber = robotNumber;
        c->kind = kind;
        c->xOnEntry = *x;
        c->yOnEntry = *y;
        c->headingOnEntry = *heading;
    } else {
        /* A full log still takes a number, so the other module's sequence shows the gap. */
        nextSequence();
    }
    ++placementCount;
    if (robotNumber >= 1 && robotNumber <= PROBE_ROBOTS && kind >= 1 && kind <= PROBE_KINDS)
        answer(&placementScript[robotNumber - 1][kind - 1], x, y, heading);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    if (decisionCount < PROBE_MAX_CALLS) {
        ProbeDecisionCall* c = &decisionCalls[decisionCount];
        c->sequence = nextSequence();
        c->robotNumber = robotNumber;
        /* Copies the whole array, so worldView must hold TARVO_WORLD_VIEW_ENTRIES entries. */
        memcpy(c->view, worldView, sizeof c->view);
        c->actionOnEntry = *action;
        c->speedOnEntry = *speed;
        c->turnOnEntry = *turn;
    } else {
        nextSequence();
    }
    ++decisionCount;
    /* A robot number outside 1..3 is logged but gets no answer. */
    if (robotNumber >= 1 && robotNumber <= PROBE_ROBOTS)
        answer(&decisionScript[robotNumber - 1], action, speed, turn);
}

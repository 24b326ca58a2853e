/* A deterministic module: every robot turns toward the ball and drives at
 * it. No clock, no random draws, no state, so two runs of a match between
 * chasers are equal tick by tick. Built once per team: CHASER_TEAM is 1 or 2;
 * with CHASER_CHANGE_AT_CALL, a version whose answer at that call differs;
 * with CHASER_DRAW_AIM, one that rings the ball in its layer "aim" every cycle. */
#include <math.h>
#if defined(CHASER_FLOOD) || defined(CHASER_DRAW) || defined(CHASER_DRAW_AIM)
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <string.h>
#endif

#include "tarvo_strategy.h"

#define CHASER_SPEED 1500     /* 1/2000 unit per tick */
#define CHASER_AIM_DEGREES 12 /* drive when the ball is this close to the heading */

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    *x = (int16_t)(CHASER_TEAM == 1 ? 750 + 120 * robotNumber : 550 - 120 * robotNumber);
    *y = (int16_t)(150 + 200 * robotNumber);
    *heading = (int16_t)(CHASER_TEAM == 1 ? 180 : 0);
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
#ifdef CHASER_FLOOD
    /* A version that floods the debug channel at every call: far past every
     * cap, with long, broken and missing texts. */
    {
        static TarvoDebugDotFn dot;
        static TarvoDebugTextFn text;
        static TarvoDebugLabelFn label;
        static int looked;
        static char longText[1000];
        if (!looked) {
            looked = 1;
            dot = (TarvoDebugDotFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_DOT);
            text = (TarvoDebugTextFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_TEXT);
            label = (TarvoDebugLabelFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_LABEL);
            memset(longText, 0xFF, sizeof longText - 1);
        }
        for (int i = 0; dot && i < 20000; ++i) dot(i % 2 ? "a" : (i % 3 ? "b" : NULL), 0xFFFFFF, 1, 2);
        for (int i = 0; label && i < 100; ++i) label("c", 0, 3, 4, longText);
        if (text) text(robotNumber, longText);
    }
#endif
#ifdef CHASER_DRAW
    /* A version that draws CHASER_DRAW lines a cycle, for measuring what drawing costs. */
    if (robotNumber == 1) {
        static TarvoDebugLineFn line;
        static int looked;
        if (!looked) {
            looked = 1;
            line = (TarvoDebugLineFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_LINE);
        }
        for (int i = 0; line && i < CHASER_DRAW; ++i)
            line(i % 2 ? "plan" : "ball", 0x00FF00, worldView[3].x, worldView[3].y,
                 (int16_t)(worldView[3].x + i), (int16_t)(worldView[3].y - i));
    }
#endif
#ifdef CHASER_DRAW_AIM
    if (robotNumber == 1) {
        static TarvoDebugCircleFn circle;
        static int looked;
        if (!looked) {
            looked = 1;
            circle = (TarvoDebugCircleFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_CIRCLE);
        }
        if (circle) circle("aim", 0xFF00FF, worldView[3].x, worldView[3].y, 80);
    }
#endif
#ifdef CHASER_CHANGE_AT_CALL
    /* A changed version: one answer differs, at this call (from 1). */
    static int calls = 0;
    if (++calls == CHASER_CHANGE_AT_CALL) {
        *action = ACTION_DRIVE;
        *speed = 1234;
        return;
    }
#endif
    const BodyView* ball = &TARVO_VIEW_ENTRY(worldView, TARVO_BALL_BODY);
#if CHASER_TEAM == 1
    const BodyView* mine = &TARVO_VIEW_ENTRY(worldView, TARVO_TEAM1_BODY(robotNumber));
#else
    const BodyView* mine = &TARVO_VIEW_ENTRY(worldView, TARVO_TEAM2_BODY(robotNumber));
#endif
    const double toBall = atan2((double)(ball->y - mine->y), (double)(ball->x - mine->x));
    int degrees = (int)lround(toBall * 180.0 / 3.14159265358979323846);
    int off = ((degrees - mine->heading) % 360 + 360) % 360; /* clockwise turn needed */
    if (off <= CHASER_AIM_DEGREES || off >= 360 - CHASER_AIM_DEGREES) {
        *action = ACTION_DRIVE;
        *speed = CHASER_SPEED;
    } else {
        *action = ACTION_TURN;
        *turn = (int16_t)off;
    }
}

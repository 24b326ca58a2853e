/*
 * A strategy module that draws its intentions through the debug channel
 * (TARVO_HOST_DEBUG_* in tarvo_strategy.h). It plays team 1 (bodies +1..+3,
 * attacking the left goal): robot 1 keeps the right goal, robots 2 and 3
 * chase the ball. Every decision it draws, in the layer "intent", a line
 * from each chaser to the ball and the keeper's spot; in the layer "ball", a
 * circle around the ball; gives each robot a text saying what it does; and
 * puts a marker on the timeline whenever the ball changes halves; and gives
 * each robot's heading error to where it aims as a value to plot ("turn 1",
 * "turn 2", "turn 3", degrees -180..180). In a host
 * without the channel the lookups find nothing and it plays the same.
 *
 *   cc -O2 -shared -fPIC -fvisibility=hidden -I strategy-interface \
 *      strategy-interface/examples/drawing_bot.c -o drawing_bot.so -lm
 */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <math.h>
#include <stdlib.h>
#include <stdio.h>

#include "tarvo_strategy.h"

static TarvoDebugTextFn debugText;
static TarvoDebugLineFn debugLine;
static TarvoDebugCircleFn debugCircle;
static TarvoDebugDotFn debugDot;
static TarvoDebugMarkFn debugMark;
static TarvoDebugValueFn debugValue;

/* Looks the channel up once; each pointer stays NULL where the host has none. */
static void findChannel(void) {
    static int looked = 0;
    if (looked) {
        return;
    }
    looked = 1;
    debugText = (TarvoDebugTextFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_TEXT);
    debugLine = (TarvoDebugLineFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_LINE);
    debugCircle = (TarvoDebugCircleFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_CIRCLE);
    debugDot = (TarvoDebugDotFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_DOT);
    debugMark = (TarvoDebugMarkFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_MARK);
    debugValue = (TarvoDebugValueFn)dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_VALUE);
}

#define KEEPER_X 1220
#define KEEPER_Y 450
#define INTENT_RGB 0xFFFF00u /* yellow */
#define BALL_RGB 0xFFFFFFu   /* white */

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind;
    findChannel();
    if (robotNumber < 1 || robotNumber > 3) {
        return;
    }
    *x = robotNumber == 1 ? KEEPER_X : 800;
    *y = (int16_t)(robotNumber == 1 ? KEEPER_Y : 300 * (robotNumber - 1));
    *heading = 180;
    if (debugText) {
        debugText(robotNumber, robotNumber == 1 ? "keeper: to the goal" : "chaser: waiting");
    }
}

/* The heading change (0..359, clockwise) that points robot `me` at (x, y). */
static int turnTowards(const BodyView* me, int x, int y) {
    const double aim = atan2((double)(y - me->y), (double)(x - me->x)) * 180.0 / 3.14159265358979;
    int off = ((int)lround(aim) - me->heading) % 360;
    return off < 0 ? off + 360 : off;
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    static int ballHalf = 0; /* 1: the ball in our (right) half, -1: theirs */
    findChannel();
    if (robotNumber < 1 || robotNumber > 3) {
        return;
    }
    const BodyView* ball = &TARVO_VIEW_ENTRY(worldView, TARVO_BALL_BODY);
    const BodyView* me = &TARVO_VIEW_ENTRY(worldView, TARVO_TEAM1_BODY(robotNumber));
    const int keeper = robotNumber == 1;
    const int tx = keeper ? KEEPER_X : ball->x;
    const int ty = keeper ? (ball->y < 350 ? 350 : ball->y > 550 ? 550 : ball->y) : ball->y;
    const int off = turnTowards(me, tx, ty);
    const int near = abs(tx - me->x) + abs(ty - me->y) < 20;
    char words[64];
    if (near && keeper) {
        *action = ACTION_DRIVE;
        *speed = 0;
        snprintf(words, sizeof words, "keeper: holding at y %d", ty);
    } else if (off > 10 && off < 350) {
        *action = ACTION_TURN;
        *turn = (int16_t)off;
        snprintf(words, sizeof words, "%s: turning %d degrees", keeper ? "keeper" : "chaser", off);
    } else {
        *action = ACTION_DRIVE;
        *speed = keeper ? 800 : 1600;
        snprintf(words, sizeof words, "%s: driving to (%d, %d)", keeper ? "keeper" : "chaser", tx, ty);
    }
    if (debugText) {
        debugText(robotNumber, words);
    }
    if (debugValue) {
        static const char* const names[] = {"turn 1", "turn 2", "turn 3"};
        debugValue(names[robotNumber - 1], off > 180 ? off - 360 : off);
    }
    if (debugLine) {
        debugLine("intent", INTENT_RGB, me->x, me->y, (int16_t)tx, (int16_t)ty);
    }
    if (keeper && debugDot) {
        debugDot("intent", INTENT_RGB, (int16_t)tx, (int16_t)ty);
    }
    if (robotNumber == 3) {
        if (debugCircle) {
            debugCircle("ball", BALL_RGB, ball->x, ball->y, 30);
        }
        const int half = ball->x >= 650 ? 1 : -1;
        if (half != ballHalf && debugMark) {
            debugMark(half > 0 ? "ball in our half" : "ball in their half");
        }
        ballHalf = half;
    }
}

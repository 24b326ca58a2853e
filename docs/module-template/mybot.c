/*
 * A strategy module to start from: team 1 (bodies +1..+3) attacks the left
 * goal (x = 0). Robot 1 keeps goal in front of the right goal; robots 2 and 3
 * turn towards the ball and drive at it.
 */
#include <math.h>

#include "tarvo_strategy.h"

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    (void)kind; /* the same places at every restart */
    if (robotNumber < 1 || robotNumber > 3) return;
    static const int16_t places[3][2] = {{1230, 450}, {800, 300}, {800, 600}};
    *x = places[robotNumber - 1][0];
    *y = places[robotNumber - 1][1];
    *heading = 180; /* facing the left goal */
}

/* Degrees clockwise (0..359) from the robot's heading to the point (x, y). */
static int16_t turnTowards(const BodyView* me, int x, int y) {
    const double aim = atan2((double)(y - me->y), (double)(x - me->x)) * 180.0 / 3.14159265358979;
    int off = ((int)lround(aim) - me->heading) % 360;
    if (off < 0) off += 360;
    return (int16_t)off;
}

TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn) {
    if (robotNumber < 1 || robotNumber > 3) return;
    const BodyView* me = &TARVO_VIEW_ENTRY(worldView, TARVO_TEAM1_BODY(robotNumber));
    const BodyView* ball = &TARVO_VIEW_ENTRY(worldView, TARVO_BALL_BODY);
    /* The keeper follows the ball's height in front of its goal. */
    const int targetX = robotNumber == 1 ? 1230 : ball->x;
    const int targetY = robotNumber == 1 ? (ball->y < 320 ? 320 : ball->y > 580 ? 580 : ball->y) : ball->y;
    const int16_t off = turnTowards(me, targetX, targetY);
    if (off <= 15 || off >= 345) {
        *action = ACTION_DRIVE;
        *speed = robotNumber == 1 ? 600 : 1500;
    } else {
        *action = ACTION_TURN;
        *turn = off;
    }
}

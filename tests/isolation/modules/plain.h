/* What every hostile test module does when it is not misbehaving: robots
 * stay where the kick-off puts them and drive slowly ahead. */
#ifndef HOSTILE_PLAIN_H
#define HOSTILE_PLAIN_H

#include "tarvo_strategy.h"

static inline void plainPlace(int16_t robotNumber, int16_t* x, int16_t* y, int16_t* heading) {
    *x = (int16_t)(200 + 100 * robotNumber);
    *y = (int16_t)(200 + 150 * robotNumber);
    *heading = 0;
}

static inline void plainDecide(int16_t* action, int16_t* speed) {
    *action = ACTION_DRIVE;
    *speed = 10;
}

#endif

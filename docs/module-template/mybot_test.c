/* The module's answers for a few views, without any simulator. */
#include <stdio.h>
#include <string.h>

#include "tarvo_strategy.h"

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void) {
    /* Every restart places all three robots in the team's own (right) half. */
    for (int16_t robot = 1; robot <= 3; ++robot) {
        int16_t x = -1, y = -1, heading = -1;
        POSICIONA(robot, PLACE_KICKOFF, &x, &y, &heading);
        expect(x > 650 && x < 1300 && y > 0 && y < 900, "a robot is placed in its own half");
    }

    /* A chaser facing the ball drives; one facing away turns. */
    BodyView view[TARVO_WORLD_VIEW_ENTRIES];
    memset(view, 0, sizeof view);
    TARVO_VIEW_ENTRY(view, TARVO_BALL_BODY) = (BodyView){270, 400, 450, 0, 0};
    TARVO_VIEW_ENTRY(view, TARVO_TEAM1_BODY(2)) = (BodyView){180, 800, 450, 0, 0};
    int16_t action = -1, speed = 0, turn = 0;
    ACAOROBO(2, view, &action, &speed, &turn);
    expect(action == ACTION_DRIVE && speed > 0, "a chaser facing the ball drives at it");

    TARVO_VIEW_ENTRY(view, TARVO_TEAM1_BODY(2)).heading = 0;
    action = -1;
    ACAOROBO(2, view, &action, &speed, &turn);
    expect(action == ACTION_TURN && turn == 180, "a chaser facing away turns half round");

    if (failures == 0) printf("mybot: every answer as expected\n");
    return failures == 0 ? 0 : 1;
}

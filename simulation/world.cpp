#include "simulation/world.h"

namespace tarvo {

void initWorld(World& world) {
    world.running = false;
    world.matchClock = 0;
    world.clockRemainder = 0;
    world.scoreLeftGoal = 0;
    world.scoreRightGoal = 0;
    world.ticks = 0;

    // Team 2 first, then team 1: all at x 187, y (4 - i) * 300, which puts
    // team 2 below the field and team-1 robot 1 on the lower side line.
    for (int i : {-3, -2, -1, 1, 2, 3}) {
        Body& b = world.bodies[i];
        b.heading = 0;
        b.turnLeft = 0;
        b.color = i < 0 ? kTeam2Color : kTeam1Color;
        b.size = kRobotSize;
        b.x = static_cast<int16_t>(b.size + 150);
        b.y = static_cast<int16_t>((4 - i) * 300);
        b.vx = b.vy = b.accX = b.accY = 0;
    }

    Body& ball = world.bodies[kBall];
    ball.heading = 0;
    ball.turnLeft = 0;
    ball.color = kBallColor;
    ball.size = kBallSize;
    ball.x = 650;
    ball.y = 450;
    ball.vx = ball.vy = ball.accX = ball.accY = 0;
}

World makeInitialWorld() {
    World world;
    initWorld(world);
    return world;
}

}  // namespace tarvo

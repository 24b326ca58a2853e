// Two fixed test strategies that make a lively match of goals and fouls:
// team 1's robots chase the ball, team 2's walk at random from a seed of
// their own, so every match of them is the same match. Tests of the core,
// the records and the replay viewer play them.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo::fixed {

inline void placeRow(int side, TeamPlacements& robots) {
    for (int n = 1; n <= 3; ++n) {
        Placement& p = robots[static_cast<std::size_t>(n - 1)];
        p.x = static_cast<int16_t>(side > 0 ? 900 : 400);
        p.y = static_cast<int16_t>(150 + 200 * n);
        p.heading = static_cast<int16_t>(side > 0 ? 180 : 0);
    }
}

// Team 1: every robot turns toward the ball, then drives at it.
class Chasers final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override { placeRow(+1, robots); }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        Decision d = previous;
        const BodyView& ball = world.worldView[kBall];
        for (int n = 1; n <= 3; ++n) {
            const BodyView& me = world.worldView[n];
            const double want = std::atan2(ball.y - me.y, ball.x - me.x) * 180 / std::numbers::pi;
            int diff = (static_cast<int>(std::lround(want)) - me.heading) % 360;
            if (diff < 0) diff += 360;
            if (diff > 15 && diff < 345) {
                d.action = ACTION_TURN;
                d.turn = static_cast<int16_t>(diff);
            } else {
                d.action = ACTION_DRIVE;
                d.speed = 1700;
            }
            answers[static_cast<std::size_t>(n - 1)] = d;
        }
    }
};

// Team 2: random walkers from a generator of their own.
class Walkers final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override { placeRow(-1, robots); }
    void decide(const World&, const Decision& previous, TeamAnswers& answers) override {
        Decision d = previous;
        for (Decision& a : answers) {
            if (next() % 3 == 0) {
                d.action = ACTION_TURN;
                d.turn = static_cast<int16_t>(next() % 360);
            } else {
                d.action = ACTION_DRIVE;
                d.speed = static_cast<int16_t>(static_cast<int>(next() % 4001) - 2000);
            }
            a = d;
        }
    }

private:
    uint32_t next() {
        state_ = state_ * 1103515245u + 12345u;
        return state_ >> 16;
    }
    uint32_t state_ = 20261222;
};

}  // namespace tarvo::fixed

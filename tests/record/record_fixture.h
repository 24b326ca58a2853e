// Two deterministic test teams and a recorded match of them, made in this
// process through the same writer the programs use.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "record/record.h"
#include "record/record_writer.h"
#include "simulation/readouts.h"
#include "simulation/referee.h"
#include "simulation/teams.h"
#include "simulation/tick.h"
#include "simulation/world.h"

namespace tarvo::testing {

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

inline RecordHeader testHeader(int64_t ticks) {
    RecordHeader h;
    h.tarvoVersion = tarvoVersion();
    h.program = "record-tests";
    h.team1 = {"Chasers", "chasers.so", {}};
    h.team2 = {"Walkers", "walkers.so", {}};
    h.team1.sha256[0] = 0xAB;
    h.team2.sha256[31] = 0xCD;
    h.ticks = ticks;
    h.clock = ClockMode::Match;
    h.seed = 4242;
    h.match = 3;
    return h;
}

// A match of the test teams played and recorded as the headless runner
// does: one kick-off, then `ticks` ticks. `world` is left as the match ended.
inline Record recordMatch(int64_t ticks, World& world) {
    Chasers chasers;
    Walkers walkers;
    Readouts quiet;
    RecordWriter writer;
    writer.start(testHeader(ticks));
    world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    for (int64_t t = 0; t < ticks; ++t) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    std::string error;
    writer.finish(world, error);
    return writer.record();
}

}  // namespace tarvo::testing

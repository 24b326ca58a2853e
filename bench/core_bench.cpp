// Nanoseconds per tick of the simulation core, in a quiet state (everything
// at rest, nothing firing) and in a match-like state (chasers and random
// walkers, kicks, wall bounces, goals), plus the hot steps on their own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "simulation/contacts.h"
#include "simulation/motion.h"
#include "simulation/readouts.h"
#include "simulation/referee.h"
#include "simulation/contract_team.h"
#include "simulation/tick.h"
#include "simulation/walls.h"
#include "simulation/world.h"

namespace {

uint32_t walkerState = 1;  // the random walkers' generator

uint32_t nextRandom() {
    walkerState = walkerState * 1103515245u + 12345u;
    return walkerState >> 16;
}

void placeRow(int16_t n, int16_t x, int16_t heading, int16_t* px, int16_t* py, int16_t* ph) {
    *px = x;
    *py = static_cast<int16_t>(150 + 200 * n);
    *ph = heading;
}

}  // namespace

extern "C" {
static void placeTeam1(int16_t n, int16_t, int16_t* x, int16_t* y, int16_t* h) {
    placeRow(n, 1000, 180, x, y, h);
}
static void placeTeam2(int16_t n, int16_t, int16_t* x, int16_t* y, int16_t* h) {
    placeRow(n, 300, 0, x, y, h);
}
static void answerNothing(int16_t, const BodyView*, int16_t*, int16_t*, int16_t*) {}

// Team 1: turn toward the ball, then drive at it.
static void chaseBall(int16_t n, const BodyView* view, int16_t* action, int16_t* speed, int16_t* turn) {
    const BodyView& me = view[n + 3];
    const BodyView& ball = view[3];
    const double want = std::atan2(ball.y - me.y, ball.x - me.x) * 180 / std::numbers::pi;
    int diff = (static_cast<int>(std::lround(want)) - me.heading) % 360;
    if (diff < 0) diff += 360;
    if (diff > 20 && diff < 340) {
        *action = ACTION_TURN;
        *turn = static_cast<int16_t>(diff);
    } else {
        *action = ACTION_DRIVE;
        *speed = 1800;
    }
}

// Team 2: drive or turn at random.
static void walkAtRandom(int16_t, const BodyView*, int16_t* action, int16_t* speed, int16_t* turn) {
    if (nextRandom() % 3 == 0) {
        *action = ACTION_TURN;
        *turn = static_cast<int16_t>(nextRandom() % 180);
    } else {
        *action = ACTION_DRIVE;
        *speed = static_cast<int16_t>(nextRandom() % 4001) - 2000;
    }
}
}

namespace {

using namespace tarvo;

ContractTeams kQuietTeams{{placeTeam1, answerNothing}, {placeTeam2, answerNothing}};
ContractTeams kMatchTeams{{placeTeam1, chaseBall}, {placeTeam2, walkAtRandom}};

// Counts the referee's events; shows nothing.
struct Tally : Readouts {
    int64_t goals = 0;
    int64_t fouls = 0;
    void goalScored(Goal) override { ++goals; }
    void foulCommitted(int) override { ++fouls; }
};

// Running, every robot at rest on a row well apart, the ball at rest on the
// centre spot: no line, bevel or contact is touched and no module answers.
World quietWorld() {
    World w = makeInitialWorld();
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        if (i == kBall) continue;
        w.bodies[i].x = static_cast<int16_t>(650 + 150 * i);
        w.bodies[i].y = 120;
    }
    w.running = true;
    return w;
}

// A match just kicked off with chasers against random walkers; the ball
// already rolling so that the first ticks are not all quiet.
World matchWorld() {
    World w = makeInitialWorld();
    Readouts none;
    kickOff(w, kMatchTeams, none);
    w.bodies[kBall].vx = 1500;
    w.bodies[kBall].vy = -900;
    walkerState = 1;
    return w;
}

// The match restarts from the same state every this many ticks, so every
// repetition measures the same mixture of situations.
constexpr int kMatchLength = 200000;  // ticks (100 s of match time)

void BM_TickQuiet(benchmark::State& state) {
    World w = quietWorld();
    Readouts none;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tick(w, kQuietTeams, none));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickQuiet);

void BM_TickMatch(benchmark::State& state) {
    const World start = matchWorld();
    World w = start;
    Tally tally;
    int left = kMatchLength;
    for (auto _ : state) {
        if (--left == 0) {
            w = start;
            walkerState = 1;
            left = kMatchLength;
        }
        benchmark::DoNotOptimize(tick(w, kMatchTeams, tally));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());

    // Untimed: what one match of kMatchLength ticks holds, to show that the
    // state is match-like (per 1000 ticks).
    World m = start;
    walkerState = 1;
    Tally t;
    int64_t ballChanges = 0, robotStops = 0;
    for (int k = 0; k < kMatchLength; ++k) {
        const World before = m;
        tick(m, kMatchTeams, t);
        const Body& b = m.bodies[kBall];
        if (b.vx != before.bodies[kBall].vx || b.vy != before.bodies[kBall].vy) ++ballChanges;
        for (int i : {-3, -2, -1, 1, 2, 3}) {
            const Body& r = m.bodies[i];
            const Body& r0 = before.bodies[i];
            if ((r0.vx | r0.vy) != 0 && (r.vx | r.vy) == 0 && r.turnLeft == 0) ++robotStops;
        }
    }
    const double per1000 = 1000.0 / kMatchLength;
    state.counters["ballHits/kt"] = double(ballChanges) * per1000;
    state.counters["robotStops/kt"] = double(robotStops) * per1000;
    state.counters["goals/match"] = double(t.goals);
    state.counters["fouls/match"] = double(t.fouls);
}
BENCHMARK(BM_TickMatch);

void BM_MoveBodiesQuiet(benchmark::State& state) {
    World w = quietWorld();
    for (auto _ : state) {
        moveBodies(w);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MoveBodiesQuiet);

void BM_MoveBodiesMoving(benchmark::State& state) {
    World start = quietWorld();
    int16_t v = 300;
    for (Body& b : start.bodies.slot) {
        b.vx = v;
        b.vy = static_cast<int16_t>(-v / 2);
        v = static_cast<int16_t>(v + 250);
    }
    World w = start;
    int left = 1000;
    for (auto _ : state) {
        if (--left == 0) {  // keep the bodies on the field
            w = start;
            left = 1000;
        }
        moveBodies(w);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MoveBodiesMoving);

void BM_WallsAndCornersQuiet(benchmark::State& state) {
    World w = quietWorld();
    for (auto _ : state) {
        bounceOffWalls(w);
        bounceOffCorners(w);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WallsAndCornersQuiet);

void BM_ResolveContactsQuiet(benchmark::State& state) {
    World w = quietWorld();
    for (auto _ : state) {
        resolveContacts(w);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ResolveContactsQuiet);

void BM_ResolveContactsTouching(benchmark::State& state) {
    // A robot kicking the ball and two robots bumping, restored every time.
    World start = quietWorld();
    start.bodies[1].x = 500;
    start.bodies[1].y = 450;
    start.bodies[1].vx = 460;
    start.bodies[kBall].x = 550;
    start.bodies[kBall].y = 450;
    start.bodies[2].x = 600;
    start.bodies[2].y = 300;
    start.bodies[3].x = 660;
    start.bodies[3].y = 330;
    World w = start;
    for (auto _ : state) {
        w = start;
        resolveContacts(w);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ResolveContactsTouching);

}  // namespace

// A whole 600 s match of two fixed test strategies, pinned to its final
// hash, score and referee events. Any drift in the core (a rounding, an
// order of steps, a maths-library path that gives another last bit) changes
// these numbers, while "two runs agree" would not notice.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "simulation/readouts.h"
#include "simulation/referee.h"
#include "simulation/teams.h"
#include "simulation/tick.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"
#include "tests/support/fixed_teams.h"

namespace tarvo {
namespace {

using fixed::Chasers;
using fixed::Walkers;

struct Events : Readouts {
    World* world = nullptr;
    std::vector<std::string> list;
    void goalScored(Goal g) override {
        list.push_back(std::to_string(world->ticks) + (g == Goal::Left ? " goal left" : " goal right"));
    }
    void foulCommitted(int team) override {
        list.push_back(std::to_string(world->ticks) + " foul " + std::to_string(team));
    }
};

TEST(WholeMatch, SixHundredSecondsOfFixedStrategiesEndOnPinnedValues) {
    Chasers chasers;
    Walkers walkers;
    const Teams teams{&chasers, &walkers};
    World world = makeInitialWorld();
    Events events;
    events.world = &world;
    kickOff(world, teams, events);
    for (int t = 0; t < 600 * 2000; ++t) tick(world, teams, events);

    // The first and last few events, and how many there were of each kind.
    std::string ends;
    const std::size_t n = events.list.size();
    for (std::size_t i = 0; i < n; ++i)
        if (i < 4 || i + 4 >= n) ends += events.list[i] + "; ";
    int goals = 0, fouls = 0;
    for (const std::string& e : events.list) (e.find("goal") != std::string::npos ? goals : fouls)++;
    EXPECT_EQ(world.ticks, 1200000);
    EXPECT_EQ(world.matchClock, 600000);
    EXPECT_EQ(scoreText(world.scoreLeftGoal, world.scoreRightGoal), "70 x 90");
    EXPECT_EQ(goals, 160);
    EXPECT_EQ(fouls, 15);
    EXPECT_EQ(ends,
              "1492 goal right; 11851 goal right; 13330 goal left; 26120 goal left; "
              "1193853 goal right; 1194946 goal left; 1196522 goal left; 1198565 goal left; ");
    EXPECT_EQ(worldHash(world), 14605063291876528557ull);
}

TEST(WorldHash, EveryFieldThatShapesTheMatchChangesItAndTheStrategyViewDoesNot) {
    const World base = makeInitialWorld();
    const uint64_t h = worldHash(base);
    struct Case {
        const char* what;
        void (*change)(World&);
        bool changes;
    };
    const Case cases[] = {
        {"a body's x", [](World& w) { w.bodies[-3].x++; }, true},
        {"a body's accumulator", [](World& w) { w.bodies[3].accY++; }, true},
        {"a pending turn", [](World& w) { w.bodies[1].turnLeft = 5; }, true},
        {"running", [](World& w) { w.running = true; }, true},
        {"the right score", [](World& w) { w.scoreRightGoal = 1; }, true},
        {"the clock remainder", [](World& w) { w.clockRemainder = 1000; }, true},
        {"the friction countdown", [](World& w) { w.frictionCountdown--; }, true},
        {"the decision countdown", [](World& w) { w.decisionCountdown--; }, true},
        {"the tick count", [](World& w) { w.ticks = 1; }, true},
        {"team 2's triple", [](World& w) { w.team2Decision.turn = 1; }, true},
        {"the strategy view", [](World& w) { w.worldView[0].x = 7; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w = base;
        c.change(w);
        EXPECT_EQ(worldHash(w) != h, c.changes);
    }
}

}  // namespace
}  // namespace tarvo

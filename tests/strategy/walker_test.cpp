// Team 2's random walkers: their draws for a known time of day, the ranges of
// their amounts over every time of day, and equal decisions within one
// hundredth of a second.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_clock.h"
#include "team2_strategy.h"
#include "world_view_builder.h"

namespace tarvo::testing {
namespace {

constexpr int16_t U = kUnwritten;

TEST(Team2Walker, DrawsForAKnownTimeOfDay) {
    struct Case {
        TimeOfDay t;
        int16_t action, speed, turn;
    };
    // Seed s from the time, then s1 = s * 134775813 + 1 and s2 = s1 * 134775813 + 1
    // (mod 2^32); the coin is s1 * 2 / 2^32, the amount s2 * 2000 / 2^32 - 1000 for
    // a drive or s2 * 720 / 2^32 - 360 for a turn.
    const Case cases[] = {
        // s = 0: s1 = 1 (coin 0), s2 = 134775814: 22 - 360
        {timeOfDay(0, 0, 0, 0), ACTION_TURN, U, -338},
        // s = 457116973: s1 = 3698226658 (coin 1), s2 = 33609067: 15 - 1000
        {timeOfDay(13, 45, 27, 63), ACTION_DRIVE, -985, U},
        // s = 996349755: s1 = 3535921192 (coin 1), s2 = 1453195465: 676 - 1000
        {timeOfDay(23, 59, 59, 99), ACTION_DRIVE, -324, U},
        // s = 453119277: coin 0, turn 326 - 360
        {timeOfDay(13, 45, 27, 2), ACTION_TURN, U, -34},
    };
    for (const Case& c : cases) {
        for (int16_t robot : {int16_t{2}, int16_t{3}}) {
            SCOPED_TRACE(::testing::Message() << c.t.hour << ":" << c.t.minute << ":" << c.t.second << "."
                                              << c.t.hundredths << ", robot " << robot);
            setFakeTimeOfDay(c.t);
            const Decision d = decide(&team2::decideAction, robot, WorldViewBuilder{});
            EXPECT_EQ(d.action, c.action);
            EXPECT_EQ(d.speed, c.speed);
            EXPECT_EQ(d.turn, c.turn);
        }
    }
}

TEST(Team2Walker, AmountsStayInRangeAndReachBothEndsOverTheDay) {
    int minSpeed = 1 << 20, maxSpeed = -(1 << 20);
    int minTurn = 1 << 20, maxTurn = -(1 << 20);
    long drives = 0, turns = 0;
    const WorldViewBuilder world;
    for (int h = 0; h < 24; ++h) {
        for (int m = 0; m < 60; ++m) {
            for (int s = 0; s < 60; ++s) {
                for (int c = 0; c < 100; ++c) {
                    setFakeTimeOfDay(timeOfDay(h, m, s, c));
                    const Decision d = decide(&team2::decideAction, 2, world);
                    if (d.action == ACTION_DRIVE) {
                        ++drives;
                        minSpeed = std::min<int>(minSpeed, d.speed);
                        maxSpeed = std::max<int>(maxSpeed, d.speed);
                        ASSERT_EQ(d.turn, kUnwritten);
                    } else {
                        ASSERT_EQ(d.action, ACTION_TURN);
                        ++turns;
                        minTurn = std::min<int>(minTurn, d.turn);
                        maxTurn = std::max<int>(maxTurn, d.turn);
                        ASSERT_EQ(d.speed, kUnwritten);
                    }
                }
            }
        }
    }
    EXPECT_EQ(minSpeed, -1000);
    EXPECT_EQ(maxSpeed, 999);
    EXPECT_EQ(minTurn, -360);
    EXPECT_EQ(maxTurn, 359);
    // A fair coin over 8.64 million times of day.
    EXPECT_NEAR(static_cast<double>(drives) / (drives + turns), 0.5, 0.01);
}

TEST(Team2Walker, Robots2And3InOneHundredthMakeTheSameDecision) {
    for (const TimeOfDay& t : {timeOfDay(0, 0, 0, 0), timeOfDay(13, 45, 27, 63), timeOfDay(7, 7, 7, 7),
                               timeOfDay(18, 20, 41, 95)}) {
        setFakeTimeOfDay(t);
        WorldViewBuilder w;
        // The walkers read nothing of the field: different robots, one answer.
        w.body(TARVO_TEAM2_BODY(2), 0, 100, 100).body(TARVO_TEAM2_BODY(3), 180, 1200, 800);
        const Decision d2 = decide(&team2::decideAction, 2, w);
        const Decision d3 = decide(&team2::decideAction, 3, w);
        EXPECT_EQ(d2.action, d3.action);
        EXPECT_EQ(d2.speed, d3.speed);
        EXPECT_EQ(d2.turn, d3.turn);
    }
}

}  // namespace
}  // namespace tarvo::testing

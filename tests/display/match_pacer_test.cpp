// Pacing a match against a clock driven by hand: the ticks due at each
// speed, falling behind, pausing, and the measured speed; and the speeds
// themselves as the command line and the keys name them.
#include <gtest/gtest.h>

#include "display/play/match_pacer.h"

#include <optional>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

struct FakeClock : PaceClock {
    std::chrono::nanoseconds t{5s};  // any start
    std::chrono::nanoseconds now() const override { return t; }
};

TEST(MatchSpeed, ParsesPowersOfTwoFromASixteenthToSixtyFourAndMax) {
    struct Case {
        const char* text;
        const char* shown;  // empty: refused
    };
    const Case cases[] = {
        {"1", "x1"}, {"0.0625", "x1/16"}, {"1/16", "x1/16"}, {"0.5", "x1/2"}, {"64", "x64"},
        {"8", "x8"}, {"max", "max"},      {"3", ""},         {"128", ""},     {"0.03125", ""},
        {"0", ""},   {"-2", ""},          {"", ""},          {"fast", ""},    {"2x", ""},
        {"1/0", ""}, {"/4", ""},          {"inf", ""},       {"nan", ""},     {"MAX", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto speed = MatchSpeed::parse(c.text);
        if (*c.shown == '\0') {
            EXPECT_FALSE(speed.has_value());
        } else {
            ASSERT_TRUE(speed.has_value());
            EXPECT_EQ(speed->text(), c.shown);
        }
    }
}

TEST(MatchSpeed, FasterAndSlowerStopAtTheEnds) {
    EXPECT_EQ(MatchSpeed::realTime().faster().text(), "x2");
    EXPECT_EQ(MatchSpeed::realTime().slower().text(), "x1/2");
    EXPECT_EQ(MatchSpeed::times(6).faster().text(), "x64");
    EXPECT_EQ(MatchSpeed::times(-4).slower().text(), "x1/16");
    EXPECT_EQ(MatchSpeed::max().faster(), MatchSpeed::max());
    EXPECT_EQ(MatchSpeed::max().slower().text(), "x64");
    EXPECT_EQ(MatchSpeed::times(-4).ticksPerSecond(), 125);
    EXPECT_EQ(MatchSpeed::times(6).ticksPerSecond(), 128000);
}

TEST(MatchPacer, TicksDuePerFrameAtEachSpeed) {
    struct Case {
        MatchSpeed speed;
        std::chrono::nanoseconds frame;
        int64_t due;
    };
    const Case cases[] = {
        {MatchSpeed::realTime(), 16ms, 32}, {MatchSpeed::realTime(), 10ms, 20},
        {MatchSpeed::times(-4), 16ms, 2},   {MatchSpeed::times(-4), 8ms, 1},
        {MatchSpeed::times(6), 16ms, 2048}, {MatchSpeed::times(3), 1ms, 16},
        {MatchSpeed::max(), 16ms, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed.text());
        FakeClock clock;
        MatchPacer pacer(clock);
        pacer.setSpeed(c.speed);
        pacer.start();
        EXPECT_EQ(pacer.due(), 0);
        int64_t total = 0;
        for (int frame = 0; frame < 50; ++frame) {
            clock.t += c.frame;
            const int64_t due = pacer.due();
            total += due;
            pacer.ran(due);
        }
        // Fractions of a tick carry over from frame to frame.
        EXPECT_EQ(total,
                  c.speed.isMax() ? 0 : c.speed.ticksPerSecond() * 50 * c.frame.count() / 1'000'000'000);
        EXPECT_NEAR(static_cast<double>(total) / 50, static_cast<double>(c.due), 1.0);
    }
}

TEST(MatchPacer, FallsBehindWithoutSkippingAndDoesNotRaceToCatchUp) {
    FakeClock clock;
    MatchPacer pacer(clock);
    pacer.start();
    // A machine that runs only 10 of the 32 ticks due each frame.
    for (int frame = 0; frame < 200; ++frame) {
        clock.t += 16ms;
        const int64_t due = pacer.due();
        EXPECT_LE(due, 200 + 32);  // never more than the backlog of 100 ms, plus a frame
        pacer.ran(std::min<int64_t>(due, 10));
    }
    const auto measured = pacer.measuredFactor();
    ASSERT_TRUE(measured.has_value());
    EXPECT_NEAR(*measured, 10.0 / 32.0, 0.02);
    // Fast again: what is owed is the backlog, not all that was missed.
    clock.t += 16ms;
    EXPECT_LE(pacer.due(), 200 + 32);
}

TEST(MatchPacer, NothingIsDueWhileStoppedAndResumingStartsAfresh) {
    FakeClock clock;
    MatchPacer pacer(clock);
    pacer.start();
    clock.t += 50ms;
    EXPECT_EQ(pacer.due(), 100);
    pacer.ran(100);
    pacer.stop();
    clock.t += 10s;
    EXPECT_EQ(pacer.due(), 0);
    EXPECT_FALSE(pacer.measuredFactor().has_value());
    pacer.start();
    EXPECT_EQ(pacer.due(), 0);
    clock.t += 5ms;
    EXPECT_EQ(pacer.due(), 10);
}

TEST(MatchPacer, AChangeOfSpeedStartsFromNow) {
    FakeClock clock;
    MatchPacer pacer(clock);
    pacer.start();
    clock.t += 30ms;  // 60 ticks owed at x1, not run
    pacer.setSpeed(MatchSpeed::times(2));
    EXPECT_EQ(pacer.due(), 0);
    clock.t += 1ms;
    EXPECT_EQ(pacer.due(), 8);
}

TEST(MatchPacer, TheBacklogIsExactlyATenthOfASecondOfPlayAtAnySpeed) {
    struct Case {
        int log2;
        int64_t backlog;  // ticks: 100 ms of wall time at the speed
    };
    for (const Case& c : {Case{0, 200}, Case{2, 800}, Case{-1, 100}}) {
        SCOPED_TRACE(c.log2);
        FakeClock clock;
        MatchPacer pacer(clock);
        pacer.setSpeed(MatchSpeed::times(c.log2));
        pacer.start();
        clock.t += 5s;  // far behind
        EXPECT_EQ(pacer.due(), c.backlog);
        pacer.ran(c.backlog);
        // Caught up: the next frame owes that frame only.
        clock.t += 20ms;
        EXPECT_EQ(pacer.due(), c.backlog / 5);
        // Behind by less than the backlog: all of it is owed.
        clock.t += 50ms;
        EXPECT_EQ(pacer.due(), c.backlog / 5 + c.backlog / 2);
    }
}

TEST(MatchPacer, TheMeasuredSpeedIsOverTheLastSecondExactly) {
    FakeClock clock;
    MatchPacer pacer(clock);
    pacer.start();
    // One second at full speed, then half a second at half speed.
    for (int i = 0; i < 100; ++i) {
        clock.t += 10ms;
        pacer.ran(20);
    }
    for (int i = 0; i < 50; ++i) {
        clock.t += 10ms;
        pacer.ran(10);
    }
    // The last second: 500 ms at x1 and 500 ms at x1/2, 1500 ticks.
    ASSERT_TRUE(pacer.measuredFactor().has_value());
    EXPECT_DOUBLE_EQ(*pacer.measuredFactor(), 0.75);
}

TEST(MatchPacer, MeasuredSpeedOverTheLastSecond) {
    FakeClock clock;
    MatchPacer pacer(clock);
    pacer.setSpeed(MatchSpeed::times(3));
    pacer.start();
    clock.t += 100ms;
    pacer.ran(pacer.due());
    EXPECT_FALSE(pacer.measuredFactor().has_value());  // too soon to say
    for (int i = 0; i < 30; ++i) {
        clock.t += 100ms;
        pacer.ran(pacer.due());
    }
    ASSERT_TRUE(pacer.measuredFactor().has_value());
    EXPECT_NEAR(*pacer.measuredFactor(), 8.0, 0.01);
    // Unpaced: whatever ran counts.
    pacer.setSpeed(MatchSpeed::max());
    for (int i = 0; i < 20; ++i) {
        clock.t += 100ms;
        pacer.ran(30000);
    }
    EXPECT_NEAR(*pacer.measuredFactor(), 150.0, 0.01);
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(SpeedDetail, MeasuredSpeedShowsOnlyPastFivePercentAndAlwaysAtMax) {
    struct Case {
        bool playing;
        MatchSpeed chosen;
        std::optional<double> measured;
        const char* text;
    };
    const Case cases[] = {
        {false, MatchSpeed::times(3), 2.0, "speed x8"},  // paused: the chosen speed, never a measurement
        {false, MatchSpeed::max(), std::nullopt, "speed max"},
        {true, MatchSpeed::realTime(), std::nullopt, ""},  // not measured yet
        {true, MatchSpeed::realTime(), 1.05, ""},          // on the threshold: close enough
        {true, MatchSpeed::realTime(), 0.95, ""},
        {true, MatchSpeed::realTime(), 1.0501, "measured x1.1"},
        {true, MatchSpeed::realTime(), 0.9499, "measured x0.95"},
        {true, MatchSpeed::times(6), 61.0, ""},
        {true, MatchSpeed::times(6), 60.7, "measured x61"},
        {true, MatchSpeed::times(-4), 0.0625, ""},
        {true, MatchSpeed::max(), 150.3, "measured x150"},  // max has no rate to be close to
        {true, MatchSpeed::max(), 99.4, "measured x99"},
        {true, MatchSpeed::max(), 99.5, "measured x100"},  // no exponent form past two digits
        {true, MatchSpeed::max(), 0.0123, "measured x0.012"},
        {true, MatchSpeed::max(), 9.96, "measured x10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(speedDetailText(c.playing, c.chosen, c.measured), c.text);
    }
}

}  // namespace
}  // namespace tarvo

// The plot's series on a small scripted match whose bodies follow by hand:
// the values at known ticks, possession changing hands at the touch, the
// modules' values, and the heading error's wrap-around.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loader/host_debug.h"
#include "runner/debug_observer.h"
#include "runner/match_log.h"
#include "runner/match_play.h"
#include "runner/match_plot.h"
#include "tests/runner/memory_recording.h"
#include "tests/support/fixed_teams.h"

namespace tarvo {
namespace {

// Team 1: robot 1 straight right of the ball, facing it, drives into it;
// robot 2 drives away along its row; robot 3 stands below the goal line
// side, facing down. Each cycle it gives the value "want" = 1000.
class Scripted final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override {
        robots[0] = {800, 450, 180};
        robots[1] = {900, 650, 180};
        robots[2] = {900, 250, 90};
    }
    void decide(const World&, const Decision&, TeamAnswers& answers) override {
        answers[0] = {ACTION_DRIVE, 1000, 0};
        answers[1] = {ACTION_DRIVE, 1000, 0};
        answers[2] = {ACTION_DRIVE, 0, 0};
        tarvo_host_debug_value("want", 1000);
    }
};

// Team 2 stands in its row, facing right, and gives its cycle's tick.
class Standing final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override { fixed::placeRow(-1, robots); }
    void decide(const World& world, const Decision&, TeamAnswers& answers) override {
        for (Decision& d : answers) d = {ACTION_DRIVE, 0, 0};
        tarvo_host_debug_value("tick", static_cast<double>(world.ticks));
    }
};

struct Played {
    Record record;
    MatchLog log;
    PlotData data;
};

const Played& played() {
    static const Played p = [] {
        Scripted one;
        Standing two;
        test::MemoryRecording recording;
        DebugObserver drawing(&recording, false, &recording);
        playMatch({&one, &two}, 600, true, {}, 1, {}, &drawing);
        Played out{recording.record(), {}, {}};
        out.log = buildMatchLog(out.record);
        out.data = plotData(out.record, out.log);
        return out;
    }();
    return p;
}

double valueAt(const PlotSeries& s, int64_t tick) {
    for (const PlotPoint& p : s.points)
        if (p.tick == tick) return p.value;
    ADD_FAILURE() << s.label << " has no point at tick " << tick;
    return NAN;
}

int64_t touchTick(const MatchLog& log) {
    for (const LogRow& r : log.rows)
        if (r.kind == LogKind::Play && r.play.kind == PlayKind::Touch) return r.tick;
    return -1;
}

TEST(MatchPlot, TheBodiesSeriesAtKnownTicks) {
    const PlotData& data = played().data;
    ASSERT_EQ(data.lastTick, 600);
    ASSERT_EQ(data.places.size(), 61u);  // ticks 0, 10, ..., 600
    const int64_t touch = touchTick(played().log);
    ASSERT_GT(touch, 200);  // robot 1 reaches the ball after some 90 units
    ASSERT_LT(touch, 300);
    struct Case {
        PlotKind kind;
        std::size_t series;  // the ball, or 1.1 .. 2.3
        int64_t tick;
        double value;
        double within;
    };
    const double far = std::hypot(250, 100);  // a row's first robot from the centre spot
    const Case cases[] = {
        {PlotKind::BallSpeed, 0, 200, 0, 0},  // untouched yet
        {PlotKind::Distance, 0, 100, 150, 0},
        {PlotKind::Distance, 0, 200, 100, 1},  // 50 units closer at 1000 a second
        {PlotKind::Distance, 3, 200, far, 1e-9},
        {PlotKind::Distance, 2, 200, std::hypot(250, 200), 1e-9},
        {PlotKind::Speed, 1, 100, 1000, 1},  // driving from the first cycle on
        {PlotKind::Speed, 1, 90, 0, 0},
        {PlotKind::Speed, 4, 400, 0, 0},
        {PlotKind::HeadingError, 0, 200, 0, 1e-9},  // faces the ball
        {PlotKind::HeadingError, 2, 200, std::atan2(200, -250) * 180 / M_PI - 90, 1e-9},
        {PlotKind::HeadingError, 3, 200, std::atan2(100, 250) * 180 / M_PI, 1e-9},
        {PlotKind::HeadingError, 5, 200, std::atan2(-300, 250) * 180 / M_PI, 1e-9},
    };
    for (const Case& c : cases) {
        const std::vector<PlotSeries> series = plotSeries(c.kind, data);
        SCOPED_TRACE(std::string(plotKindCaption(c.kind)) + " of " + series[c.series].label + " at " +
                     std::to_string(c.tick));
        ASSERT_EQ(series.size(), c.kind == PlotKind::BallSpeed ? 1u : 6u);
        EXPECT_NEAR(valueAt(series[c.series], c.tick), c.value, c.within);
    }
    const std::vector<PlotSeries> robots = plotSeries(PlotKind::Distance, data);
    EXPECT_EQ(robots[0].label, "1.1");
    EXPECT_EQ(robots[5].label, "2.3");
    EXPECT_EQ(robots[5].team, 2);
    EXPECT_EQ(robots[5].robot, 3);
    // Kicked, the ball moves.
    EXPECT_GT(valueAt(plotSeries(PlotKind::BallSpeed, data)[0], (touch / 10 + 2) * 10), 0);
}

TEST(MatchPlot, PossessionChangesHandsAtTheLogsTouch) {
    const PlotData& data = played().data;
    const int64_t touch = touchTick(played().log);
    EXPECT_EQ(possessionAt(data, touch - 1), 0);
    EXPECT_EQ(possessionAt(data, touch), 1);
    const PlotSeries s = plotSeries(PlotKind::Possession, data).at(0);
    EXPECT_EQ(valueAt(s, touch / 10 * 10), touch % 10 == 0 ? 1 : 0);
    EXPECT_EQ(valueAt(s, (touch / 10 + 1) * 10), 1);
    EXPECT_EQ(plotRange({s}), (PlotRange{0, 1}));
}

TEST(MatchPlot, TheModulesValuesAPointACycleEachTeamsOwn) {
    const std::vector<PlotSeries> values = plotSeries(PlotKind::Values, played().data);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].label, "1: want");
    EXPECT_EQ(values[1].label, "2: tick");
    std::vector<PlotPoint> ticks;
    for (int64_t t = 100; t <= 600; t += 100) ticks.push_back({t, static_cast<double>(t)});
    EXPECT_EQ(values[1].points, ticks);
    EXPECT_EQ(values[0].points.size(), 6u);
    EXPECT_EQ(values[0].points[2], (PlotPoint{300, 1000}));
    EXPECT_EQ(plotRange(values), (PlotRange{0, 1000}));
    EXPECT_EQ(plotRange({}), (PlotRange{0, 1}));
}

TEST(MatchPlot, TheHeadingErrorTurnsTheShortWay) {
    struct Case {
        int16_t heading;
        int16_t ballX, ballY;  // the robot at 100, 100
        double error;
    };
    const Case cases[] = {
        {0, 200, 100, 0},     {350, 200, 110, 15.710593137499643},
        {90, 200, 100, -90},  {-720, 100, 200, 90},
        {180, 200, 100, 180}, {1000, 200, 100, 80},
        {45, 100, 100, 0},  // on one spot: no direction to turn to
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        const double error = headingError({c.heading, 100, 100, 0, 0}, {0, c.ballX, c.ballY, 0, 0});
        EXPECT_GE(error, -180);
        EXPECT_LE(error, 180);
        EXPECT_NEAR(error, c.error, 1e-9);
    }
}

}  // namespace
}  // namespace tarvo

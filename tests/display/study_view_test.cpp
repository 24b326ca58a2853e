// The study view in the windows: the scoreboard in the legend, the notices
// of goals and fouls, the overlays, the replay's event list and jumps, and
// the robot inspector.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "display/play/match_events.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "simulation/contract_team.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

struct FakeClock : PaceClock {
    std::chrono::nanoseconds t{1s};
    std::chrono::nanoseconds now() const override { return t; }
};

extern "C" void placeApart(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    *x = static_cast<int16_t>(400 + 150 * robot);
    *y = static_cast<int16_t>(robot == 2 ? 150 : 750);
    *heading = 0;
}
extern "C" void placeApart2(int16_t robot, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    placeApart(robot, kind, x, y, heading);
    *y = static_cast<int16_t>(*y == 150 ? 300 : 600);
}
extern "C" void standStill(int16_t, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 0;
}

// Team 1's robots turn on the spot, a quarter turn at every decision.
extern "C" void turnOnTheSpot(int16_t, const BodyView*, int16_t* action, int16_t*, int16_t* turn) {
    *action = ACTION_TURN;
    *turn = 90;
}

struct Windows {
    FakeClock clock;
    World world;
    ContractTeams teams;
    TForm1 form1{world, teams, clock};
    TForm2 form2{form1};
    explicit Windows(TarvoAcaoroboFn team1 = standStill) : teams({placeApart, team1}, {placeApart2, standStill}) {
        form1.attachPanel(&form2);
        form1.setTeamNames("ONE", "TWO");
        form1.show();
        QApplication::processEvents();
    }
    void run(int ticks) {
        form1.stepForward(ticks);
        form1.refreshScreen();
    }
    // The ball sent into a goal from just in front of its line.
    void shootInto(Goal goal) {
        world.bodies[kBall].x = goal == Goal::Left ? 20 : 1280;
        world.bodies[kBall].y = 450;
        world.bodies[kBall].vx = goal == Goal::Left ? -2000 : 2000;
        world.bodies[kBall].vy = 0;
    }
};

TEST(EventText, NamesTheScorerItsTeamAndOwnGoals) {
    struct Case {
        MatchEvent event;
        const char* text;
    };
    const Case cases[] = {
        {{10, true, Goal::Right, 2, -1}, "GOAL team 2 (ZORVIK2) robot 1"},
        {{10, true, Goal::Left, 1, 3}, "GOAL team 1 (ZORVIK1) robot 3"},
        {{10, true, Goal::Left, 1, -3}, "GOAL team 2 (ZORVIK2) robot 3, own goal"},
        {{10, true, Goal::Right, 2, 2}, "GOAL team 1 (ZORVIK1) robot 2, own goal"},
        {{10, true, Goal::Right, 2, 0}, "GOAL team 2 (ZORVIK2)"},  // nobody touched it: the team it counts for
        {{10, false, Goal::Left, 1, 0}, "foul team 1 (ZORVIK1)"},
        {{10, false, Goal::Left, 2, 0}, "foul team 2 (ZORVIK2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(eventText(c.event, "ZORVIK1", "ZORVIK2"), c.text);
    }
}

TEST(Scoreboard, EachTallyBesideItsTeamOnItsSideAndTheClockInSeconds) {
    Windows w;
    w.form2.Button2->click();
    w.run(300);
    w.shootInto(Goal::Left);  // team 1 attacks the left goal
    w.run(1);
    EXPECT_EQ(w.world.scoreLeftGoal, 1);
    const FieldLegend& legend = w.form1.fieldView().legend();
    EXPECT_EQ(legend.team1Goals, 1);
    EXPECT_EQ(legend.team2Goals, 0);
    EXPECT_EQ(legend.clockMs, w.world.matchClock);

    // On the image: team 1's tally over the right half, team 2's over the left.
    FieldView& view = w.form1.fieldView();
    const QImage before = view.image();
    FieldLegend more = legend;
    more.team1Goals = 7;
    view.setLegend(more);
    const QImage team1Changed = view.image();
    more.team2Goals = 8;
    view.setLegend(more);
    view.setFieldMapping();
    const int halfway = view.canvas().toDevice({650, 0}).x();
    auto changedColumns = [](const QImage& a, const QImage& b) {
        int lo = a.width(), hi = -1;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (a.pixel(x, y) != b.pixel(x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
        return std::pair(lo, hi);
    };
    const auto [lo1, hi1] = changedColumns(before, team1Changed);
    const auto [lo2, hi2] = changedColumns(team1Changed, view.image());
    EXPECT_GT(lo1, halfway);
    EXPECT_LT(hi2, halfway);
    EXPECT_LT(hi1, view.canvas().toDevice({1000, 0}).x());  // by the middle, clear of the name
    EXPECT_GT(lo2, view.canvas().toDevice({300, 0}).x());
}

TEST(Notice, AGoalShowsForTwoSecondsOfMatchTimeThenGoes) {
    Windows w;
    w.form2.Button2->click();
    w.run(300);
    EXPECT_EQ(w.form1.fieldView().notice(), "");
    const QImage quiet = w.form1.fieldView().image();
    w.shootInto(Goal::Right);
    w.run(1);
    EXPECT_EQ(w.form1.fieldView().notice(), "GOAL team 2 (TWO)");
    // Shown in the margin below the field, and nowhere else.
    const QRect strip = w.form1.fieldView().noticeRect();
    int changed = 0;
    for (int y = 0; y < quiet.height(); ++y)
        for (int x = 0; x < quiet.width(); ++x)
            if (quiet.pixel(x, y) != w.form1.fieldView().image().pixel(x, y) && !strip.contains(x, y) &&
                !w.form1.fieldView().legendRect().contains(x, y))
                ++changed;
    EXPECT_EQ(changed, 0);
    w.run(3999);  // the goal came in the tick after the shot; this is the last of its 4000
    EXPECT_EQ(w.form1.fieldView().notice(), "GOAL team 2 (TWO)");
    w.run(1);
    EXPECT_EQ(w.form1.fieldView().notice(), "");
}

// The pixels of a screen that differ from the field image's.
int differing(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

TEST(Overlays, OffByDefaultAndSwitchedOffTheScreenIsTheFieldImageAgain) {
    Windows w;
    w.form2.Button2->click();
    w.run(100);
    EXPECT_EQ(w.form1.overlays(), OverlaySettings{});
    const QImage field = w.form1.fieldView().image();
    EXPECT_TRUE(w.form1.screenImage() == field);
    EXPECT_TRUE(w.form1.grab().toImage().convertToFormat(QImage::Format_RGB32) == field);

    w.form1.actions().robotNumbers->trigger();  // N
    w.form1.actions().ballTrail->trigger();
    EXPECT_TRUE(w.form1.overlays().robotNumbers);
    EXPECT_TRUE(w.form1.fieldView().image() == field);  // painted over the image, never into it
    const QImage numbered = w.form1.screenImage();
    EXPECT_GT(differing(numbered, field), 6 * 20);
    // The numbers sit on the robots: nothing changes away from them.
    w.form1.fieldView().setFieldMapping();
    const QPoint robot2 = w.form1.fieldView().canvas().toDevice({700, 150});
    EXPECT_NE(numbered.pixel(robot2), field.pixel(robot2));
    const QPoint grass = w.form1.fieldView().canvas().toDevice({200, 450});
    EXPECT_EQ(numbered.pixel(grass), field.pixel(grass));
    EXPECT_TRUE(w.form1.grab().toImage().convertToFormat(QImage::Format_RGB32) == numbered);

    w.form1.setOverlays({});
    EXPECT_FALSE(w.form1.actions().robotNumbers->isChecked());
    EXPECT_TRUE(w.form1.screenImage() == field);
    EXPECT_TRUE(w.form1.grab().toImage().convertToFormat(QImage::Format_RGB32) == field);
}

TEST(Overlays, HeadingMarksRedrawARobotThatTurnsOnTheSpot) {
    for (bool marks : {false, true}) {
        SCOPED_TRACE(marks ? "heading marks" : "the field's own rule");
        Windows w(turnOnTheSpot);
        if (marks) w.form1.actions().headings->trigger();
        w.form2.Button2->click();
        w.run(150);  // the first decision at tick 100 turns team 1 a quarter
        EXPECT_EQ(w.world.bodies[1].x, w.form1.fieldView().lastDrawn()[1].x);
        EXPECT_NE(w.world.bodies[1].heading, 0);
        // Only with the marks on does the screen follow a turn on the spot.
        EXPECT_EQ(w.form1.fieldView().lastDrawn()[1].heading, marks ? w.world.bodies[1].heading : 0);
        if (marks) {
            EXPECT_NE(differing(w.form1.screenImage(), w.form1.fieldView().image()), 0);
        }
    }
}

TEST(Overlays, HidingThePicturesLeavesTheFieldBeneathThem) {
    Windows w;
    const QRect frame = w.form1.Image2->geometry();
    const QPoint inside = frame.center();
    const QRgb withPicture = w.form1.fieldView().image().pixel(inside);
    w.form1.actions().hidePictures->trigger();
    const QImage bare = w.form1.fieldView().image();
    EXPECT_NE(bare.pixel(inside), withPicture);
    EXPECT_TRUE(bare.pixel(inside) == qRgb(0, 128, 0) || bare.pixel(inside) == qRgb(255, 255, 255));
    w.form1.actions().hidePictures->trigger();
    EXPECT_EQ(w.form1.fieldView().image().pixel(inside), withPicture);
}

}  // namespace
}  // namespace tarvo

// The panel's buttons and readouts, driven through the real windows with a
// pair of small strategies of the test's own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "display/windows/tform1.h"
#include "simulation/contract_team.h"
#include "display/windows/tform2.h"

namespace tarvo {
namespace {

// Team 1 lines up on the left half, team 2 on the right; nobody moves.
extern "C" void placeTeam1(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    *x = static_cast<int16_t>(200 + 100 * robot);
    *y = 200;
    *heading = 90;
}
// Mirrors team 1's row, counting leftwards from 1100: robot 2 lands at x 900, robot 3 at 800. The
// function gets the positive robot number, while the world stores the same robots under negative
// indices, -2 and -3.
extern "C" void placeTeam2(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    *x = static_cast<int16_t>(1100 - 100 * robot);
    *y = 700;
    *heading = 270;
}
extern "C" void standStill(int16_t, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 0;
}

// Members are built in this order and destroyed in reverse, and the order matters: form1 takes the
// world and the teams, and form2 takes form1.
struct Windows {
    World world;
    ContractTeams teams{{placeTeam1, standStill}, {placeTeam2, standStill}};
    TForm1 form1{world, teams};
    TForm2 form2{form1};
    Windows() { form1.attachPanel(&form2); }
    // A pass runs one tick while the match plays and none while it is paused, so the counts below
    // are exact ticks, whatever the wall time. The closing refresh lets a test read the labels
    // straight away.
    void run(int passes) {
        for (int i = 0; i < passes; ++i) form1.AppIdle();
        form1.refreshScreen();
    }
};

TEST(PanelButtons, StartPlacesBothTeamsRedrawsAndRuns) {
    Windows w;
    w.form1.resize(850, 550);  // a field image to draw on
    w.form2.Button2->click();
    EXPECT_TRUE(w.world.running);
    EXPECT_EQ(w.world.bodies[2].x, 400);
    EXPECT_EQ(w.world.bodies[-2].x, 900);
    EXPECT_EQ(w.world.bodies[0].x, 650);
    EXPECT_EQ(w.form1.fieldView().lastDrawn()[-3], (DrawnPlace{800, 700, 270}));  // shown at once
    EXPECT_EQ(w.form1.fieldView().lastDrawn()[0].x, 650);
}

TEST(PanelButtons, PauseContinueTogglesAlsoBeforeTheKickOff) {
    Windows w;
    w.form2.Button3->click();
    EXPECT_TRUE(w.world.running);
    w.run(1);
    EXPECT_EQ(w.world.bodies[1].y, 863);  // the side line moved robot 1 back onto the field
    w.form2.Button3->click();
    EXPECT_FALSE(w.world.running);
    // A copy of the whole world, so that the comparison also catches a clock or tick count that
    // moves during the pause.
    const World paused = w.world;
    w.run(50);
    EXPECT_TRUE(w.world == paused);
}

TEST(PanelButtons, StartDuringAMatchKeepsScoreAndClock) {
    Windows w;
    w.form2.Button2->click();
    w.run(777);
    // Set by hand, so that the second press has a score to keep and a displaced ball to bring back
    // to the centre.
    w.world.scoreLeftGoal = 2;
    w.world.bodies[0].x = 100;
    w.form2.Button2->click();
    EXPECT_EQ(w.world.bodies[0].x, 650);
    EXPECT_EQ(w.world.scoreLeftGoal, 2);
    // 777 ticks halved and rounded down; a clock restarted by the second press would read 0.
    EXPECT_EQ(w.world.matchClock, 388);
}

TEST(PanelButtons, TerminarAndClosingTheMainWindowEndTheLoopWithZero) {
    for (bool closeMainWindow : {false, true}) {
        SCOPED_TRACE(closeMainWindow ? "close main window" : "Terminar");
        Windows w;
        w.form1.show();
        w.form2.show();
        w.form2.Button2->click();  // while the match runs
        // Queued before exec(), which blocks until the program ends; the captured references stay
        // valid because exec() returns within this pass of the loop.
        QTimer::singleShot(20, [&] {
            if (closeMainWindow)
                w.form1.close();
            else
                w.form2.Button1->click();
        });
        EXPECT_EQ(QApplication::exec(), 0);
        // Shows that the match was really being played inside exec() before it was ended.
        EXPECT_GT(w.form1.ticksRun(), 0);
    }
}

TEST(PanelButtons, PaintingThePanelShowsTheMainWindow) {
    Windows w;
    ASSERT_FALSE(w.form1.isVisible());
    w.form2.show();
    w.form2.repaint();
    // The main window may appear only once events are handled, so this waits for it, but for at
    // most 100 rounds of up to 5 ms, so a failure cannot hang the test.
    for (int i = 0; i < 100 && !w.form1.isVisible(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(w.form1.isVisible());
}

TEST(PanelReadouts, ClockShowsTenthsOfASecondOfRunningTicks) {
    struct Case {
        int ticks;
        const char* text;
    };
    // 200 ticks make a tenth of a second and fractions are dropped: 199 still shows 0, and 2000
    // gives 10.
    const Case cases[] = {{1, "0"}, {199, "0"}, {200, "1"}, {2000, "10"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        Windows w;
        w.form2.Button3->click();
        w.run(c.ticks);
        EXPECT_EQ(w.form2.Label2->text(), c.text);
    }
}

TEST(PanelReadouts, SpeedReplacesTheUnitCaptionAtTheTenthTick) {
    struct Case {
        int16_t vx, vy;
        const char* text;
    };
    // The length of the velocity vector, without sign or fraction: (3, 4) gives 5, (1, 1) is about
    // 1.41 and shows 1.
    const Case cases[] = {{0, 0, "0"}, {3, 4, "5"}, {1, 1, "1"}, {-4000, 0, "4000"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Windows w;
        w.world.bodies[0].vx = c.vx;
        w.world.bodies[0].vy = c.vy;
        w.form2.Button3->click();
        // One tick short of the update: even the refresh that ends run() leaves the caption in
        // place.
        w.run(9);
        EXPECT_EQ(w.form2.Label3->text(), QString::fromUtf8("décimos de segundos"));
        w.run(1);
        EXPECT_EQ(w.form2.Label3->text(), c.text);
    }
}

TEST(PanelReadouts, DirectionAfterTheFirstDecisionAndScoreAfterAGoal) {
    Windows w;
    w.form2.Button2->click();
    w.run(99);
    EXPECT_EQ(w.form2.Label4->text(), "");
    w.run(1);
    EXPECT_EQ(w.form2.Label4->text(), "270");  // a ball at rest
    w.world.bodies[0].x = 20;                  // past the left goal line, inside the mouth
    w.world.bodies[0].vx = -100;
    // A single tick is enough to count the goal and show it; the left number counts goals into the
    // left goal.
    w.run(1);
    EXPECT_EQ(w.form2.Label1->text(), "1 x 0");
}

TEST(PanelReadouts, LabelsKeepTheirTextsWhilePaused) {
    Windows w;
    w.form2.Button3->click();
    w.run(400);
    w.form2.Button3->click();
    // Had the clock gone on, 1400 ticks would show 7 instead of the 2 reached after 400.
    w.run(1000);
    EXPECT_EQ(w.form2.Label2->text(), "2");
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

TEST(PanelReadouts, EachNumberSaysWhatItIsOnlyWhenThePointerRestsOnIt) {
    Windows w;
    w.form2.Button2->click();
    w.run(300);
    // The captions and frames stay the panel's; the explanation is a tooltip.
    struct Case {
        QLabel* label;
        const char* tip;
        QRect frame;
    };
    const Case cases[] = {
        {w.form2.Label2, "match time in tenths of a second", {13, 7, 62, 16}},
        {w.form2.Label3, "the ball's speed in field units a second", {81, 7, 136, 16}},
        {w.form2.Label1, "the score: goals into the left goal x goals into the right goal", {94, 21, 62, 16}},
        {w.form2.Label4, "the ball's direction of motion in degrees", {24, 24, 65, 14}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        // Only the beginning is compared, so a tooltip may go on with further explanation.
        EXPECT_TRUE(c.label->toolTip().startsWith(c.tip)) << c.label->toolTip().toStdString();
        EXPECT_EQ(c.label->geometry(), c.frame);
    }
    // 300 ticks are one and a half tenths of a second, cut to 1.
    EXPECT_EQ(w.form2.Label2->text(), "1");
    EXPECT_EQ(w.form2.Label1->text(), "0 x 0");
}

}  // namespace
}  // namespace tarvo

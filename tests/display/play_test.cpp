// Playing a match in the windows: the paced loop against a clock driven by
// hand, pause and step, the keys on both windows and the field view's
// context menu with the same actions, and the legend's speed line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "record/scenario.h"
#include "simulation/contract_team.h"
#include "tests/display/fake_pace_clock.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

extern "C" void placeInRow(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    *x = static_cast<int16_t>(300 + 100 * robot);
    *y = 300;
    *heading = 0;
}
// Every robot drives along its heading at 500 units a second.
extern "C" void driveOn(int16_t, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 500;
}

struct Windows {
    FakeClock clock;
    World world;
    ContractTeams teams{{placeInRow, driveOn}, {placeInRow, driveOn}};
    TForm1 form1{world, teams, clock};
    TForm2 form2{form1};
    Windows() {
        form1.attachPanel(&form2);
        form1.resize(850, 550);
    }
    // One frame of the paced loop after `elapsed` of wall time.
    int64_t frame(std::chrono::nanoseconds elapsed) {
        clock.t += elapsed;
        return form1.playDueTicks();
    }
};

TEST(PacedPlay, RealTimeRunsTheTicksThatAreDueAndNoMore) {
    Windows w;
    w.form2.Button2->click();
    EXPECT_EQ(w.frame(16ms), 32);
    EXPECT_EQ(w.frame(4ms), 8);
    EXPECT_EQ(w.world.ticks, 40);
    w.form1.setSpeed(MatchSpeed::times(-4));
    EXPECT_EQ(w.frame(16ms), 2);
    w.form1.setSpeed(MatchSpeed::times(6));
    EXPECT_EQ(w.frame(1ms), 128);
    EXPECT_EQ(w.world.ticks, 170);
}

TEST(PacedPlay, PausedTheLoopSleepsAndNothingIsDue) {
    Windows w;
    EXPECT_FALSE(w.form1.loopActive());  // before the first kick-off
    w.form2.Button2->click();
    EXPECT_TRUE(w.form1.loopActive());
    w.form2.Button3->click();
    EXPECT_FALSE(w.form1.loopActive());
    EXPECT_EQ(w.frame(10s), 0);
    w.form2.Button3->click();
    EXPECT_EQ(w.frame(0ms), 0);  // continuing owes nothing for the pause
    EXPECT_EQ(w.frame(1ms), 2);
}

TEST(PacedPlay, MaxIsTheUnpacedLoop) {
    Windows w;
    w.form1.setSpeed(MatchSpeed::max());
    w.form2.Button2->click();
    EXPECT_EQ(w.frame(16ms), 0);  // nothing paced: one tick per pass of the event loop
    w.form1.AppIdle();
    EXPECT_EQ(w.world.ticks, 1);
    EXPECT_TRUE(w.form1.loopActive());
}

TEST(Stepping, OneTickPausesAndShowsTheBodiesAtOnce) {
    Windows w;
    w.form2.Button2->click();
    w.frame(50ms);  // 100 ticks: the robots drive from the 100th on
    ASSERT_EQ(w.world.ticks, 100);
    w.form1.stepForward(1);
    EXPECT_FALSE(w.world.running);
    EXPECT_EQ(w.world.ticks, 101);
    // The every-tenth-tick redraw would wait for tick 110; a step shows now.
    for (int i = -3; i <= 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.form1.fieldView().lastDrawn()[i].x, w.world.bodies[i].x);
        EXPECT_EQ(w.form1.fieldView().lastDrawn()[i].y, w.world.bodies[i].y);
    }
    w.form1.stepForward(kCycleTicks);
    EXPECT_EQ(w.world.ticks, 201);
    EXPECT_FALSE(w.world.running);
    EXPECT_FALSE(w.form1.loopActive());
}

TEST(Stepping, StepsPlayTheSameMatchAsRunning) {
    Windows stepped;
    Windows played;
    stepped.form2.Button2->click();
    played.form2.Button2->click();
    for (int i = 0; i < 250; ++i) stepped.form1.stepForward(1);
    stepped.form1.stepForward(kCycleTicks);
    for (int i = 0; i < 7; ++i) played.frame(25ms);  // 350 ticks
    played.form2.Button3->click();
    EXPECT_EQ(stepped.world, played.world);
}

// Key presses go to the window's focus widget, as the user's would.
void press(QWidget& window, Qt::Key key) {
    QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
    QTest::keyClick(target, key, Qt::NoModifier);
}

// Ctrl+S: the moment on screen, paused, into a file; "Iniciar Simulação" on
// a scenario starts it, and again from the same moment, with the ticks going on.
TEST(Scenario, SavesTheMomentAndStartsItAgainOnEachPress) {
    Windows saved;
    saved.form2.Button2->click();
    for (int i = 0; i < 7; ++i) saved.frame(25ms);
    const std::string path = ::testing::TempDir() + "/tarvo-moment.json";
    std::string error;
    ASSERT_TRUE(saved.form1.saveScenario(path, error)) << error;
    EXPECT_FALSE(saved.world.running);
    Scenario moment;
    ASSERT_TRUE(readScenarioFile(path, moment, error)) << error;
    EXPECT_EQ(moment, scenarioOf(saved.world));

    Windows from;
    from.form1.setScenario(moment);
    from.form2.Button2->click();
    EXPECT_TRUE(from.world.running);
    EXPECT_EQ(scenarioOf(from.world), moment);
    for (int i = 0; i < 4; ++i) from.form1.stepForward(kCycleTicks);
    // Played on from the moment, it is the match it was taken from.
    for (int i = 0; i < 4; ++i) saved.form1.stepForward(kCycleTicks);
    EXPECT_EQ(from.world.bodies, saved.world.bodies);
    from.form2.Button2->click();
    EXPECT_EQ(from.world.bodies, scenarioWorld(moment).bodies);
    EXPECT_EQ(from.world.ticks, 4 * kCycleTicks);
    std::remove(path.c_str());
}

// Paused, a body dragged on the field (and a robot turned by the wheel)
// gives the scenario that Ctrl+S saves; playing, nothing moves (nor in a
// recorded match: the record could not hold a move by hand).
TEST(Scenario, ADraggedBodyGivesTheScenarioExpected) {
    Windows w;
    w.form1.show();
    w.form2.Button2->click();
    w.form1.stepForward(1);  // paused, the bodies drawn
    const XorCanvas& c = w.form1.fieldView().canvas();
    const Body robot = w.world.bodies[2];
    const QPoint from = c.toDevice({robot.x, robot.y});
    const QPoint to = c.toDevice({700, 650});
    QTest::mousePress(&w.form1, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), w.form1.mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form1, &move);
    QTest::mouseRelease(&w.form1, Qt::LeftButton, Qt::NoModifier, to);
    QWheelEvent wheel(QPointF(to), w.form1.mapToGlobal(QPointF(to)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w.form1, &wheel);
    const std::string path = ::testing::TempDir() + "/tarvo-dragged.json";
    std::string error;
    ASSERT_TRUE(w.form1.saveScenario(path, error)) << error;
    Scenario s;
    ASSERT_TRUE(readScenarioFile(path, s, error)) << error;
    // Where the pointer let go, to within a pixel's worth of field units.
    const double unit = 1000.0 / (c.toDevice({1000, 0}).x() - c.toDevice({0, 0}).x());
    EXPECT_NEAR(s.bodies[2].x, 700, unit);
    EXPECT_NEAR(s.bodies[2].y, 650, unit);
    EXPECT_EQ(s.bodies[2].vx, 0);
    EXPECT_EQ(s.bodies[2].heading, (robot.heading % 360 + 360 + 5) % 360);
    EXPECT_EQ(s.bodies[1], scenarioOf(w.world).bodies[1]);
    std::remove(path.c_str());
    // Playing, a drag moves nothing.
    w.form1.togglePause();
    ASSERT_TRUE(w.form1.playing());
    const World before = w.world;
    QTest::mousePress(&w.form1, Qt::LeftButton, Qt::NoModifier, to);
    QMouseEvent back(QEvent::MouseMove, QPointF(from), w.form1.mapToGlobal(QPointF(from)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w.form1, &back);
    QTest::mouseRelease(&w.form1, Qt::LeftButton, Qt::NoModifier, from);
    EXPECT_EQ(w.world.bodies, before.bodies);
}

TEST(Keys, WorkOnBothWindowsAndSpaceDoesNotPressTheFocusedButton) {
    for (bool onPanel : {false, true}) {
        SCOPED_TRACE(onPanel ? "panel" : "field view");
        Windows w;
        w.form1.show();
        w.form2.show();
        QWidget& window = onPanel ? static_cast<QWidget&>(w.form2) : w.form1;
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        int terminarPressed = 0;
        QObject::connect(w.form2.Button1, &QPushButton::clicked, [&] { ++terminarPressed; });
        if (onPanel) {
            w.form2.Button1->setFocus();  // "Terminar" has the focus at start
            ASSERT_EQ(w.form2.focusWidget(), w.form2.Button1);
        }
        press(window, Qt::Key_Space);
        EXPECT_TRUE(w.world.running);  // as "para/cont.", and the program still runs
        press(window, Qt::Key_Space);
        EXPECT_FALSE(w.world.running);
        press(window, Qt::Key_Plus);
        EXPECT_EQ(w.form1.speed().text(), "x2");
        press(window, Qt::Key_Minus);
        press(window, Qt::Key_Minus);
        EXPECT_EQ(w.form1.speed().text(), "x1/2");
        press(window, Qt::Key_0);
        EXPECT_TRUE(w.form1.speed().isMax());
        press(window, Qt::Key_1);
        EXPECT_EQ(w.form1.speed(), MatchSpeed::realTime());
        press(window, Qt::Key_Period);
        EXPECT_EQ(w.world.ticks, 1);
        press(window, Qt::Key_Right);
        EXPECT_EQ(w.world.ticks, 101);
        press(window, Qt::Key_Left);  // a live match cannot go back
        EXPECT_EQ(w.world.ticks, 101);
        EXPECT_EQ(terminarPressed, 0);
    }
}

TEST(ContextMenu, OffersTheKeysActions) {
    Windows w;
    QStringList offered;
    for (QAction* action : w.form1.contextMenu()->actions())
        if (!action->isSeparator()) offered << action->text() + " [" + action->shortcut().toString() + "]";
    EXPECT_EQ(
        offered.join(", ").toStdString(),
        "Pause / continue [Space], Save this moment as a scenario... [Ctrl+S], Reload the rebuilt "
        "modules [Ctrl+R], Instant replay (the last 30 s) [R], Back to live [Esc], One tick forward [.], "
        "One decision cycle forward [Right], "
        "One decision cycle back [Left], Twice as fast [+], Half as fast [-], Real time [1], "
        "As fast as possible [0], Robot numbers [N], Heading marks [H], Ball trail [B], Robot trails "
        "[Shift+B], "
        "Hide the pictures [I], Team 1's drawings [D], Team 2's drawings [Shift+D], Drawing layers []");
    w.form1.actions().pause->trigger();
    EXPECT_TRUE(w.world.running);
    w.form1.actions().maxSpeed->trigger();
    EXPECT_TRUE(w.form1.speed().isMax());
    EXPECT_FALSE(w.form1.actions().backCycle->isEnabled());
}

TEST(Legend, ShowsTheSpeedPausedAndTheMeasuredSpeedWhenItDiffers) {
    Windows w;
    w.form1.setTeamNames("ZORVIK1", "mybot");
    EXPECT_EQ(w.form1.fieldView().legend().team2Name, "mybot");
    EXPECT_EQ(w.form1.fieldView().legend().speed, "paused");
    EXPECT_EQ(w.form1.fieldView().legend().detail, "speed x1");
    w.form1.setSpeed(MatchSpeed::times(3));
    w.form2.Button2->click();
    EXPECT_EQ(w.form1.fieldView().legend().speed, "x8");
    for (int i = 0; i < 20; ++i) {
        w.frame(50ms);
        w.form1.refreshScreen();
    }
    EXPECT_EQ(w.form1.speedDetail(), "");  // keeps up
    // A machine that manages one tick where 400 are due.
    w.form1.setSpeed(MatchSpeed::max());
    w.form1.setSpeed(MatchSpeed::times(3));
    for (int i = 0; i < 20; ++i) {
        w.clock.t += 50ms;
        w.form1.AppIdle();
        w.form1.refreshScreen();
    }
    EXPECT_EQ(w.form1.speedDetail(), "measured x0.01");
    EXPECT_EQ(w.form1.fieldView().legend().detail, "measured x0.01");
}

}  // namespace
}  // namespace tarvo

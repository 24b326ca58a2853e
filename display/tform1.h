// The main window: the field view, maximised, with two pictures along the
// bottom of its stored layout. It owns the simulation's idle loop: one tick
// per pass of the event loop while the match runs, and the refresh of the
// screen from the field image (and of the panel's labels) at the display's
// rate.
#pragma once

#include <QBasicTimer>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>

#include "display/field_view.h"
#include "display/window_readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class TForm2;

class TForm1 : public QWidget {
public:
    // Builds the window on the program's world and teams and runs FormCreate.
    // The window is not shown yet.
    TForm1(World& world, const Teams& teams);

    QLabel* Image1;  // picture at 424, 504
    QLabel* Image2;  // picture at 24, 504

    World& world() { return world_; }
    const Teams& teams() const { return teams_; }
    FieldView& fieldView() { return field_; }
    WindowReadouts& readouts() { return readouts_; }

    // The panel whose labels show the readouts.
    void attachPanel(TForm2* panel) { panel_ = panel; }

    // initWorld, the maximised state, and the idle handler.
    void FormCreate();
    // One pass of the idle loop: one tick if the match runs.
    void AppIdle();
    // The kick-off, as the panel's start button does it.
    void kickOffMatch();
    // Shows what changed on the field image and the latest readouts.
    void refreshScreen();

    // Calls onReached once, after the first tick at which the match clock
    // reaches limitMs milliseconds.
    void setMatchTimeLimit(int32_t limitMs, std::function<void()> onReached);
    // Ticks run so far, and the wall-clock time since the first of them.
    int64_t ticksRun() const { return ticksRun_; }
    double secondsSinceFirstTick() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void FormPaint(QPaintEvent* event);
    void FormResize();

    World& world_;
    Teams teams_;  // the teams themselves outlive the window
    FieldView field_;
    WindowReadouts readouts_{field_};
    TForm2* panel_ = nullptr;

    QBasicTimer idle_;   // zero interval: fires whenever the event queue is empty
    QBasicTimer frame_;  // the display's refresh period

    int64_t ticksRun_ = 0;
    std::chrono::steady_clock::time_point firstTick_;
    int32_t matchTimeLimit_ = INT32_MAX;  // ms of match time
    std::function<void()> onTimeLimit_;
};

// The main window of this run, set at start-up.
extern TForm1* Form1;

}  // namespace tarvo

// The main window: the field view, maximised, with two pictures along the
// bottom of its stored layout. It owns the play of the match: ticks paced
// against a clock at the chosen speed (or, at "max", one tick per pass of the
// event loop), pause and step, and the refresh of the screen from the field
// image (and of the panel's labels) at the display's rate. While nothing
// plays, no timer runs.
#pragma once

#include <QAction>
#include <QBasicTimer>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "display/drawing/field_view.h"
#include "display/play/match_pacer.h"
#include "display/windows/window_readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class TForm2;
class RecordWriter;
class ReplaySession;
class ReplayTimeline;

// The actions of both windows' keys and of the field view's context menu.
struct PlayActions {
    QAction* pause = nullptr;        // Space: as "para/cont."
    QAction* stepTick = nullptr;     // "." one tick forward
    QAction* stepCycle = nullptr;    // Right: one decision cycle forward
    QAction* backCycle = nullptr;    // Left: one decision cycle back (replays)
    QAction* backTick = nullptr;     // "," one tick back (replays)
    QAction* previousEvent = nullptr;  // Page Up: 2 s before the previous goal or foul (replays)
    QAction* nextEvent = nullptr;      // Page Down: 2 s before the next goal or foul (replays)
    QAction* faster = nullptr;       // "+"
    QAction* slower = nullptr;       // "-"
    QAction* realTime = nullptr;     // "1"
    QAction* maxSpeed = nullptr;     // "0"
};

class TForm1 : public QWidget {
public:
    // Ticks in one decision cycle, the step of Right and Left.
    static constexpr int kCycleTicks = 100;

    // Builds the window on the program's world and teams and runs FormCreate.
    // The window is not shown yet. The clock paces the match.
    TForm1(World& world, const Teams& teams, const PaceClock& clock = wallClock());

    QLabel* Image1;  // picture at 424, 504
    QLabel* Image2;  // picture at 24, 504

    World& world() { return world_; }
    const Teams& teams() const { return teams_; }
    FieldView& fieldView() { return field_; }
    WindowReadouts& readouts() { return readouts_; }
    const PlayActions& actions() const { return actions_; }
    // The field view's context menu, with the same actions as the keys.
    QMenu* contextMenu() const { return menu_; }

    // The panel whose labels show the readouts; it gets the keys too.
    void attachPanel(TForm2* panel);
    // Records the match as it is played: the teams and the readouts go
    // through the writer, and every press of the panel's buttons (and every
    // step, as a continue and a pause around its ticks) is noted.
    void recordInto(RecordWriter& writer);
    // Shows a recorded match instead of playing one: the world follows the
    // record, a timeline below the field scrubs and jumps through it, and
    // the keys that go back work.
    void viewReplay(ReplaySession& session);
    ReplaySession* replay() const { return replay_; }
    ReplayTimeline* timeline() const { return timeline_; }
    // The module names the legend shows.
    void setTeamNames(const std::string& team1, const std::string& team2);

    // initWorld, the maximised state, and the play loop (idle until a start).
    void FormCreate();
    // One pass of the unpaced ("max") loop: one tick if the match runs.
    void AppIdle();
    // The kick-off, as the panel's start button does it.
    void kickOffMatch();
    // "para/cont.": pauses or continues.
    void togglePause();
    // Whether the match plays (a live match: world.running).
    bool playing() const;
    // "Terminar" (or the main window closed): noted in a recording.
    void endRequested();
    // Pauses if playing, then runs `ticks` ticks and shows the result at once.
    void stepForward(int ticks);
    // Replays: pauses, then goes back `ticks` ticks.
    void stepBack(int ticks);
    // Replays: shows running tick `tick` (the panel as it was then); play
    // goes on from there if it was on.
    void seekTo(int64_t tick);
    // Replays: 2 s before the next or previous goal or foul.
    void jumpToEvent(bool next);
    // Shows what changed on the field image, the latest readouts and the legend.
    void refreshScreen();

    void setSpeed(MatchSpeed speed);
    MatchSpeed speed() const { return pacer_.speed(); }
    // What the legend shows about the speed: "x1", "max", "paused", and a
    // second line with the measured speed when it differs.
    std::string speedCaption() const;
    std::string speedDetail() const;

    // A team could not play (its module crashed or stopped answering): the
    // match pauses and the message is shown in a box over the windows.
    void reportTeamFailure(const QString& message);

    // Called at every kick-off before the teams place their robots (the
    // program starts fresh module hosts there for teams that failed).
    void setBeforeKickOff(std::function<void()> hook) { beforeKickOff_ = std::move(hook); }

    // Runs the ticks that are due by the clock now (at most what fits in a
    // frame's share of time); returns how many ran. The frame timer calls it.
    int64_t playDueTicks();

    // Calls onReached once, after the first tick at which the match clock
    // reaches limitMs milliseconds.
    void setMatchTimeLimit(int32_t limitMs, std::function<void()> onReached);
    // Ticks run so far, and the wall-clock time since the first of them.
    int64_t ticksRun() const { return ticksRun_; }
    double secondsSinceFirstTick() const;
    // Whether a timer is armed (false while paused: the program sleeps).
    bool loopActive() const { return idle_.isActive() || frame_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void FormPaint(QPaintEvent* event);
    void FormResize();
    void makeActions();
    void setPlaying(bool playing);
    void layoutChildren();
    // Starts or stops the timers for the play state and speed now.
    void playStateChanged();
    // One tick; false if none ran or the match-time limit was reached.
    bool runTick();
    void updateLegend(bool now);
    // A team that can no longer play stops the match, once, with a message.
    bool checkTeams();

    World& world_;
    Teams teams_;  // the teams themselves outlive the window
    FieldView field_;
    WindowReadouts readouts_{field_};
    Readouts* out_ = &readouts_;  // what the core reports to (a recorder in front of readouts_)
    RecordWriter* recorder_ = nullptr;
    ReplaySession* replay_ = nullptr;
    bool replayPlaying_ = false;
    ReplayTimeline* timeline_ = nullptr;
    TForm2* panel_ = nullptr;
    PlayActions actions_;
    QMenu* menu_ = nullptr;
    std::string team1Name_ = "ZORVIK1";
    std::string team2Name_ = "ZORVIK2";

    MatchPacer pacer_;
    QBasicTimer idle_;   // "max": zero interval, fires whenever the event queue is empty
    QBasicTimer frame_;  // the display's refresh period, while the match plays
    int frameMs_ = 16;
    int64_t ticksReported_ = 0;  // ticks the pacer has been told about
    std::chrono::nanoseconds legendShown_{0};

    int64_t ticksRun_ = 0;
    std::chrono::steady_clock::time_point firstTick_;
    int32_t matchTimeLimit_ = INT32_MAX;  // ms of match time
    std::function<void()> onTimeLimit_;
    std::function<void()> beforeKickOff_;
    bool failureShown_ = false;
};

// The main window of this run, set at start-up.
extern TForm1* Form1;

}  // namespace tarvo

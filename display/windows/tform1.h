// The main window: the field view, maximised, with two pictures along the
// bottom of its stored layout. It shows the match its player plays (a live
// match, or a record in the replay viewer) and forwards the keys, the menu
// and the panel's buttons to the player: the screen is refreshed from the
// field image (and the panel's labels) at the display's rate.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "display/drawing/field_overlays.h"
#include "display/drawing/field_view.h"
#include "display/play/instant_replay.h"
#include "display/play/live_source.h"
#include "display/play/match_player.h"
#include "display/play/replay_source.h"
#include "display/windows/window_readouts.h"
#include "runner/match_log.h"
#include "runner/match_stats.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class TForm2;
class RecordWriter;
class ReplaySession;
class ReplayTimeline;
class EventList;
class DecisionWindow;
class StatsWindow;
class LogWindow;
class PlotView;
class RerunStudy;
class RerunWindow;
struct TeamSetup;

// The actions of both windows' keys and of the field view's context menu.
struct PlayActions {
    QAction* pause = nullptr;          // Space: as "para/cont."
    QAction* stepTick = nullptr;       // "." one tick forward
    QAction* stepCycle = nullptr;      // Right: one decision cycle forward
    QAction* backCycle = nullptr;      // Left: one decision cycle back (replays)
    QAction* backTick = nullptr;       // "," one tick back (replays)
    QAction* previousEvent = nullptr;  // Page Up: 2 s before the previous goal or foul (replays)
    QAction* nextEvent = nullptr;      // Page Down: 2 s before the next goal or foul (replays)
    QAction* faster = nullptr;         // "+"
    QAction* slower = nullptr;         // "-"
    QAction* realTime = nullptr;       // "1"
    QAction* maxSpeed = nullptr;       // "0"
    // Replays only.
    QAction* previousGoal = nullptr;   // Shift+G: 2 s before the previous goal, fouls passed over
    QAction* nextGoal = nullptr;       // G
    QAction* toStart = nullptr;        // Home: the kick-off
    QAction* toEnd = nullptr;          // End
    QAction* goToTime = nullptr;       // T: asks for a match time
    QAction* saveScenario = nullptr;   // Ctrl+S: this moment into a scenario file (live and replays)
    QAction* reload = nullptr;         // Ctrl+R: the rebuilt modules played from now on
    QAction* instantReplay = nullptr;  // R: the live match's last 30 s again, or back to live
    QAction* backToLive = nullptr;     // Escape: back to live from an instant replay
    QAction* eventList = nullptr;      // L: the event list shown or not (shown at start)
    QAction* statistics = nullptr;     // S: the statistics window shown or not (hidden at start)
    QAction* matchLog = nullptr;       // Shift+L: the match log shown or not (hidden at start)
    QAction* plot = nullptr;           // P: the plot under the field shown or not (hidden at start)
    // Overlays, each checkable and off at start.
    QAction* robotNumbers = nullptr;   // N
    QAction* headings = nullptr;       // H: a mark of where each robot faces
    QAction* ballTrail = nullptr;      // B
    QAction* robotTrails = nullptr;    // Shift+B
    QAction* hidePictures = nullptr;   // I: the two decorative pictures left out
    QAction* team1Drawings = nullptr;  // D: what team 1's module drew
    QAction* team2Drawings = nullptr;  // Shift+D
    // Replays: a new build of one team's module asked beside the record.
    QAction* rerun = nullptr;          // R: chooses the module's file and its team
    QAction* rerunWindow = nullptr;    // Shift+R: the re-run window shown or not
    QAction* rerunDrawings = nullptr;  // Ctrl+D: what the re-run's module drew (an overlay)
};

// TForm1: the main window, the field view that shows the match.
// A robot's (+-1..+-3) touches, passes, shots and clearances up to running
// tick `tick`, and its distance over the whole match, from the statistics.
QString robotCounts(const MatchStats& stats, int robot, int64_t tick);

class TForm1 : public QWidget, private PlayerScreen {
public:
    // Builds the window on the program's world and teams and runs FormCreate.
    // The window is not shown yet. The clock paces the match.
    TForm1(World& world, const Teams& teams, const PaceClock& clock = wallClock());
    ~TForm1() override;

    QLabel* Image1;  // picture at 424, 504
    QLabel* Image2;  // picture at 24, 504

    World& world() { return world_; }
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
    // Plays the program's match (by its recipe, its record open) from now
    // on; it outlives the window.
    void playOn(RecipeMatch& match) { live_.playOn(match); }
    // Shows a recorded match instead of playing one: the world follows the
    // record, a timeline below the field scrubs and jumps through it, and
    // the keys that go back work.
    void viewReplay(ReplaySession& session);
    ReplaySession* replay() const { return replay_ ? &replay_->session() : nullptr; }
    MatchPlayer& player() { return player_; }
    ReplayTimeline* timeline() const { return timeline_; }
    EventList* eventList() const { return eventList_; }
    // The decision window, once a robot was clicked (null before).
    DecisionWindow* decisionWindow() const { return decisionWindow_; }
    // The statistics window, once S was pressed in a replay (null before).
    StatsWindow* statsWindow() const { return statsWindow_; }
    LogWindow* logWindow() const { return logWindow_; }
    // The plot under the field, once P was pressed in a replay (null before).
    PlotView* plotView() const { return plot_; }
    // The robot shown at a place of the window (body index), 0 for none.
    int robotAt(QPoint pixel);
    // Opens the decision window on body `robot` (+-1..+-3).
    void showDecisionOf(int robot);
    // Moves a tool window (the decision window) beside the field, not over it.
    void placeBesideField(QWidget* window);
    // The trails of a replay's last seconds up to the tick on screen.
    void rebuildTrails();
    // The match log (a replay), made the first time.
    void showLog();
    // The plot (a replay) shown or hidden, made the first time.
    void showPlot();
    // A replay's match over time, worked out the first time the log or the plot needs it.
    const MatchLog& matchLog();
    // Replays: how a re-run's module plays (in a host of its own unless
    // in-process, its limits); until set, as the defaults say.
    void setRerunSetup(const TeamSetup& setup);
    // Replays: re-runs the module at `path` for team `team` (written for side
    // `own`, 0: as the record says) and shows it; false with a one-line error.
    bool rerunModule(int team, const std::string& path, int own, std::string& error);
    // Shows a re-run made already (a program's --rerun): the window, the
    // first difference on the timeline, the module's drawings switched on.
    void showRerun(std::unique_ptr<RerunStudy> study);
    const RerunStudy* rerun() const { return rerun_.get(); }
    RerunWindow* rerunWindow() const { return rerunWindow_; }
    // Replays: to a match time in seconds, as "Go to a time" does once asked.
    void goToSeconds(double seconds);
    // Switches the overlays (the actions above follow).
    void setOverlays(const OverlaySettings& settings);
    const OverlaySettings& overlays() const { return overlays_.settings(); }
    const FieldOverlays& fieldOverlays() const { return overlays_; }
    // The screen as the window paints it: the field image with the overlays over it.
    QImage screenImage();

    // The module names the legend shows.
    void setTeamNames(const std::string& team1, const std::string& team2);

    // initWorld, the maximised state, and the play loop (idle until a start).
    void FormCreate();
    // One pass of the unpaced ("max") loop: one tick if the match runs.
    void AppIdle() { player_.runUnpaced(); }
    // The kick-off, as the panel's start button does it (live, from an instant replay too).
    void kickOffMatch() {
        backToLive();
        player_.kickOff();
    }
    // R: the live match waits, paused where it is, and its last 30 s of
    // match time (less at the start) are shown from where they begin, to be
    // played, stepped and sought through like a record. Nothing before a
    // kick-off, nor in the replay viewer.
    void startInstantReplay();
    // R again or Escape: the live match as it waited, playing on if it played.
    void backToLive();
    bool inInstantReplay() const { return instant_ != nullptr; }
    // Called after each return to live (a module rebuilt meanwhile reloads then).
    void setBackToLiveHook(std::function<void()> hook) { backToLiveHook_ = std::move(hook); }
    // "para/cont.": pauses or continues.
    void togglePause() { player_.togglePause(); }
    // Whether the match plays (a live match: world.running).
    bool playing() const { return player_.playing(); }
    // "Terminar" (or the main window closed): noted in a recording, on the live match.
    void endRequested() {
        backToLive();
        player_.endRequested();
    }
    // Pauses if playing, then runs `ticks` ticks and shows the result at once.
    void stepForward(int ticks) { player_.stepForward(ticks); }
    // Replays: pauses, then goes back `ticks` ticks.
    void stepBack(int ticks) { player_.stepBack(ticks); }
    // Replays: shows running tick `tick` (the panel as it was then); play
    // goes on from there if it was on.
    void seekTo(int64_t tick) { player_.seekTo(tick); }
    // Replays: 2 s before the next or previous goal or foul.
    void jumpToEvent(bool next) { player_.jumpToEvent(next); }
    // Shows what changed on the field image, the latest readouts and the legend.
    void refreshScreen();

    void setSpeed(MatchSpeed speed) { player_.setSpeed(speed); }
    MatchSpeed speed() const { return player_.speed(); }
    // What the legend shows about the speed: "x1", "max", "paused", and a
    // second line with the measured speed when it differs.
    std::string speedCaption() const { return player_.speedCaption(); }
    std::string speedDetail() const { return player_.speedDetail(); }

    // A team could not play (its module crashed or stopped answering): the
    // match pauses and the message is shown in a box over the windows.
    void reportTeamFailure(const QString& message);

    // Called at every kick-off before the teams place their robots (the
    // program starts fresh module hosts there for teams that failed).
    void setBeforeKickOff(std::function<void()> hook) { live_.setBeforeKickOff(std::move(hook)); }
    // Which teams' modules play the side they were not written for: what
    // they draw is in the turned field and is shown turned back.
    void setMirroredDrawings(bool team1, bool team2) { live_.setMirroredDrawings(team1, team2); }
    // A live match from a scenario: "Iniciar Simulação" starts it (again).
    void setScenario(std::optional<Scenario> scenario) { live_.setScenario(std::move(scenario)); }
    // The match clock's seed a saved scenario names (the match's), if any.
    void setScenarioSeed(std::optional<uint64_t> seed) { scenarioSeed_ = seed; }
    // Ctrl+R calls this (the modules' reload on rebuild), if set.
    void setReloadHandler(std::function<void()> reload) { reload_ = std::move(reload); }
    // A line of the field's notice while no goal or foul is shown (a rebuilt module).
    void setModuleNotice(const std::string& text) {
        moduleNotice_ = text;
        refreshScreen();
    }
    // Ctrl+S: pauses and writes the moment on screen to `path` as a scenario
    // that plays on from it; false with a one-line reason.
    bool saveScenario(const std::string& path, std::string& error);

    // Runs the ticks that are due by the clock now (at most what fits in a
    // frame's share of time); returns how many ran. The frame timer calls it.
    int64_t playDueTicks() { return player_.playDueTicks(); }

    // Calls onReached once, after the first tick at which the match clock
    // reaches limitMs milliseconds.
    void setMatchTimeLimit(int32_t limitMs, std::function<void()> onReached) {
        player_.setMatchTimeLimit(limitMs, std::move(onReached));
    }
    // Ticks run so far, and the wall-clock time since the first of them.
    int64_t ticksRun() const { return player_.ticksRun(); }
    double secondsSinceFirstTick() const { return player_.secondsSinceFirstTick(); }
    // Whether a timer is armed (false while paused: the program sleeps).
    bool loopActive() const { return player_.loopActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Making a scenario by hand: a paused live match that no record notes.
    bool bodiesMovable() const { return !replay_ && !instant_ && !playing() && !live_.recording(); }
    // The body (ball included) nearest `pixel` within its reach, or none (-99).
    int bodyAt(QPoint pixel);
    QPointF fieldAt(QPoint pixel);

private:
    void FormPaint(QPaintEvent* event);
    void FormResize();
    void makeActions();
    // makeActions' steps, by purpose; each action is made, shortcut and added to the window by makeAction.
    QAction* makeAction(const char* text, std::initializer_list<QKeySequence> keys,
                        std::function<void()> handler);
    void makePlayActions();
    void makeReplayNavigation();
    void makeMatchActions();
    void makeWindowActions();
    void makeSpeedActions();
    void makeOverlayActions();
    void makeActionMenu();
    void layoutChildren();
    void updateLegend(bool now);
    void overlaysFromActions();
    // Each team's drawing in force at the tick shown; layers seen for the first time join the menu.
    std::array<const DebugFrame*, 2> drawingsShown();
    std::vector<QAction*> replayOnly() const;
    // The actions that go back and jump, for the instant replay too.
    std::vector<QAction*> seeking() const;
    // The timeline below the field, its marks the goals and fouls (a record's or the live match's).
    void makeTimeline();
    // The field's notice in an instant replay: how far behind live, and the event shown.
    std::string instantNotice(const MatchEvent* shown) const;
    // The record's events on the timeline and in the list.
    void showEvents();
    bool eventListShown() const;
    bool plotShown() const;
    // The strip below the field: the timeline and the plot.
    int belowField() const;
    // S: the statistics window shown or hidden, with the record's figures.
    void showStatistics();
    void askForTime();
    void askForScenarioFile();
    // R: a file chooser for the module, then which team it stands for.
    void askForRerun();
    // A frame's layers seen for the first time join the menu (team 1, 2, or the re-run's).
    void noteLayers(int team, const DebugFrame* frame);
    // What the player tells its screen.
    void refresh() override { refreshScreen(); }
    void bodiesJumped() override;
    void playStateChanged() override;
    void teamFailed(const std::string& message) override {
        reportTeamFailure(QString::fromStdString(message));
    }

    World& world_;
    FieldView field_;
    FieldOverlays overlays_;
    std::vector<FieldPicture> pictures_;  // the layout's, drawn into the field unless hidden
    WindowReadouts readouts_{field_};
    LiveSource live_;
    std::unique_ptr<ReplaySource> replay_;
    // An instant replay: what it shows, and the live match's world and
    // panel kept aside meanwhile, as they were.
    std::unique_ptr<InstantReplaySource> instant_;
    World liveWorld_;
    PanelValues livePanel_;
    std::function<void()> backToLiveHook_;
    MatchPlayer player_;
    ReplayTimeline* timeline_ = nullptr;
    EventList* eventList_ = nullptr;
    DecisionWindow* decisionWindow_ = nullptr;
    StatsWindow* statsWindow_ = nullptr;
    LogWindow* logWindow_ = nullptr;
    PlotView* plot_ = nullptr;
    std::unique_ptr<MatchLog> matchLog_;
    std::unique_ptr<RerunStudy> rerun_;
    RerunWindow* rerunWindow_ = nullptr;
    std::shared_ptr<const TeamSetup> rerunSetup_;
    TForm2* panel_ = nullptr;
    PlayActions actions_;
    QMenu* menu_ = nullptr;
    QMenu* layersMenu_ = nullptr;          // "Drawing layers": one checkable entry a layer seen
    std::vector<std::string> layersSeen_;  // sorted
    std::string team1Name_ = "ZORVIK1";
    std::string team2Name_ = "ZORVIK2";
    std::chrono::nanoseconds detailShown_{0};  // when the legend's measured speed was last taken
    std::chrono::nanoseconds clockShown_{0};   // ... and its clock
    std::string detail_;
    int64_t trailTick_ = 0;  // the tick shown at the last jump
    std::optional<uint64_t> scenarioSeed_;
    std::function<void()> reload_;
    std::string moduleNotice_;
    int dragged_ = -99;  // the body being dragged, -99: none
};

// The main window of this run, set at start-up.
extern TForm1* Form1;

}  // namespace tarvo

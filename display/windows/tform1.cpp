/*
 * Runs the main window of the match: it shows the world as a field image with overlays, turns
 * keys, mouse and menus into actions, and hosts the timeline, the lists and the side windows. The
 * player works from one source at a time, which is the live match, a record or an instant replay,
 * and refreshScreen brings the legend, notice, overlays and open panes up to date. world_ holds
 * the moment shown, so code that reads it works alike for the three sources. Overlay settings go
 * through setOverlays and size changes through FormResize. Panes made on demand are null until
 * first used.
 */
#include "display/windows/tform1.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "display/drawing/banner_pictures.h"
#include "display/play/replay_session.h"
#include "display/play/replay_timeline.h"
#include "display/windows/event_list.h"
#include "display/windows/decision_window.h"
#include "display/windows/log_window.h"
#include "display/windows/plot_view.h"
#include "display/play/rerun_study.h"
#include "display/windows/rerun_window.h"
#include "display/windows/stats_window.h"
#include "display/windows/tform2.h"
#include "record/record_drawings.h"

namespace tarvo {

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint kNormalPosition{-46, 340};   // frame's top-left corner when restored, pixels
constexpr QSize kNormalClientSize{804, 585};  // pixels
constexpr QRect kImage2Frame{24, 504, 353, 57};
constexpr QRect kImage1Frame{424, 504, 353, 61};
// How often the legend's measured speed may change.
constexpr std::chrono::milliseconds kLegendPeriod{250};
// How often its clock may (a tenth of a second, less a frame's jitter).
constexpr std::chrono::milliseconds kLegendClockPeriod{90};

QLabel* makePicture(QWidget* parent, const QImage& bitmap, QRect frame) {
    auto* picture = new QLabel(parent);
    picture->setGeometry(frame);
    picture->setScaledContents(true);  // stretched, proportions not kept
    picture->setPixmap(QPixmap::fromImage(bitmap));
    return picture;
}

}  // namespace

// Sets up in a fixed order: the pictures and the drawing hook first, then the actions, then the
// player's screen, and FormCreate last, because it starts the world and gives the player its live
// source.
TForm1::TForm1(World& world, const Teams& teams, const PaceClock& clock)
    : QWidget(nullptr), world_(world), live_(world, teams, readouts_), player_(world, clock) {
    setObjectName("Form1");
    setWindowTitle("I Tarvolia");
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0, 128, 0));
    setPalette(palette);
    setAutoFillBackground(false);
    // Every pixel comes from the field image; nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    QFont font("System");
    font.setPixelSize(14);
    setFont(font);

    resize(kNormalClientSize);
    move(kNormalPosition);

    Image2 = makePicture(this, teamsBanner(), kImage2Frame);
    Image1 = makePicture(this, titleBanner(), kImage1Frame);
    Image1->setObjectName("Image1");
    Image2->setObjectName("Image2");
    // The pictures keep their frames and bitmaps, but the field view draws
    // them into the field image beneath the bodies: a picture control on top
    // would hide a keeper in the goal mouth it covers at full screen.
    pictures_ = {{Image2->geometry(), Image2->pixmap().toImage()},
                 {Image1->geometry(), Image1->pixmap().toImage()}};
    // pictures_ stays filled for the window's life: setOverlays passes an empty list to hide the
    // pictures and this one to bring them back.
    field_.setPictures(pictures_);
    // Each place the field shows a body at goes to the overlays as a point of its trail, so the
    // trails follow what was drawn, not each tick of the world.
    field_.onBodyShown([this](int body, QPoint at) { overlays_.bodyShownAt(body, at); });
    Image1->hide();
    Image2->hide();

    makeActions();
    player_.setScreen(this);
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    initWorld(world_);
    setWindowState(windowState() | Qt::WindowMaximized);
    // One frame per screen refresh, in whole milliseconds: 60 Hz gives 1000 / 60 = 16.7, rounded
    // to 17. The max keeps the period at 1 ms or more for very fast screens; a rate of 1 or less
    // is not used and leaves the player's own period.
    if (const QScreen* s = screen(); s && s->refreshRate() > 1)
        player_.setFramePeriod(std::max(1, static_cast<int>(std::lround(1000.0 / s->refreshRate()))));
    // The idle handler: the player's loop, armed only while the match plays.
    player_.setSource(live_);
}

// The action is added to the window itself, so its keys work even if it is in no menu. The handler
// runs on triggered, that is on a key, a menu choice or trigger(); setChecked alone doesn't run
// it.
QAction* TForm1::makeAction(const char* text, std::initializer_list<QKeySequence> keys,
                            std::function<void()> handler) {
    auto* action = new QAction(QString::fromUtf8(text), this);
    action->setShortcuts(QList<QKeySequence>(keys));
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, std::move(handler));
    addAction(action);
    return action;
}

// The first four calls come before the rest because replayOnly and the icons use the actions they
// make; the menu comes last because it lists actions from the speed and overlay groups too.
void TForm1::makeActions() {
    makePlayActions();
    makeReplayNavigation();
    makeMatchActions();
    makeWindowActions();
    // A live match cannot go back.
    for (QAction* back : replayOnly()) back->setEnabled(false);
    const QStyle* look = style();
    actions_.pause->setIcon(look->standardIcon(QStyle::SP_MediaPlay));
    actions_.stepCycle->setIcon(look->standardIcon(QStyle::SP_MediaSeekForward));
    actions_.backCycle->setIcon(look->standardIcon(QStyle::SP_MediaSeekBackward));
    actions_.previousEvent->setIcon(look->standardIcon(QStyle::SP_MediaSkipBackward));
    actions_.nextEvent->setIcon(look->standardIcon(QStyle::SP_MediaSkipForward));
    makeSpeedActions();
    makeOverlayActions();
    makeActionMenu();
}

// Pausing and stepping, forward and back.
void TForm1::makePlayActions() {
    actions_.pause = makeAction("Pause / continue", {Qt::Key_Space}, [this] { togglePause(); });
    actions_.stepTick = makeAction("One tick forward", {Qt::Key_Period}, [this] { stepForward(1); });
    actions_.stepCycle =
        makeAction("One decision cycle forward", {Qt::Key_Right}, [this] { stepForward(kCycleTicks); });
    actions_.backCycle =
        makeAction("One decision cycle back", {Qt::Key_Left}, [this] { stepBack(kCycleTicks); });
    actions_.backTick = makeAction("One tick back", {Qt::Key_Comma}, [this] { stepBack(1); });
}

// Jumping through a record: to its events, its ends, a time.
void TForm1::makeReplayNavigation() {
    actions_.previousEvent =
        makeAction("Previous goal or foul", {Qt::Key_PageUp}, [this] { jumpToEvent(false); });
    actions_.nextEvent = makeAction("Next goal or foul", {Qt::Key_PageDown}, [this] { jumpToEvent(true); });
    actions_.previousGoal =
        makeAction("Previous goal", {Qt::SHIFT | Qt::Key_G}, [this] { player_.jumpToEvent(false, true); });
    actions_.nextGoal = makeAction("Next goal", {Qt::Key_G}, [this] { player_.jumpToEvent(true, true); });
    actions_.toStart = makeAction("To the kick-off", {Qt::Key_Home}, [this] { player_.seekToStart(); });
    actions_.toEnd = makeAction("To the end", {Qt::Key_End}, [this] { player_.seekToEnd(); });
    actions_.goToTime = makeAction("Go to a time...", {Qt::Key_T}, [this] { askForTime(); });
}

// What a match offers beside play: saving a moment, reloading modules, the instant replay.
void TForm1::makeMatchActions() {
    actions_.saveScenario = makeAction("Save this moment as a scenario...", {Qt::CTRL | Qt::Key_S},
                                       [this] { askForScenarioFile(); });
    actions_.reload = makeAction("Reload the rebuilt modules", {Qt::CTRL | Qt::Key_R}, [this] {
        backToLive();  // a reload is noted at the live match's tick
        if (reload_) reload_();
    });
    actions_.instantReplay = makeAction("Instant replay (the last 30 s)", {Qt::Key_R}, [this] {
        if (instant_)
            backToLive();
        else
            startInstantReplay();
    });
    actions_.backToLive = makeAction("Back to live", {Qt::Key_Escape}, [this] { backToLive(); });
    actions_.backToLive->setEnabled(false);
}

// The windows and panes beside the field.
void TForm1::makeWindowActions() {
    // The handler runs after the check mark has changed, so layoutChildren already reads the new
    // state; FormResize then gives the field the freed or lost width.
    actions_.eventList = makeAction("Event list", {Qt::Key_L}, [this] {
        layoutChildren();
        FormResize();
    });
    actions_.eventList->setCheckable(true);
    actions_.eventList->setChecked(true);
    actions_.statistics = makeAction("Statistics", {Qt::Key_S}, [this] { showStatistics(); });
    actions_.statistics->setCheckable(true);
    actions_.matchLog = makeAction("Match log", {Qt::SHIFT | Qt::Key_L}, [this] { showLog(); });
    actions_.matchLog->setCheckable(true);
    actions_.plot = makeAction("Plot", {Qt::Key_P}, [this] { showPlot(); });
    actions_.plot->setCheckable(true);
    // R is also the key of the instant replay. The two never claim it together: this action is
    // enabled by viewReplay, which disables the other one.
    actions_.rerun =
        makeAction("Re-run a module against the record...", {Qt::Key_R}, [this] { askForRerun(); });
}

// How fast the match plays.
void TForm1::makeSpeedActions() {
    actions_.faster =
        makeAction("Twice as fast", {Qt::Key_Plus, Qt::Key_Equal, Qt::KeypadModifier | Qt::Key_Plus},
                   [this] { setSpeed(speed().faster()); });
    actions_.slower = makeAction("Half as fast", {Qt::Key_Minus, Qt::KeypadModifier | Qt::Key_Minus},
                                 [this] { setSpeed(speed().slower()); });
    actions_.realTime = makeAction("Real time", {Qt::Key_1}, [this] { setSpeed(MatchSpeed::realTime()); });
    actions_.maxSpeed =
        makeAction("As fast as possible", {Qt::Key_0}, [this] { setSpeed(MatchSpeed::max()); });
    actions_.faster->setIconText("+");  // what the timeline's buttons show
    actions_.slower->setIconText(QString::fromUtf8("\u2212"));
}

// What the field shows over the match, and the re-run's window.
void TForm1::makeOverlayActions() {
    // Each switch has the same handler, which reads the check marks anew, so a new switch needs a
    // line here, one in overlaysFromActions and one in the table of setOverlays.
    auto overlay = [&](const char* text, QKeySequence key) {
        QAction* action = makeAction(text, {key}, [this] { overlaysFromActions(); });
        action->setCheckable(true);
        return action;
    };
    actions_.robotNumbers = overlay("Robot numbers", Qt::Key_N);
    actions_.headings = overlay("Heading marks", Qt::Key_H);
    actions_.ballTrail = overlay("Ball trail", Qt::Key_B);
    actions_.robotTrails = overlay("Robot trails", Qt::SHIFT | Qt::Key_B);
    actions_.hidePictures = overlay("Hide the pictures", Qt::Key_I);
    actions_.team1Drawings = overlay("Team 1's drawings", Qt::Key_D);
    actions_.team2Drawings = overlay("Team 2's drawings", Qt::SHIFT | Qt::Key_D);
    actions_.rerunDrawings = overlay("Re-run's drawings", Qt::CTRL | Qt::Key_D);
    actions_.rerunWindow = makeAction("Re-run window", {Qt::SHIFT | Qt::Key_R}, [this] {
        if (rerunWindow_) rerunWindow_->setVisible(actions_.rerunWindow->isChecked());
        refreshScreen();
    });
    actions_.rerunWindow->setCheckable(true);
    // Until a module is re-run there is nothing to show or draw.
    actions_.rerunWindow->setEnabled(false);
    actions_.rerunDrawings->setEnabled(false);
}

// The context menu, from the actions already made.
void TForm1::makeActionMenu() {
    menu_ = new QMenu(this);
    menu_->addAction(actions_.pause);
    menu_->addAction(actions_.saveScenario);
    menu_->addAction(actions_.reload);
    menu_->addAction(actions_.instantReplay);
    menu_->addAction(actions_.backToLive);
    menu_->addSeparator();
    menu_->addAction(actions_.stepTick);
    menu_->addAction(actions_.stepCycle);
    menu_->addAction(actions_.backCycle);
    menu_->addSeparator();
    menu_->addAction(actions_.faster);
    menu_->addAction(actions_.slower);
    menu_->addAction(actions_.realTime);
    menu_->addAction(actions_.maxSpeed);
    menu_->addSeparator();
    for (QAction* a : {actions_.robotNumbers, actions_.headings, actions_.ballTrail, actions_.robotTrails,
                       actions_.hidePictures, actions_.team1Drawings, actions_.team2Drawings})
        menu_->addAction(a);
    // noteLayers fills this menu and enables it with its first layer; overlaysFromActions and
    // setOverlays walk its actions and take each one's text as the layer's key.
    layersMenu_ = new QMenu("Drawing layers", this);
    layersMenu_->setEnabled(false);  // until a module draws in a layer
    menu_->addMenu(layersMenu_);
}

void TForm1::overlaysFromActions() {
    // The values are matched to OverlaySettings by position, so their order must follow that
    // struct's members; the empty braces are hiddenLayers, filled below.
    OverlaySettings settings{actions_.robotNumbers->isChecked(),
                             actions_.headings->isChecked(),
                             actions_.ballTrail->isChecked(),
                             actions_.hidePictures->isChecked(),
                             actions_.team1Drawings->isChecked(),
                             actions_.team2Drawings->isChecked(),
                             {},
                             actions_.robotTrails->isChecked(),
                             actions_.rerunDrawings->isChecked()};
    for (QAction* layer : layersMenu_->actions())
        if (!layer->isChecked()) settings.hiddenLayers.push_back(layer->text().toStdString());
    // setOverlays finds names here with a binary search, which gives right answers only on a
    // sorted list.
    std::sort(settings.hiddenLayers.begin(), settings.hiddenLayers.end());
    setOverlays(settings);
}

std::array<const DebugFrame*, 2> TForm1::drawingsShown() {
    const std::array<const DebugFrame*, 2> shown = {player_.source().drawingAt(1),
                                                    player_.source().drawingAt(2)};
    for (int team : {1, 2}) noteLayers(team, shown[static_cast<std::size_t>(team - 1)]);
    return shown;
}

// layersSeen_ is kept sorted and in step with the menu: entry i is the key of the menu's action i.
// A null frame adds nothing.
void TForm1::noteLayers(int team, const DebugFrame* frame) {
    if (frame == nullptr) return;
    for (const std::string& name : frame->layers) {
        const std::string layer = OverlaySettings::layerKey(team, name);
        const auto at = std::lower_bound(layersSeen_.begin(), layersSeen_.end(), layer);
        if (at != layersSeen_.end() && *at == layer) continue;
        // Taken before the insert, which makes the iterator invalid. With layers a and c seen, b
        // gets index 1 and goes before c; for a name past the end there is no action at the index,
        // and insertAction with null appends it.
        const auto index = static_cast<std::size_t>(at - layersSeen_.begin());
        layersSeen_.insert(at, layer);
        // Each layer on its own, shown until switched off; the menu keeps them in name order.
        auto* action = new QAction(QString::fromStdString(layer), layersMenu_);
        action->setCheckable(true);
        // Set before the connection below, so that making the entry doesn't start a round of
        // overlaysFromActions in the middle of a refresh.
        action->setChecked(overlays_.settings().layerShown(team, name));
        connect(action, &QAction::toggled, this, [this] { overlaysFromActions(); });
        layersMenu_->insertAction(layersMenu_->actions().value(static_cast<int>(index)), action);
        layersMenu_->setEnabled(true);
    }
}

// The one place where overlay settings take effect, whether they come from the menu or from a
// caller. The old settings are kept in was, since trails, headings and pictures need extra work
// only when they change.
void TForm1::setOverlays(const OverlaySettings& settings) {
    const OverlaySettings was = overlays_.settings();
    overlays_.setSettings(settings);
    const std::pair<QAction*, bool> checks[] = {
        {actions_.robotNumbers, settings.robotNumbers},   {actions_.headings, settings.headings},
        {actions_.ballTrail, settings.ballTrail},         {actions_.hidePictures, settings.hidePictures},
        {actions_.team1Drawings, settings.team1Drawings}, {actions_.team2Drawings, settings.team2Drawings},
        {actions_.robotTrails, settings.robotTrails},     {actions_.rerunDrawings, settings.rerunDrawings}};
    for (const auto& [action, on] : checks) {
        const QSignalBlocker quiet(action);
        action->setChecked(on);
    }
    for (QAction* layer : layersMenu_->actions()) {
        // Layer actions call overlaysFromActions on toggled. Unblocked, the first change here
        // would start setOverlays again from a menu that is half old, half new.
        const QSignalBlocker quiet(layer);
        layer->setChecked(!std::binary_search(settings.hiddenLayers.begin(), settings.hiddenLayers.end(),
                                              layer->text().toStdString()));
    }
    // The blocked action above sends no toggled signal, so the link made in showRerun doesn't
    // reach the box; it is set by hand.
    if (rerunWindow_) {
        const QSignalBlocker quiet(rerunWindow_->drawings());
        rerunWindow_->drawings()->setChecked(settings.rerunDrawings);
    }
    field_.setRedrawTurns(settings.headings);
    if (replay_ && ((settings.ballTrail && !was.ballTrail) || (settings.robotTrails && !was.robotTrails))) {
        rebuildTrails();  // switched on: the seconds before are in the record
        trailTick_ = world_.ticks;
    }
    // The squares turn to where they face; a field that shows no bodies yet
    // (a live match before its first kick-off) stays as it is.
    if (settings.headings && !was.headings && field_.showsBodies()) field_.redrawMovedBodies(world_);
    if (settings.hidePictures != was.hidePictures) {
        field_.setPictures(settings.hidePictures ? std::vector<FieldPicture>{} : pictures_);
        // The pictures are part of the field image, so the image has to be drawn again as a whole.
        FormResize();
    }
    refreshScreen();
}

QImage TForm1::screenImage() {
    // A copy, so that the overlays are painted into the result and not into the field image, which
    // must stay free of them. A field without an image yet gives a null image back.
    QImage screen = field_.image().copy();
    if (screen.isNull()) return screen;
    QPainter painter(&screen);
    overlays_.paint(painter, QRegion(screen.rect()));
    return screen;
}

void TForm1::attachPanel(TForm2* panel) {
    panel_ = panel;
    if (!panel) return;
    // Window shortcuts work only in windows that hold the action, so the panel gets them too.
    for (QAction* action : QWidget::actions()) panel->addAction(action);
}

void TForm1::recordInto(RecordWriter& writer) { live_.recordInto(writer); }

// Turns the window from a live match into a viewer. The timeline and the event list must exist
// before showEvents, which uses both without a check, and the player changes source last, when the
// field shows the opening places.
void TForm1::viewReplay(ReplaySession& session) {
    replay_ = std::make_unique<ReplaySource>(session);
    session.setReadouts(&readouts_);
    // A viewer opens where play starts: the first kick-off's places.
    session.seekToKickOff();
    for (QAction* back : replayOnly()) back->setEnabled(true);
    // A record is looked back over as a whole; an instant replay is the live match's.
    menu_->removeAction(actions_.instantReplay);
    menu_->removeAction(actions_.backToLive);
    // Out of the menu it would still answer its key, as the window holds it too; disabling it
    // frees R for the re-run.
    actions_.instantReplay->setEnabled(false);
    menu_->insertAction(actions_.backCycle, actions_.backTick);
    menu_->addSeparator();
    for (QAction* a : {actions_.previousEvent, actions_.nextEvent, actions_.previousGoal, actions_.nextGoal,
                       actions_.toStart, actions_.toEnd, actions_.goToTime, actions_.eventList,
                       actions_.statistics, actions_.matchLog, actions_.plot})
        menu_->addAction(a);
    menu_->addSeparator();
    for (QAction* a : {actions_.rerun, actions_.rerunWindow, actions_.rerunDrawings}) menu_->addAction(a);

    makeTimeline();
    timeline_->setIncomplete(!session.record().complete);
    timeline_->setDrawingsUnproven(drawingsUnproven(session.record()));
    timeline_->show();
    eventList_ = new EventList(this);
    eventList_->onChosen([this](int64_t tick) { player_.jumpBefore(tick); });
    showEvents();
    layoutChildren();
    FormResize();
    field_.redrawMovedBodies(world_);
    player_.setSource(*replay_);
}

void TForm1::makeTimeline() {
    timeline_ = new ReplayTimeline(this);
    timeline_->setActions({actions_.previousEvent, actions_.backCycle, actions_.pause, actions_.stepCycle,
                           actions_.nextEvent, actions_.slower, actions_.faster});
    timeline_->bar()->onSeek([this](int64_t tick) { seekTo(tick); });
}

// The part of replayOnly that an instant replay can serve too. The windows, the lists and the
// re-run are left out, since they work on a whole record.
std::vector<QAction*> TForm1::seeking() const {
    return {actions_.backCycle, actions_.backTick,     actions_.previousEvent,
            actions_.nextEvent, actions_.previousGoal, actions_.nextGoal,
            actions_.toStart,   actions_.toEnd,        actions_.goToTime};
}

void TForm1::startInstantReplay() {
    // Refused for a record, while an instant replay is already running, and while the live match
    // has no history to show.
    if (replay_ || instant_ || live_.history().empty()) return;
    // The live match waits as it is: nothing is pressed on it (its record
    // notes nothing), its world and panel are kept aside, and the screen
    // shows the kept worlds instead.
    liveWorld_ = world_;
    livePanel_ = readouts_.values();
    // The instant source is given the same world_ and readouts_ as the live match, so both must be
    // saved before the player moves to it; backToLive puts them back.
    instant_ = std::make_unique<InstantReplaySource>(world_, readouts_, live_.history(), live_.events());
    player_.setSource(*instant_);
    for (QAction* a : seeking()) a->setEnabled(true);
    actions_.backToLive->setEnabled(true);
    makeTimeline();
    std::vector<ScrubBar::Mark> marks;
    for (const MatchEvent& e : live_.events()) {
        if (e.tick < live_.history().firstTick()) continue;  // the bar spans what is kept
        const QString tip = QString::fromStdString(eventText(e, team1Name_, team2Name_)) + ", " +
                            ReplayTimeline::timeText(e.tick) + " (tick " + QString::number(e.tick) + ")";
        marks.push_back({e.tick, e.goal ? QColor(255, 255, 255) : QColor(255, 60, 60), tip, e.goal});
    }
    timeline_->bar()->setMarks(std::move(marks));
    timeline_->show();
    layoutChildren();
    FormResize();
    player_.seekToStart();
}

// Does nothing outside an instant replay, so a reload can call it without asking. The live world
// and panel go back before the live source, and instant_ is freed only after the player has left
// it.
void TForm1::backToLive() {
    if (!instant_) return;
    world_ = liveWorld_;
    readouts_.setValues(livePanel_);
    player_.setSource(live_);
    instant_.reset();
    for (QAction* a : seeking()) a->setEnabled(false);
    actions_.backToLive->setEnabled(false);
    delete timeline_;
    timeline_ = nullptr;
    overlays_.clearTrail();  // the trail led through the past
    layoutChildren();
    FormResize();
    // trailTick_ still holds a tick of the replay; bodiesJumped sets it to the live tick and
    // redraws the bodies where the live match has them.
    bodiesJumped();
    if (backToLiveHook_) backToLiveHook_();
}

std::string TForm1::instantNotice(const MatchEvent* shown) const {
    // Needs instant_. The distance is from the last tick kept to the one shown, so the number
    // counts down to 0.0 as the replay catches up.
    const int64_t behind = instant_->lastTick() - world_.ticks;
    char text[64];
    std::snprintf(text, sizeof text, "INSTANT REPLAY -%.1f s",
                  static_cast<double>(behind) / MatchSpeed::kRealTimeTicksPerSecond);
    if (shown) return std::string(text) + ": " + eventText(*shown, team1Name_, team2Name_);
    return std::string(text) + " (R: back to live)";
}

// Actions that need a record: off from the start and switched on by viewReplay. seeking() names
// those that an instant replay switches on for its time.
std::vector<QAction*> TForm1::replayOnly() const {
    return {actions_.backCycle,    actions_.backTick,  actions_.previousEvent, actions_.nextEvent,
            actions_.previousGoal, actions_.nextGoal,  actions_.toStart,       actions_.toEnd,
            actions_.goToTime,     actions_.eventList, actions_.statistics,    actions_.matchLog,
            actions_.plot,         actions_.rerun};
}

void TForm1::showLog() {
    if (!replay_) return;
    // Made at the first use, as its rows come from re-playing the record; later calls only show or
    // hide it and move it to the tick shown.
    if (!logWindow_) {
        logWindow_ = new LogWindow(this);
        logWindow_->onChosen([this](int64_t tick) { seekTo(tick); });
        logWindow_->setRows(matchLog().rows);
        placeBesideField(logWindow_);
    }
    logWindow_->setVisible(actions_.matchLog->isChecked());
    logWindow_->follow(world_.ticks);
}

void TForm1::setRerunSetup(const TeamSetup& setup) { rerunSetup_ = std::make_shared<const TeamSetup>(setup); }

bool TForm1::rerunModule(int team, const std::string& path, int own, std::string& error) {
    if (!replay_) {
        error = "a module is re-run against a record: open one with --replay FILE";
        return false;
    }
    player_.setPlaying(false);
    const TeamSetup setup = rerunSetup_ ? *rerunSetup_ : TeamSetup{};
    std::string notice;
    // The whole record is asked again: a module that takes its time gets a
    // progress bar (after half a second) that can cancel it.
    QProgressDialog progress("Asking the module every question of the record...", "Cancel", 0,
                             static_cast<int>(std::min<int64_t>(replay_->lastTick(), INT32_MAX)), this);
    progress.setWindowTitle("Re-run a module against the record");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    QElapsedTimer shown;
    shown.start();
    // Called with the tick reached; false asks the run to stop. For a modal dialog setValue also
    // handles waiting events, which is how a press on Cancel gets in.
    auto goOn = [&](int64_t tick) {
        if (shown.elapsed() >= 50) {  // the bar now and then, not at every answer
            // The bar counts in int while ticks are 64-bit; the maximum is capped in the same way,
            // so a longer record fills the bar early instead of overflowing.
            progress.setValue(static_cast<int>(std::min<int64_t>(tick, INT32_MAX)));
            shown.restart();
        }
        return !progress.wasCanceled();
    };
    std::unique_ptr<RerunStudy> study =
        RerunStudy::run(replay_->session().record(), team, path, own, setup, error, notice, goOn);
    progress.reset();
    if (!study) return false;
    showRerun(std::move(study));
    return true;
}

void TForm1::showRerun(std::unique_ptr<RerunStudy> study) {
    if (!replay_ || !study) return;
    // This frees the previous study while the window still points at it, so nothing may refresh
    // the window between here and setStudy.
    rerun_ = std::move(study);
    if (!rerunWindow_) {
        rerunWindow_ = new RerunWindow(this);
        rerunWindow_->onGoTo([this](int64_t tick) { seekTo(tick); });
        rerunWindow_->onClosed([this] { actions_.rerunWindow->setChecked(false); });
        connect(rerunWindow_->drawings(), &QCheckBox::toggled, this, [this](bool on) {
            // The box and the action mirror each other. The box uses trigger(), because only
            // triggered reaches overlaysFromActions, and the comparison ends the loop: box on,
            // action still off, trigger turns it on, its toggled sets the box, which is on
            // already.
            if (on != actions_.rerunDrawings->isChecked()) actions_.rerunDrawings->trigger();
        });
        connect(actions_.rerunDrawings, &QAction::toggled, rerunWindow_->drawings(), &QCheckBox::setChecked);
    }
    const std::string& name = rerun_->team() == 1 ? team1Name_ : team2Name_;
    rerunWindow_->setStudy(*rerun_, name);
    rerunWindow_->adjustSize();
    placeBesideField(rerunWindow_);
    actions_.rerunWindow->setEnabled(true);
    actions_.rerunWindow->setChecked(true);
    actions_.rerunDrawings->setEnabled(true);
    rerunWindow_->show();
    showEvents();
    // Its drawings on, in their own layer, beside the record's.
    if (!actions_.rerunDrawings->isChecked()) actions_.rerunDrawings->trigger();
    // If the drawings were on already, no signal reached the box of a new window, so it is set
    // here.
    rerunWindow_->drawings()->setChecked(true);
    refreshScreen();
}

void TForm1::askForRerun() {
    if (!replay_) return;
    player_.setPlaying(false);
    const QString path = QFileDialog::getOpenFileName(this, "Re-run a module against the record", QString(),
                                                      "Strategy modules (*.so);;All files (*)");
    if (path.isEmpty()) return;
    const QStringList teams = {QString("team 1 (%1)").arg(QString::fromStdString(team1Name_)),
                               QString("team 2 (%1)").arg(QString::fromStdString(team2Name_))};
    bool ok = false;
    const QString team =
        QInputDialog::getItem(this, "Re-run a module against the record",
                              "The team whose module it is a new build of:", teams, 0, false, &ok);
    if (!ok) return;
    std::string error;
    // The entries begin with team 1 and team 2, so they differ even when the modules have the same
    // name, and comparing with the second tells the team.
    const bool done = rerunModule(team == teams[1] ? 2 : 1, path.toStdString(), 0, error);
    if (done) return;
    // The message names a module and the loader's own words: shown as they are, never as markup.
    QMessageBox box(QMessageBox::Warning, "Re-run a module against the record", QString(), QMessageBox::Ok,
                    this);
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(error));
    box.exec();
}

void TForm1::showStatistics() {
    if (!replay_) return;
    if (!statsWindow_) {
        statsWindow_ = new StatsWindow(this);
        statsWindow_->onChosen([this](int64_t tick) { player_.jumpBefore(tick); });
        statsWindow_->setStats(replay_->session().stats(), team1Name_, team2Name_);
        // Over the field's left end, clear of the event list and the decision window.
        statsWindow_->move(mapToGlobal(QPoint(20, 60)));
    }
    statsWindow_->setVisible(actions_.statistics->isChecked());
}

// Builds the marks from scratch at each call: match events, shots, the modules' own marks and a
// re-run's first difference. Call it again when one of these or a team name changes. It needs the
// timeline and the event list that viewReplay makes.
void TForm1::showEvents() {
    if (!replay_) return;
    const std::vector<MatchEvent>& events = replay_->events();
    std::vector<ScrubBar::Mark> marks;
    for (const MatchEvent& e : events) {
        const QString tip = QString::fromStdString(eventText(e, team1Name_, team2Name_)) + ", " +
                            ReplayTimeline::timeText(e.tick) + " (tick " + QString::number(e.tick) + ")";
        marks.push_back({e.tick, e.goal ? QColor(255, 255, 255) : QColor(255, 60, 60), tip, e.goal});
    }
    // The shots, in violet beneath the goals: a goal's shot shows beside it.
    for (const PlayEvent& e : replay_->session().stats().events) {
        if (e.kind != PlayKind::Shot) continue;
        const QString tip = QString("shot team %1 (%2) robot %3, %4, ")
                                .arg(e.team)
                                .arg(QString::fromStdString(e.team == 1 ? team1Name_ : team2Name_))
                                .arg(e.robot)
                                .arg(playOutcomeName(e.outcome)) +
                            ReplayTimeline::timeText(e.tick) + " (tick " + QString::number(e.tick) + ")";
        marks.push_back({e.tick, QColor(190, 120, 255), tip, false});
    }
    // The modules' own timeline markers, in yellow in their own lane beneath the referee's marks.
    for (int team : {1, 2})
        for (const DebugFrame& frame : replay_->session().drawings().frames(team))
            for (const std::string& text : frame.marks) {
                const QString tip = QString("team %1 (%2): ")
                                        .arg(team)
                                        .arg(QString::fromStdString(team == 1 ? team1Name_ : team2Name_)) +
                                    QString::fromStdString(text) + ", " +
                                    ReplayTimeline::timeText(frame.tick) + " (tick " +
                                    QString::number(frame.tick) + ")";
                marks.push_back({frame.tick, QColor(255, 210, 0), tip, false, true});
            }
    // A re-run's first difference, in cyan over the rest.
    if (rerun_ && rerun_->firstDifference()) {
        const RerunDifference& d = *rerun_->firstDifference();
        const QString tip =
            QString("re-run of team %1: first difference, robot %2, ").arg(rerun_->team()).arg(d.robot) +
            ReplayTimeline::timeText(d.tick) + " (tick " + QString::number(d.tick) + ")";
        marks.push_back({d.tick, QColor(0, 220, 255), tip, true});
    }
    timeline_->bar()->setMarks(std::move(marks));
    timeline_->bar()->setPossession(possessionSpans(replay_->session().stats().events, replay_->lastTick()));
    eventList_->setEvents(events, team1Name_, team2Name_);
}

bool TForm1::eventListShown() const { return eventList_ && actions_.eventList->isChecked(); }

bool TForm1::plotShown() const { return plot_ && actions_.plot->isChecked(); }

// Height taken by the strips under the field. FormResize takes it off the image and layoutChildren
// starts the plot there, so the two must use this one sum or the plot would cover the field.
int TForm1::belowField() const {
    return (timeline_ ? ReplayTimeline::kHeight : 0) + (plotShown() ? PlotView::kHeight : 0);
}

// The timeline sits at the bottom over the full width, the plot above it as wide as the field, and
// the event list down the right side. With strips of, say, 40 and 100 pixels in a window 600 high,
// the timeline starts at 560, the plot at 460, and the field keeps the 460 above.
void TForm1::layoutChildren() {
    const int timeline = timeline_ ? ReplayTimeline::kHeight : 0;
    if (timeline_) timeline_->setGeometry(0, height() - timeline, width(), timeline);
    // The plot right under the field, as wide as it, so that its ticks stand below the field's.
    const int fieldWidth = width() - (eventListShown() ? EventList::kWidth : 0);
    if (plot_) {
        plot_->setVisible(plotShown());
        plot_->setGeometry(0, height() - belowField(), fieldWidth, PlotView::kHeight);
    }
    if (eventList_) {
        eventList_->setVisible(eventListShown());
        eventList_->setGeometry(width() - EventList::kWidth, 0, EventList::kWidth, height() - timeline);
    }
}

// Built on first demand and kept, since the log window and the plot share it. Callers check
// replay_ first; it is used here without a test.
const MatchLog& TForm1::matchLog() {
    // The session re-played the record when it opened; the log re-plays it
    // once more, the same way as tarvo-match --replay --log.
    if (!matchLog_) matchLog_ = std::make_unique<MatchLog>(buildMatchLog(replay_->session().record()));
    return *matchLog_;
}

void TForm1::showPlot() {
    if (!replay_) return;
    if (!plot_) {
        plot_ = new PlotView(this);
        plot_->onSeek([this](int64_t tick) { seekTo(tick); });
        plot_->setData(plotData(replay_->session().record(), matchLog()));
    }
    plot_->showAt(world_.ticks);
    layoutChildren();
    FormResize();
}

void TForm1::setTeamNames(const std::string& team1, const std::string& team2) {
    team1Name_ = team1;
    team2Name_ = team2;
    updateLegend(true);
    showEvents();
    // The statistics window holds the names as text, so it has to be filled again; showEvents
    // above does the same for the marks and the list, and returns at once without a record.
    if (statsWindow_ && replay_) statsWindow_->setStats(replay_->session().stats(), team1Name_, team2Name_);
}

void TForm1::goToSeconds(double seconds) { player_.goToSeconds(seconds); }

void TForm1::askForTime() {
    if (!replay_ && !instant_) return;
    player_.setPlaying(false);
    const double last =
        static_cast<double>(player_.source().lastTick()) / MatchSpeed::kRealTimeTicksPerSecond;
    bool ok = false;
    const double seconds = QInputDialog::getDouble(
        this, "Go to a time",
        "Match time in seconds:", static_cast<double>(world_.ticks) / MatchSpeed::kRealTimeTicksPerSecond,
        0.0, last, 4, &ok);  // a tick is 0.0005 s: any tick can be asked for
    if (ok) goToSeconds(seconds);
}

bool TForm1::saveScenario(const std::string& path, std::string& error) {
    player_.setPlaying(false);
    // world_ is the moment on the screen, so in a record or an instant replay this saves the past
    // moment shown, not the live one. The seed is then set from scenarioSeed_.
    Scenario s = scenarioOf(world_);
    s.seed = scenarioSeed_;
    return writeScenarioFile(path, s, error);
}

void TForm1::askForScenarioFile() {
    player_.setPlaying(false);
    const QString path = QFileDialog::getSaveFileName(this, "Save this moment as a scenario", "moment.json",
                                                      "Scenarios (*.json)");
    if (path.isEmpty()) return;
    std::string error;
    if (!saveScenario(path.toStdString(), error))
        QMessageBox::warning(this, "Save this moment as a scenario", QString::fromStdString(error));
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) { menu_->popup(event->globalPos()); }

// Gives 1 to 3 for team 1, -1 to -3 for team 2 and 0 for no robot. It measures against the places
// last drawn, so a click meets what the eye sees.
int TForm1::robotAt(QPoint pixel) {
    if (field_.image().isNull()) return 0;
    field_.setFieldMapping();
    const XorCanvas& c = field_.canvas();
    // Pixels per field unit. toDevice gives whole pixels, so 1000 units are measured at once: 1000
    // units over 731 pixels give 0.731, where a single unit would round to 0 or 1.
    const double scale = (c.toDevice({1000, 0}).x() - c.toDevice({0, 0}).x()) / 1000.0;
    // Within a robot's corners' reach of its centre, the nearest one.
    double best = kRobotSize * 1.42 * scale;
    int found = 0;
    for (int i : {1, 2, 3, -1, -2, -3}) {
        const DrawnPlace& at = field_.lastDrawn()[i];
        const QPoint d = c.toDevice({at.x, at.y}) - pixel;
        const double distance = std::hypot(d.x(), d.y());
        if (distance <= best) {
            best = distance;
            found = i;
        }
    }
    return found;
}

QString robotCounts(const MatchStats& stats, int robot, int64_t tick) {
    const int team = robot > 0 ? 1 : 2;
    const int number = std::abs(robot);
    int64_t counts[5] = {};  // touches, passes, completed, shots, clearances
    for (const PlayEvent& e : stats.events) {
        // This relies on the events being in tick order; the first one after the tick ends the
        // count.
        if (e.tick > tick) break;
        if (e.team != team || e.robot != number) continue;
        if (e.kind == PlayKind::Touch) ++counts[0];
        if (e.kind == PlayKind::Pass) {
            ++counts[1];
            if (e.outcome == PlayOutcome::Completed) ++counts[2];
        }
        if (e.kind == PlayKind::Shot) ++counts[3];
        if (e.kind == PlayKind::Clearance) ++counts[4];
    }
    // Robots lie team by team, three each: robot -2 is number 2 of team 2, index (2 - 1) * 3 + 2 -
    // 1 = 4. The distance is the total of the match and not cut at the tick.
    const RobotStats& whole = stats.robots[static_cast<std::size_t>((team - 1) * 3 + number - 1)];
    return QString(
               "Up to %1: %2 touches, %3 passes (%4 completed), %5 shots, %6 clearances. "
               "Over the whole match it travelled %7 field units.")
        .arg(ReplayTimeline::timeText(tick))
        .arg(counts[0])
        .arg(counts[1])
        .arg(counts[2])
        .arg(counts[3])
        .arg(counts[4])
        .arg(std::llround(whole.distance));
}

void TForm1::placeBesideField(QWidget* window) {
    // Beside the main window where the screen has room (right, left, below),
    // so that it hides none of the field; over its right end only when the
    // screen has room nowhere else.
    const QRect frame = frameGeometry();
    const QSize size = window->frameGeometry().size();
    const QScreen* screen = this->screen();
    const QRect room = screen ? screen->availableGeometry() : QRect(frame.topLeft(), frame.size() * 3);
    const int gap = 8;
    // For example, a frame 1300 wide at x = 0 has right() 1299, so a window 500 wide is tried at
    // 1307 and ends at 1806. That fits a screen 1920 wide; on one 1600 wide the left side is tried
    // next, then below.
    const QPoint tries[] = {{frame.right() + gap, frame.top()},
                            {frame.left() - gap - size.width(), frame.top()},
                            {frame.left(), frame.bottom() + gap}};
    for (const QPoint& at : tries) {
        if (room.contains(QRect(at, size))) {
            window->move(at);
            return;
        }
    }
    const int right = width() - (eventListShown() ? EventList::kWidth : 0);
    window->move(mapToGlobal(QPoint(std::max(0, right - size.width() - 20), 120)));
}

// Called by a click on a robot and, while the window is visible, by each refreshScreen. robot must
// not be 0: its sign gives the team, and its absolute value less one is the index of the text.
void TForm1::showDecisionOf(int robot) {
    if (!decisionWindow_) {
        decisionWindow_ = new DecisionWindow(this);
        placeBesideField(decisionWindow_);
    }
    const int team = robot > 0 ? 1 : 2;
    // The text the module gave in that very cycle: at a goal's tick the
    // placement after the goal draws a frame of its own, with its own text.
    const TeamDecision decision = player_.source().lastDecision(team);
    const DebugFrame* drawn = player_.source().cycleDrawing(team, decision.tick);
    const std::string text =
        drawn ? drawn->texts[static_cast<std::size_t>(std::abs(robot) - 1)] : std::string();
    decisionWindow_->setCounts(replay_ ? robotCounts(replay_->session().stats(), robot, world_.ticks)
                                       : QString());
    decisionWindow_->show(robot, decision, team == 1 ? team1Name_ : team2Name_, text);
}

// Robots come before the ball, so a robot close to the ball wins the click. -99 stands for no
// body, the value dragged_ also has when nothing is held. The mapping that toDevice needs here was
// set by robotAt.
int TForm1::bodyAt(QPoint pixel) {
    if (const int robot = robotAt(pixel); robot != 0) return robot;
    if (field_.image().isNull()) return -99;
    const XorCanvas& c = field_.canvas();
    const DrawnPlace& ball = field_.lastDrawn()[kBall];
    const QPoint d = c.toDevice({ball.x, ball.y}) - pixel;
    const double scale = (c.toDevice({1000, 0}).x() - c.toDevice({0, 0}).x()) / 1000.0;
    return std::hypot(d.x(), d.y()) <= kBallSize * 1.5 * scale ? kBall : -99;
}

// Undoes toDevice: the origin's pixel is taken off and the rest divided by pixels per unit, for
// each axis on its own. With the origin at pixel 10 and 1000 units over 500 pixels, sx is 0.5 and
// pixel 260 gives (260 - 10) / 0.5 = 500.
QPointF TForm1::fieldAt(QPoint pixel) {
    field_.setFieldMapping();
    const XorCanvas& c = field_.canvas();
    const QPoint o = c.toDevice({0, 0});
    const double sx = (c.toDevice({1000, 0}).x() - o.x()) / 1000.0;
    const double sy = (c.toDevice({0, 1000}).y() - o.y()) / 1000.0;
    return {(pixel.x() - o.x()) / sx, (pixel.y() - o.y()) / sy};
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
    if (dragged_ == -99 || !bodiesMovable()) return QWidget::mouseMoveEvent(event);
    // The body's centre where the pointer is, on the field, at rest.
    const QPointF at = fieldAt(event->position().toPoint());
    Body& b = world_.bodies[dragged_];
    // Clamped before the cast, so a pointer far outside the field leaves the body on the edge and
    // can't overflow 16 bits.
    b.x = static_cast<int16_t>(std::clamp<long>(std::lround(at.x()), 0, kFieldWidth));
    b.y = static_cast<int16_t>(std::clamp<long>(std::lround(at.y()), 0, kFieldHeight));
    b.vx = b.vy = b.accX = b.accY = 0;
    bodiesJumped();
}

void TForm1::mouseReleaseEvent(QMouseEvent* event) {
    dragged_ = -99;
    QWidget::mouseReleaseEvent(event);
}

void TForm1::wheelEvent(QWheelEvent* event) {
    // Paused, the wheel over a robot turns it, 5 degrees a notch.
    const int robot = bodiesMovable() ? robotAt(event->position().toPoint()) : 0;
    if (robot == 0 || event->angleDelta().y() == 0) return QWidget::wheelEvent(event);
    Body& b = world_.bodies[robot];
    // The heading stays in 0 to 359. Up from 358 gives 363, then 3; down from 2 gives -3, which %
    // leaves negative, and the added 360 makes it 357.
    b.heading =
        static_cast<int16_t>(((b.heading + (event->angleDelta().y() > 0 ? 5 : -5)) % 360 + 360) % 360);
    bodiesJumped();
}

void TForm1::mousePressEvent(QMouseEvent* event) {
    // The press marks the body for dragging and, on a robot, also opens its decision, so one press
    // can do both. The ball has no decision, and a press on it goes on to the base class.
    if (event->button() == Qt::LeftButton && bodiesMovable()) dragged_ = bodyAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        if (const int robot = robotAt(event->position().toPoint()); robot != 0) {
            showDecisionOf(robot);
            if (plot_) plot_->setRobot(robot);  // the plot shows its line alone
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void TForm1::playStateChanged() {
    actions_.pause->setIcon(style()->standardIcon(playing() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    updateLegend(true);
    refreshScreen();
}

// For changes that skip the normal run, such as a drag, a turn or the return to live play. A
// record rebuilds its trails from the past; otherwise a jump back clears them, while a jump
// forward keeps them. The trails come before the redraw, which adds the newest point.
void TForm1::bodiesJumped() {
    if (replay_ && (overlays_.settings().ballTrail || overlays_.settings().robotTrails)) {
        rebuildTrails();
    } else if (world_.ticks < trailTick_) {
        overlays_.clearTrail();  // gone back: the trail would lead off to the future
    }
    trailTick_ = world_.ticks;
    field_.redrawMovedBodies(world_);
    refreshScreen();
}

void TForm1::rebuildTrails() {
    // A replay knows where the bodies were before a jump: the trails are its
    // last seconds, re-played, one point every tenth tick as the screen shows them.
    overlays_.clearTrail();
    if (!replay_) return;
    constexpr int64_t kEvery = 10;
    const int64_t to = world_.ticks;
    const auto span = static_cast<int64_t>(FieldOverlays::kTrailPoints) * kEvery;
    const std::vector<BodyTable<Body>> places = replay_->session().bodiesOver(to - span, to, kEvery);
    // The last point is where the field shows the body; it comes with the redraw.
    for (std::size_t k = 0; k + 1 < places.size(); ++k)
        for (int i = kFirstBody; i <= kLastBody; ++i) {
            const Body& b = places[k][i];
            // A body that has not moved since the point before adds none, so a rest isn't stacked
            // as many equal points.
            if (k > 0 && places[k - 1][i].x == b.x && places[k - 1][i].y == b.y) continue;
            overlays_.bodyShownAt(i, {b.x, b.y});
        }
}

// Called at each refresh but sets a new legend only when something visible is due; now forces it,
// as after a change of names or of play state. Score, clock and measured speed each have their own
// rule below.
void TForm1::updateLegend(bool now) {
    const std::chrono::nanoseconds at = player_.clock().now();
    // The measured speed changes at most every period, so that it can be read.
    if (now || at - detailShown_ >= kLegendPeriod) {
        detailShown_ = at;
        detail_ = speedDetail();
    }
    // A goal shows at once; the clock, to the tenth, about as often as the
    // tenth changes in real time (a faster match would redraw it every frame).
    const FieldLegend& shown = field_.legend();
    // Integer division cuts to the tenth: 12345 ms becomes 12300, so the clock counts as changed
    // once in 100 ms.
    const int32_t clockTenth = world_.matchClock / 100 * 100;
    const bool scoreChanged =
        shown.team1Goals != world_.scoreLeftGoal || shown.team2Goals != world_.scoreRightGoal;
    // Paused, no frame comes to catch up: a step or a seek shows at once.
    const bool clockDue =
        shown.clockMs != clockTenth && (!playing() || at - clockShown_ >= kLegendClockPeriod);
    if (!now && !scoreChanged && !clockDue && detail_ == shown.detail) return;
    if (shown.clockMs != clockTenth) clockShown_ = at;
    // When only the speed text changed, the clock keeps the value shown, so a speed change doesn't
    // break the clock's own pace.
    field_.setLegend({team1Name_, team2Name_, speedCaption(), detail_, world_.scoreLeftGoal,
                      world_.scoreRightGoal, clockDue || now || scoreChanged ? clockTenth : shown.clockMs});
}

// Brings the screen up to the world's moment. The order matters: measurement before legend, and
// legend and notice before the changed region is taken, so that what they change in the field
// image is part of it.
void TForm1::refreshScreen() {
    player_.settleMeasurement();  // the unpaced loop's ticks, for the measured speed
    updateLegend(false);
    const MatchEvent* shown = eventShownAt(player_.source().events(), world_.ticks);
    // An instant replay's notice wins and names the event itself if one is shown; then comes an
    // event, then the standing notice about the modules.
    field_.setNotice(instant_ ? instantNotice(shown)
                     : shown  ? eventText(*shown, team1Name_, team2Name_)
                              : moduleNotice_);
    const DebugFrame* rerunDrawn = rerun_ ? rerun_->drawingAt(world_.ticks) : nullptr;
    noteLayers(OverlaySettings::kRerunLayers, rerunDrawn);
    const QRegion changed =
        field_.takeChangedRegion() | overlays_.update(field_, drawingsShown(), rerunDrawn);
    if (!changed.isEmpty()) update(changed);
    if (panel_) readouts_.showOn(*panel_);
    if (timeline_)
        timeline_->showAt(world_.ticks, player_.source().lastTick(), QString::fromStdString(speedCaption()),
                          instant_ ? live_.history().firstTick() : 0);
    if (eventList_) eventList_->follow(world_.ticks, kEventLeadTicks);
    if (logWindow_ && logWindow_->isVisible()) logWindow_->follow(world_.ticks);
    if (plotShown()) plot_->showAt(world_.ticks);
    if (rerunWindow_ && rerunWindow_->isVisible()) rerunWindow_->follow(world_.ticks);
    if (decisionWindow_ && decisionWindow_->isVisible()) showDecisionOf(decisionWindow_->robot());
}

// Stops play and returns at once: the box is shown, not run in a loop of its own, and deletes
// itself when closed.
void TForm1::reportTeamFailure(const QString& message) {
    player_.setPlaying(false);
    auto* box = new QMessageBox(QMessageBox::Warning, "I Tarvolia", QString(), QMessageBox::Ok, this);
    // The message names modules and their own words: shown as they are, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void TForm1::paintEvent(QPaintEvent* event) { FormPaint(event); }

void TForm1::FormPaint(QPaintEvent* event) {
    // The screen shows the field image; drawing happens there, not here.
    QPainter painter(this);
    const QImage& image = field_.image();
    const QRect imageRect = image.rect();
    // The widget promises Qt to paint each pixel asked for (WA_OpaquePaintEvent), so what lies
    // outside the image has to be filled here, in the window's green.
    for (const QRect& r : event->region()) {
        const QRect shown = r & imageRect;
        if (!shown.isEmpty()) painter.drawImage(shown.topLeft(), image, shown);
        if (shown != r) {  // only while a resize is on its way
            QRegion rest = QRegion(r) - QRegion(shown);
            for (const QRect& g : rest) painter.fillRect(g, QColor(0, 128, 0));
        }
    }
    overlays_.paint(painter, event->region());
}

void TForm1::resizeEvent(QResizeEvent*) { FormResize(); }

void TForm1::FormResize() {
    // A replay's timeline takes a strip below the field, never over it.
    layoutChildren();
    field_.resizeImage(size() - QSize(eventListShown() ? EventList::kWidth : 0, belowField()));
    field_.drawField(world_, frameGeometry().size());
    // The field has just been drawn whole and update() repaints the whole window, so the regions
    // collected on the way are thrown away.
    field_.takeChangedRegion();
    update();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, running or paused.
    endRequested();
    event->accept();
    QCoreApplication::exit(0);
}

}  // namespace tarvo

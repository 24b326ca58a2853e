#include "display/windows/tform1.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QStyle>

#include <cmath>

#include "display/drawing/banner_pictures.h"
#include "display/play/replay_session.h"
#include "display/play/replay_timeline.h"
#include "display/windows/tform2.h"
#include "record/record_writer.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo {

TForm1* Form1 = nullptr;

namespace {

constexpr QPoint kNormalPosition{-46, 340};  // frame's top-left corner when restored, pixels
constexpr QSize kNormalClientSize{804, 585};  // pixels
constexpr QRect kImage2Frame{24, 504, 353, 57};
constexpr QRect kImage1Frame{424, 504, 353, 61};
constexpr int kDefaultFrameMs = 16;  // when the screen does not tell its refresh rate
// Share of a frame that the paced loop may spend on ticks; the rest is for
// painting and input, so the windows stay responsive when the match lags.
constexpr double kTickShareOfFrame = 0.7;
constexpr int kTicksBetweenClockReads = 32;
// How often the legend's measured speed may change.
constexpr std::chrono::milliseconds kLegendPeriod{250};

QLabel* makePicture(QWidget* parent, const QImage& bitmap, QRect frame) {
    auto* picture = new QLabel(parent);
    picture->setGeometry(frame);
    picture->setScaledContents(true);  // stretched, proportions not kept
    picture->setPixmap(QPixmap::fromImage(bitmap));
    return picture;
}

}  // namespace

TForm1::TForm1(World& world, const Teams& teams, const PaceClock& clock)
    : QWidget(nullptr), world_(world), teams_(teams), pacer_(clock) {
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
    field_.setPictures({{Image2->geometry(), Image2->pixmap().toImage()},
                        {Image1->geometry(), Image1->pixmap().toImage()}});
    Image1->hide();
    Image2->hide();

    makeActions();
    FormCreate();
}

void TForm1::FormCreate() {
    initWorld(world_);
    setWindowState(windowState() | Qt::WindowMaximized);
    if (const QScreen* s = screen(); s && s->refreshRate() > 1)
        frameMs_ = std::max(1, static_cast<int>(std::lround(1000.0 / s->refreshRate())));
    // The idle handler: the play loop, armed only while the match plays.
    playStateChanged();
}

void TForm1::makeActions() {
    auto make = [this](const char* text, std::initializer_list<QKeySequence> keys, auto handler) {
        auto* action = new QAction(QString::fromUtf8(text), this);
        action->setShortcuts(QList<QKeySequence>(keys));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    actions_.pause = make("Pause / continue", {Qt::Key_Space}, [this] { togglePause(); });
    actions_.stepTick = make("One tick forward", {Qt::Key_Period}, [this] { stepForward(1); });
    actions_.stepCycle = make("One decision cycle forward", {Qt::Key_Right}, [this] { stepForward(kCycleTicks); });
    actions_.backCycle = make("One decision cycle back", {Qt::Key_Left}, [this] { stepBack(kCycleTicks); });
    actions_.backTick = make("One tick back", {Qt::Key_Comma}, [this] { stepBack(1); });
    actions_.previousEvent = make("Previous goal or foul", {Qt::Key_PageUp}, [this] { jumpToEvent(false); });
    actions_.nextEvent = make("Next goal or foul", {Qt::Key_PageDown}, [this] { jumpToEvent(true); });
    // A live match cannot go back.
    for (QAction* back : {actions_.backCycle, actions_.backTick, actions_.previousEvent, actions_.nextEvent})
        back->setEnabled(false);
    const QStyle* look = style();
    actions_.pause->setIcon(look->standardIcon(QStyle::SP_MediaPlay));
    actions_.stepCycle->setIcon(look->standardIcon(QStyle::SP_MediaSeekForward));
    actions_.backCycle->setIcon(look->standardIcon(QStyle::SP_MediaSeekBackward));
    actions_.previousEvent->setIcon(look->standardIcon(QStyle::SP_MediaSkipBackward));
    actions_.nextEvent->setIcon(look->standardIcon(QStyle::SP_MediaSkipForward));
    actions_.faster = make("Twice as fast", {Qt::Key_Plus, Qt::Key_Equal, Qt::KeypadModifier | Qt::Key_Plus},
                           [this] { setSpeed(speed().faster()); });
    actions_.slower = make("Half as fast", {Qt::Key_Minus, Qt::KeypadModifier | Qt::Key_Minus},
                           [this] { setSpeed(speed().slower()); });
    actions_.realTime = make("Real time", {Qt::Key_1}, [this] { setSpeed(MatchSpeed::realTime()); });
    actions_.maxSpeed = make("As fast as possible", {Qt::Key_0}, [this] { setSpeed(MatchSpeed::max()); });
    actions_.faster->setIconText("+");  // what the timeline's buttons show
    actions_.slower->setIconText(QString::fromUtf8("\u2212"));

    menu_ = new QMenu(this);
    menu_->addAction(actions_.pause);
    menu_->addSeparator();
    menu_->addAction(actions_.stepTick);
    menu_->addAction(actions_.stepCycle);
    menu_->addAction(actions_.backCycle);
    menu_->addSeparator();
    menu_->addAction(actions_.faster);
    menu_->addAction(actions_.slower);
    menu_->addAction(actions_.realTime);
    menu_->addAction(actions_.maxSpeed);
}

void TForm1::attachPanel(TForm2* panel) {
    panel_ = panel;
    if (!panel) return;
    for (QAction* action : QWidget::actions()) panel->addAction(action);
}

void TForm1::recordInto(RecordWriter& writer) {
    recorder_ = &writer;
    teams_ = writer.teams(teams_);
    out_ = &writer.readouts(readouts_, world_);
}

void TForm1::viewReplay(ReplaySession& session) {
    replay_ = &session;
    replayPlaying_ = false;
    session.setReadouts(&readouts_);
    session.seek(0);
    readouts_.setValues({});
    for (QAction* back : {actions_.backCycle, actions_.backTick, actions_.previousEvent, actions_.nextEvent})
        back->setEnabled(true);
    menu_->insertAction(actions_.backCycle, actions_.backTick);
    menu_->addSeparator();
    menu_->addAction(actions_.previousEvent);
    menu_->addAction(actions_.nextEvent);

    timeline_ = new ReplayTimeline(this);
    timeline_->setActions({actions_.previousEvent, actions_.backCycle, actions_.pause, actions_.stepCycle,
                           actions_.nextEvent, actions_.slower, actions_.faster});
    std::vector<ScrubBar::Mark> marks;
    for (const ReplaySession::Event& e : session.events())
        marks.push_back({e.tick, e.goal ? QColor(255, 255, 255) : QColor(255, 60, 60)});
    timeline_->bar()->setMarks(std::move(marks));
    timeline_->bar()->onSeek([this](int64_t tick) { seekTo(tick); });
    timeline_->show();
    layoutChildren();
    FormResize();
    playStateChanged();
}

void TForm1::layoutChildren() {
    if (timeline_) timeline_->setGeometry(0, height() - ReplayTimeline::kHeight, width(), ReplayTimeline::kHeight);
}

void TForm1::setTeamNames(const std::string& team1, const std::string& team2) {
    team1Name_ = team1;
    team2Name_ = team2;
    updateLegend(true);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) { menu_->popup(event->globalPos()); }

bool TForm1::playing() const { return replay_ ? replayPlaying_ : world_.running; }

void TForm1::setPlaying(bool on) {
    if (on == playing()) return;
    if (replay_) {
        // Playing on from the end starts again from the beginning.
        if (on && world_.ticks >= replay_->lastTick()) seekTo(0);
        replayPlaying_ = on;
    } else {
        if (recorder_) recorder_->pressed(Control::PauseToggle, world_);
        world_.running = on;
    }
    playStateChanged();
}

void TForm1::playStateChanged() {
    actions_.pause->setIcon(style()->standardIcon(playing() ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    if (!playing()) {
        idle_.stop();
        frame_.stop();
        pacer_.ran(ticksRun_ - ticksReported_);
        ticksReported_ = ticksRun_;
        pacer_.stop();
    } else {
        if (!pacer_.started()) pacer_.start();
        if (speed().isMax())
            idle_.start(0, this);
        else
            idle_.stop();
        if (!frame_.isActive()) frame_.start(frameMs_, Qt::PreciseTimer, this);
    }
    updateLegend(true);
    refreshScreen();
}

bool TForm1::checkTeams() {
    if (failureShown_) return true;
    for (const Team* team : {teams_.team1, teams_.team2}) {
        if (team == nullptr || !team->failed()) continue;
        failureShown_ = true;
        reportTeamFailure(QString::fromStdString(
            team->failure() +
            ".\n\nThe match is stopped. \"Iniciar Simulação\" starts a new match with a fresh "
            "module host."));
        return true;
    }
    return false;
}

bool TForm1::runTick() {
    if (replay_) {
        if (!replay_->stepForward()) {
            replayPlaying_ = false;  // the record's end
            return false;
        }
    } else {
        // A stopped match stays stopped until the next kick-off.
        if (failureShown_) {
            if (world_.running) togglePause();
            return false;
        }
        if (!tick(world_, teams_, *out_)) return false;
        if (recorder_) recorder_->ticked(world_);
        if (checkTeams()) return false;
    }
    if (ticksRun_++ == 0) firstTick_ = std::chrono::steady_clock::now();
    if (world_.matchClock >= matchTimeLimit_ && onTimeLimit_) {
        matchTimeLimit_ = INT32_MAX;
        auto reached = std::move(onTimeLimit_);
        onTimeLimit_ = nullptr;
        reached();
        return false;
    }
    return true;
}

void TForm1::AppIdle() {
    if (replay_ && !replayPlaying_) return;
    runTick();
}

int64_t TForm1::playDueTicks() {
    if (!playing() || speed().isMax()) return 0;
    const int64_t due = pacer_.due();
    const PaceClock& clock = pacer_.clock();
    const auto deadline =
        clock.now() + std::chrono::nanoseconds(static_cast<int64_t>(frameMs_ * kTickShareOfFrame * 1e6));
    int64_t ran = 0;
    while (ran < due) {
        if (!runTick()) break;
        ++ran;
        // Behind when the frame's share of time is used up: the rest waits.
        if (ran % kTicksBetweenClockReads == 0 && clock.now() >= deadline) break;
    }
    pacer_.ran(ran);
    ticksReported_ += ran;
    return ran;
}

void TForm1::kickOffMatch() {
    if (replay_) {  // in a replay: from the start
        seekTo(0);
        setPlaying(true);
        return;
    }
    if (beforeKickOff_) beforeKickOff_();
    failureShown_ = false;
    if (recorder_) recorder_->pressed(Control::KickOff, world_);
    kickOff(world_, teams_, *out_);
    if (checkTeams()) return;
    playStateChanged();
}

void TForm1::togglePause() { setPlaying(!playing()); }

void TForm1::endRequested() {
    if (recorder_ && !replay_) recorder_->pressed(Control::End, world_);
}

void TForm1::stepForward(int ticks) {
    setPlaying(false);
    if (replay_) {
        seekTo(world_.ticks + ticks);
        return;
    }
    // The core only ticks a running match: it runs for exactly these ticks,
    // which a recording notes as a continue and a pause.
    if (recorder_) recorder_->pressed(Control::PauseToggle, world_);
    world_.running = true;
    for (int i = 0; i < ticks; ++i)
        if (!runTick()) break;
    if (recorder_) recorder_->pressed(Control::PauseToggle, world_);
    world_.running = false;
    // Seen at once, even between the every-tenth-tick redraws.
    field_.redrawMovedBodies(world_);
    refreshScreen();
}

void TForm1::stepBack(int ticks) {
    if (!replay_) return;
    setPlaying(false);
    seekTo(world_.ticks - ticks);
}

void TForm1::seekTo(int64_t tick) {
    if (!replay_) return;
    replay_->seek(tick);
    if (playing()) pacer_.start();  // no rush to make up for the seek
    field_.redrawMovedBodies(world_);
    refreshScreen();
}

void TForm1::jumpToEvent(bool next) {
    if (!replay_) return;
    const int64_t at = next ? replay_->nextEventLanding(world_.ticks) : replay_->previousEventLanding(world_.ticks);
    if (at >= 0) seekTo(at);
}

void TForm1::setSpeed(MatchSpeed speed) {
    if (speed == pacer_.speed()) return;
    pacer_.ran(ticksRun_ - ticksReported_);
    ticksReported_ = ticksRun_;
    pacer_.setSpeed(speed);
    playStateChanged();
}

std::string TForm1::speedCaption() const { return playing() ? speed().text() : "paused"; }

std::string TForm1::speedDetail() const {
    return speedDetailText(playing(), speed(), playing() ? pacer_.measuredFactor() : std::nullopt);
}

void TForm1::updateLegend(bool now) {
    const std::chrono::nanoseconds at = pacer_.clock().now();
    if (!now && at - legendShown_ < kLegendPeriod) return;
    legendShown_ = at;
    field_.setLegend({team1Name_, team2Name_, speedCaption(), speedDetail()});
}

void TForm1::refreshScreen() {
    if (ticksRun_ != ticksReported_) {  // the unpaced loop's ticks, for the measured speed
        pacer_.ran(ticksRun_ - ticksReported_);
        ticksReported_ = ticksRun_;
    }
    updateLegend(false);
    const QRegion changed = field_.takeChangedRegion();
    if (!changed.isEmpty()) update(changed);
    if (panel_) readouts_.showOn(*panel_);
    if (timeline_) timeline_->showAt(world_.ticks, replay_->lastTick(), QString::fromStdString(speedCaption()));
}

void TForm1::reportTeamFailure(const QString& message) {
    setPlaying(false);
    auto* box = new QMessageBox(QMessageBox::Warning, "I Tarvolia", message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void TForm1::setMatchTimeLimit(int32_t limitMs, std::function<void()> onReached) {
    matchTimeLimit_ = limitMs;
    onTimeLimit_ = std::move(onReached);
}

double TForm1::secondsSinceFirstTick() const {
    if (ticksRun_ == 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - firstTick_).count();
}

void TForm1::timerEvent(QTimerEvent* event) {
    if (event->timerId() == idle_.timerId()) {
        AppIdle();
    } else if (event->timerId() == frame_.timerId()) {
        playDueTicks();
        refreshScreen();
        if (!playing()) playStateChanged();
    } else {
        QWidget::timerEvent(event);
    }
}

void TForm1::paintEvent(QPaintEvent* event) { FormPaint(event); }

void TForm1::FormPaint(QPaintEvent* event) {
    // The screen shows the field image; drawing happens there, not here.
    QPainter painter(this);
    const QImage& image = field_.image();
    const QRect imageRect = image.rect();
    for (const QRect& r : event->region()) {
        const QRect shown = r & imageRect;
        if (!shown.isEmpty()) painter.drawImage(shown.topLeft(), image, shown);
        if (shown != r) {  // only while a resize is on its way
            QRegion rest = QRegion(r) - QRegion(shown);
            for (const QRect& g : rest) painter.fillRect(g, QColor(0, 128, 0));
        }
    }
}

void TForm1::resizeEvent(QResizeEvent*) { FormResize(); }

void TForm1::FormResize() {
    // A replay's timeline takes a strip below the field, never over it.
    layoutChildren();
    field_.resizeImage(size() - QSize(0, timeline_ ? ReplayTimeline::kHeight : 0));
    field_.drawField(world_, frameGeometry().size());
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

/*
 * Runs the match and shows it, driven by two timers on one event loop. The idle timer leads to
 * AppIdle, which tries one tick on the shared world; the frame timer leads to refreshScreen, which
 * asks for a repaint of just the region that changed on the field image. Painting only copies from
 * that image, so simulation speed and screen rate stay independent.
 */
#include "display/tform1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>

#include <cmath>

#include "display/banner_pictures.h"
#include "display/tform2.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo {

// Does not own the window: Startup::run points it at a local object and clears it before that
// object goes.
TForm1* Form1 = nullptr;

namespace {

constexpr QPoint kNormalPosition{-46, 340};  // frame's top-left corner when restored, pixels
constexpr QSize kNormalClientSize{804, 585};  // pixels
constexpr QRect kImage2Frame{24, 504, 353, 57};
constexpr QRect kImage1Frame{424, 504, 353, 61};
constexpr int kDefaultFrameMs = 16;  // when the screen does not tell its refresh rate

QLabel* makePicture(QWidget* parent, const QImage& bitmap, QRect frame) {
    auto* picture = new QLabel(parent);
    picture->setGeometry(frame);
    picture->setScaledContents(true);  // stretched, proportions not kept
    picture->setPixmap(QPixmap::fromImage(bitmap));
    return picture;
}

}  // namespace

TForm1::TForm1(World& world, const Teams& teams) : QWidget(nullptr), world_(world), teams_(teams) {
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

    // Set before FormCreate asks for the maximised state, so that this is the geometry to restore
    // to.
    resize(kNormalClientSize);
    move(kNormalPosition);

    Image2 = makePicture(this, teamsBanner(), kImage2Frame);
    Image1 = makePicture(this, titleBanner(), kImage1Frame);
    Image1->setObjectName("Image1");
    Image2->setObjectName("Image2");

    FormCreate();
}

void TForm1::FormCreate() {
    initWorld(world_);
    setWindowState(windowState() | Qt::WindowMaximized);
    idle_.start(0, this);

    // The period is rounded to whole milliseconds: 60 Hz gives 16.67, so 17; 144 Hz gives 7. The
    // lower bound of 1 keeps a very high rate from becoming a zero interval.
    int frameMs = kDefaultFrameMs;
    if (const QScreen* s = screen(); s && s->refreshRate() > 1)
        frameMs = std::max(1, static_cast<int>(std::lround(1000.0 / s->refreshRate())));
    frame_.start(frameMs, Qt::PreciseTimer, this);
}

void TForm1::AppIdle() {
    if (!tick(world_, teams_, readouts_)) return;
    // The clock is read after the first tick has run, so that tick is counted but its own duration
    // is not.
    if (ticksRun_++ == 0) firstTick_ = std::chrono::steady_clock::now();
    if (world_.matchClock >= matchTimeLimit_ && onTimeLimit_) {
        // Disarmed before the call, so the callback runs once and may itself set a new limit. The
        // local copy keeps the function alive while it runs.
        matchTimeLimit_ = INT32_MAX;
        auto reached = std::move(onTimeLimit_);
        onTimeLimit_ = nullptr;
        reached();
    }
}

void TForm1::kickOffMatch() { kickOff(world_, teams_, readouts_); }

void TForm1::refreshScreen() {
    const QRegion changed = field_.takeChangedRegion();
    if (!changed.isEmpty()) update(changed);
    if (panel_) readouts_.showOn(*panel_);
}

// Replaces any earlier limit. Nothing is called from here, even if the limit has already passed:
// AppIdle checks it after the next tick that runs.
void TForm1::setMatchTimeLimit(int32_t limitMs, std::function<void()> onReached) {
    matchTimeLimit_ = limitMs;
    onTimeLimit_ = std::move(onReached);
}

// Time spent paused after the first tick counts too.
double TForm1::secondsSinceFirstTick() const {
    if (ticksRun_ == 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - firstTick_).count();
}

void TForm1::timerEvent(QTimerEvent* event) {
    if (event->timerId() == idle_.timerId())
        AppIdle();
    else if (event->timerId() == frame_.timerId())
        refreshScreen();
    else
        QWidget::timerEvent(event);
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
            // Qt erases nothing under this window, so what the image does not cover must be filled
            // here. With a 1000x600 image and a 1000x700 area, the lowest 100 rows are filled.
            QRegion rest = QRegion(r) - QRegion(shown);
            for (const QRect& g : rest) painter.fillRect(g, QColor(0, 128, 0));
        }
    }
}

void TForm1::resizeEvent(QResizeEvent*) { FormResize(); }

void TForm1::FormResize() {
    field_.resizeImage(size());
    field_.drawField(world_, frameGeometry().size());
    // The result is dropped on purpose: update() repaints the whole window anyway, so the next
    // refresh need not ask for the same area again.
    field_.takeChangedRegion();
    update();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, running or paused.
    event->accept();
    // Makes app.exec() return, after which Startup::run still finishes the record.
    QCoreApplication::exit(0);
}

}  // namespace tarvo

/*
 * Draws the replay's scrub bar with the buttons and labels around it, and turns play events into
 * spans of possession. The bar converts between ticks and pixels with tickAt and xOf, on which its
 * painting, tooltips and mouse handling all rest. A click or drag only calls seek_ with a tick;
 * the handle moves when setPosition is called, as showAt does. ReplayTimeline has no layout until
 * setActions builds it.
 */
#include "display/play/replay_timeline.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "simulation/match_constants.h"

namespace tarvo {

// Empty text is returned as it is, because converting it would wrap it in markup and it would no
// longer count as empty.
QString plainTip(const QString& text) {
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

// The cast holds because Qt sends ToolTip events as QHelpEvent. An empty tip still returns true,
// so the event counts as handled and goes no further.
bool showPlainTip(QWidget* widget, QEvent* event, const std::function<QString(int)>& tipAt) {
    if (event->type() != QEvent::ToolTip) return false;
    auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = tipAt(help->pos().x());
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), plainTip(tip), widget);
    return true;
}

namespace {
constexpr int kMargin = 6;  // pixels left and right of the track
constexpr QColor kPlayedColour{70, 130, 210};
constexpr int kTipReach = 3;
constexpr QColor kTeam1Strip{255, 128, 0};  // as the legend's swatches
constexpr QColor kTeam2Strip{0, 128, 255};  // pixels either side of a mark that show its tooltip
}  // namespace

// Walks the events once, which must be in tick order, keeping the current holder and the tick it
// gained the ball. With touches by team 1 at 100 and team 2 at 250, then a goal at 400, the spans
// are [100, 250) for 1 and [250, 401) for 2. Further touches by the holder change nothing, and
// spans of no length are dropped.
std::vector<PossessionSpan> possessionSpans(const std::vector<PlayEvent>& events, int64_t lastTick) {
    std::vector<PossessionSpan> spans;
    int holder = 0;
    int64_t since = 0;
    auto close = [&](int64_t at) {
        if (holder != 0 && at > since) spans.push_back({since, at, holder});
        holder = 0;
    };
    for (const PlayEvent& e : events) {
        if (e.kind == PlayKind::Touch && e.team != holder) {
            close(e.tick);
            holder = e.team;
            since = e.tick;
        } else if (e.kind == PlayKind::Goal || e.kind == PlayKind::OwnGoal || e.kind == PlayKind::Foul) {
            close(e.tick + 1);  // the restart's tick is still the holder's
        }
    }
    // The end is exclusive, so one is added to let a team still holding the ball keep the last
    // tick.
    close(lastTick + 1);
    return spans;
}

// Finds the last span starting at or before the tick, which needs possession_ sorted by its start.
// That span may already have ended, as after a goal, so its exclusive end is checked too.
int ScrubBar::possessionAt(int x) const {
    const int64_t tick = tickAt(x);
    const auto after = std::upper_bound(possession_.begin(), possession_.end(), tick,
                                        [](int64_t t, const PossessionSpan& s) { return t < s.from; });
    if (after == possession_.begin()) return 0;
    const PossessionSpan& s = *(after - 1);
    return tick < s.to ? s.team : 0;
}

ScrubBar::ScrubBar(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(20);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void ScrubBar::setPosition(int64_t tick) {
    if (tick == position_) return;
    position_ = tick;
    update();
}

QRect ScrubBar::track() const { return rect().adjusted(kMargin, 0, -kMargin, 0); }

// The first pixel of the track stands for firstTick_ and the last for lastTick_, hence the width
// less one. With ticks 0 to 1000 on a track of 101 pixels starting at 6, x = 56 gives a share of
// 0.5 and tick 500. Places outside the track are clamped to its ends, and an empty range gives
// firstTick_ instead of dividing by zero.
int64_t ScrubBar::tickAt(int x) const {
    const QRect t = track();
    if (t.width() <= 1 || lastTick_ <= firstTick_) return firstTick_;
    const double share = std::clamp(static_cast<double>(x - t.left()) / (t.width() - 1), 0.0, 1.0);
    return firstTick_ + static_cast<int64_t>(share * static_cast<double>(lastTick_ - firstTick_) + 0.5);
}

// The inverse of tickAt, rounded to the nearest pixel, so several ticks may share one. It does not
// clamp: a tick outside the range lands outside the track.
int ScrubBar::xOf(int64_t tick) const {
    const QRect t = track();
    if (lastTick_ <= firstTick_) return t.left();
    return t.left() + static_cast<int>(static_cast<double>(tick - firstTick_) /
                                           static_cast<double>(lastTick_ - firstTick_) * (t.width() - 1) +
                                       0.5);
}

void ScrubBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect t = track();
    const int mid = height() / 2;
    p.fillRect(QRect(t.left(), mid - 3, t.width(), 6), QColor(40, 40, 40));
    p.fillRect(QRect(t.left(), mid - 3, xOf(position_) - t.left(), 6), kPlayedColour);
    // Each mark framed in black: a white goal mark shows on the played part
    // and on the background alike. Frames first, so that no neighbour's
    // frame covers a mark; goals (white) last, over the fouls.
    // Possession: each team's legend colour while it has the ball, the
    // background while neither has.
    const int strip = height() - kModuleLane - kStripHeight;
    // A span too short to fill a pixel is still drawn one pixel wide.
    for (const PossessionSpan& s : possession_) {
        const int from = xOf(s.from);
        p.fillRect(QRect(from, strip, std::max(1, xOf(s.to) - from), kStripHeight),
                   s.team == 1 ? kTeam1Strip : kTeam2Strip);
    }
    // A module may set a marker every cycle: its markers keep to a lane of
    // their own at the foot, so that none covers a goal or a foul.
    auto markAt = [&](const Mark& m) { return QRect(xOf(m.tick) - 1, 2, 3, height() - 4 - kModuleLane); };
    for (const Mark& m : marks_)
        if (m.module)
            p.fillRect(QRect(xOf(m.tick), height() - kModuleLane + 1, 1, kModuleLane - 1), m.colour);
    for (const Mark& m : marks_)
        if (!m.module) p.fillRect(markAt(m).adjusted(-1, -1, 1, 1), Qt::black);
    // Two passes, so that marks with `above` set cover the others whatever their order in marks_.
    for (bool above : {false, true})
        for (const Mark& m : marks_)
            if (!m.module && m.above == above) p.fillRect(markAt(m), m.colour);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(xOf(position_), mid), 6, 6);
}

// Marks lying close together each add a line, in the order of marks_.
QString ScrubBar::tipAt(int x) const {
    QStringList lines;
    for (const Mark& m : marks_)
        if (std::abs(xOf(m.tick) - x) <= kTipReach && !m.tip.isEmpty()) lines << m.tip;
    return lines.join("\n");
}

// Events other than tooltips must reach QWidget::event, which dispatches painting and the mouse to
// the handlers here.
bool ScrubBar::event(QEvent* event) {
    return showPlainTip(this, event, [this](int x) { return tipAt(x); }) || QWidget::event(event);
}

void ScrubBar::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && seek_) seek_(tickAt(event->position().toPoint().x()));
}

// A move event carries no single button, so the held ones are tested with buttons(). Dragging past
// either end seeks to that end, since tickAt clamps.
void ScrubBar::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) && seek_) seek_(tickAt(event->position().toPoint().x()));
}

ReplayTimeline::ReplayTimeline(QWidget* parent) : QWidget(parent) {
    setObjectName("ReplayTimeline");
    // The toolkit's own colours, as the panel has, not the field window's green.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    const QPalette standard = QApplication::palette();
    for (QPalette::ColorRole role :
         {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText})
        palette.setColor(role, standard.color(role));
    setPalette(palette);
    bar_ = new ScrubBar(this);
    time_ = new QLabel(this);
    speed_ = new QLabel(this);
    time_->setMinimumWidth(130);
    speed_->setMinimumWidth(50);
}

// Call this once: it installs the widget's layout, and a widget takes only one. The bar alone has
// a stretch factor, so it gets the spare width. The buttons take no focus, as a focused button
// would treat Space as a press of itself.
void ReplayTimeline::setActions(const std::vector<QAction*>& actions) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(4);
    for (QAction* action : actions) {
        auto* button = new QToolButton(this);
        button->setDefaultAction(action);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
        layout->addWidget(button);
        buttons_.push_back(button);
    }
    layout->addWidget(speed_);
    layout->addWidget(bar_, 1);
    layout->addWidget(time_);
}

QString ReplayTimeline::timeText(int64_t ticks) {
    const int64_t tenths =
        ticks / (kTicksPerSecond / 10);  // cut as the panel's clock: tick 1999 is still 0.9 s
    return QString::number(tenths / 10) + "." + QString::number(tenths % 10) + " s";
}

// Also the point where the incomplete and drawings flags reach the label, so changing one shows
// only at the next call.
void ReplayTimeline::showAt(int64_t tick, int64_t lastTick, const QString& speed, int64_t firstTick) {
    bar_->setRange(lastTick, firstTick);
    bar_->setPosition(tick);
    time_->setText(timeText(tick) + " / " + timeText(lastTick) + (incomplete_ ? " (cut short)" : "") +
                   (drawingsUnproven_ ? " (drawings not proven)" : ""));
    speed_->setText(speed);
}

}  // namespace tarvo

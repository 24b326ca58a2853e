/*
 * Draws the chosen series into an image and paints the cursor over it, so that moving the cursor
 * need not redraw the lines. The choosers hold the choice: the setters only change their index,
 * whose signal runs chosen(), and that rebuilds the series and the range and drops the image.
 * Drawing, tooltips and mouse input share the same conversions between ticks and columns. A click
 * or drag only reports a tick through the callback; the cursor moves when showAt() is called.
 */
#include "display/windows/plot_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <climits>

#include "display/play/replay_timeline.h"

namespace tarvo {

namespace {
constexpr int kMarginLeft = 40;  // the scale's figures
constexpr int kMarginRight = 8;
constexpr int kHeader = 28;  // the choosers, and the series' labels beside them
constexpr int kMarginBottom = 6;
constexpr QColor kBackground{34, 34, 34};
constexpr QColor kZeroLine{85, 85, 85};
constexpr QColor kCursor{255, 255, 255};
constexpr QColor kTeam1{255, 128, 0};  // as the legend's swatches and the possession strip
constexpr QColor kTeam2{0, 128, 255};
constexpr QColor kNeutral{221, 221, 221};
// In the order of the chooser's texts: index 4, "2.1", is body -1.
constexpr int kRobots[] = {0, 1, 2, 3, -1, -2, -3};  // the robot chooser's entries
}  // namespace

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    setObjectName("PlotView");
    // The image covers the whole widget at each paint, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    kinds_ = new QComboBox(this);
    for (PlotKind k : kPlotKinds) kinds_->addItem(plotKindCaption(k));
    // The index is cast to and from PlotKind, so the entries must stand in the order of the enum's
    // values.
    kinds_->setCurrentIndex(static_cast<int>(kind_));
    robots_ = new QComboBox(this);
    robots_->addItems({"all robots", "1.1", "1.2", "1.3", "2.1", "2.2", "2.3"});
    spans_ = new QComboBox(this);
    spans_->addItems({"whole match", "10 s", "30 s"});
    // Connected after all three are filled, so chosen() does not run during construction;
    // setData() runs it for the first time.
    for (QComboBox* c : {kinds_, robots_, spans_}) {
        c->setFocusPolicy(Qt::NoFocus);  // the keys stay the main window's
        connect(c, &QComboBox::currentIndexChanged, this, [this] { chosen(); });
    }
}

// Reads all three choosers again whichever one changed, and computes the series from the data
// kept.
void PlotView::chosen() {
    kind_ = static_cast<PlotKind>(kinds_->currentIndex());
    // A chooser with no selection reports -1, which is taken as the first entry.
    robot_ = kRobots[std::max(0, robots_->currentIndex())];
    span_ = kSpans[std::max(0, spans_->currentIndex())];
    series_ = plotSeries(kind_, data_);
    // One robot's line alone where the kind has one a robot.
    const auto mine = std::find_if(series_.begin(), series_.end(), [this](const PlotSeries& s) {
        return s.robot != 0 && s.robot == std::abs(robot_) && s.team == (robot_ > 0 ? 1 : 2);
    });
    // If the kind has no line for this robot, all its lines stay. The braces copy the series
    // before the old vector's contents are replaced, so the iterator is still valid when read.
    if (robot_ != 0 && mine != series_.end()) series_ = {*mine};
    // Taken over the series as a whole and not over the window of ticks, so the scale stays still
    // while the window moves.
    range_ = plotRange(series_);
    drawn_ = QImage();
    update();
}

void PlotView::setData(PlotData data) {
    data_ = std::move(data);
    chosen();
}

// Choosing the kind already chosen sends no signal, so nothing is recomputed.
void PlotView::setKind(PlotKind kind) { kinds_->setCurrentIndex(static_cast<int>(kind)); }

// A number that is not in the table falls back to entry 0, all robots.
void PlotView::setRobot(int robot) {
    const auto at = std::find(std::begin(kRobots), std::end(kRobots), robot);
    robots_->setCurrentIndex(at == std::end(kRobots) ? 0 : static_cast<int>(at - std::begin(kRobots)));
}

// A span that is not offered falls back to the whole match.
void PlotView::setSpan(int64_t ticks) {
    const auto at = std::find(std::begin(kSpans), std::end(kSpans), ticks);
    spans_->setCurrentIndex(at == std::end(kSpans) ? 0 : static_cast<int>(at - std::begin(kSpans)));
}

// The old column and the old start of the window must be read before cursor_ changes, as both
// depend on it. Ticks that fall in the same column need no repaint.
void PlotView::showAt(int64_t tick) {
    if (tick == cursor_) return;
    const int was = xOf(cursor_);
    const int64_t wasFrom = from();
    cursor_ = tick;
    if (from() != wasFrom) return update();  // the window moved along
    const int now = xOf(cursor_);
    if (now == was) return;
    // Only the cursor's old and new columns are repainted, each with a pixel on either side.
    update(QRect(was - 1, 0, 3, height()));
    update(QRect(now - 1, 0, 3, height()));
}

QRect PlotView::plotRect() const {
    return rect().adjusted(kMarginLeft, kHeader, -kMarginRight, -kMarginBottom);
}

// Centres the window on the cursor but keeps it inside the match. With a span of 20000 in a match
// of 100000 ticks, cursor 50000 gives 40000, cursor 3000 gives 0 and cursor 99000 gives 80000. The
// first test also keeps the upper bound of the clamp above 0.
int64_t PlotView::from() const {
    if (span_ <= 0 || span_ >= data_.lastTick) return 0;
    return std::clamp<int64_t>(cursor_ - span_ / 2, 0, data_.lastTick - span_);
}

int64_t PlotView::to() const {
    return span_ <= 0 || span_ >= data_.lastTick ? data_.lastTick : from() + span_;
}

// Ticks outside the window land on its nearest edge. With a width of 101 and a window from 0 to
// 1000, tick 250 is 25 columns from the left.
int PlotView::xOf(int64_t tick) const {
    const QRect r = plotRect();
    const int64_t first = from(), last = to();
    // An empty window or a plot one column wide would divide by zero or have nothing to share out.
    if (last <= first || r.width() <= 1) return r.left();
    const double share = static_cast<double>(std::clamp<int64_t>(tick, first, last) - first) /
                         static_cast<double>(last - first);
    return r.left() + static_cast<int>(std::lround(share * (r.width() - 1)));
}

// Rows grow downwards, so the share is taken off the bottom: in a range of 0 to 200 and a height
// of 101, value 50 lies 25 rows up. range_.high must be above range_.low.
int PlotView::yOf(double value) const {
    const QRect r = plotRect();
    const double share = (value - range_.low) / (range_.high - range_.low);
    return r.bottom() - static_cast<int>(std::lround(share * (r.height() - 1)));
}

// The reverse of xOf(), as exact as one column allows. Places beside the plot give its first or
// last tick, so a drag may leave it.
int64_t PlotView::tickAt(int x) const {
    const QRect r = plotRect();
    const int64_t first = from(), last = to();
    if (last <= first || r.width() <= 1) return first;
    const double share = std::clamp(static_cast<double>(x - r.left()) / (r.width() - 1), 0.0, 1.0);
    return first + std::llround(share * static_cast<double>(last - first));
}

QColor PlotView::colourOf(const PlotSeries& series) {
    if (series.team == 1) return kTeam1;
    if (series.team == 2) return kTeam2;
    return kNeutral;
}

void PlotView::drawSeries() {
    drawn_ = QImage(size(), QImage::Format_RGB32);
    // Remembered so that paintEvent() can tell when the window has moved and the image is out of
    // date.
    drawnFrom_ = from();
    drawn_.fill(kBackground);
    QPainter p(&drawn_);
    const QRect r = plotRect();
    p.setPen(kZeroLine);
    // Drawn before antialiasing is turned on, so the line stays sharp.
    p.drawLine(r.left(), yOf(0), r.right(), yOf(0));
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(r);
    const int64_t first = from(), last = to();
    if (kind_ == PlotKind::Possession && !series_.empty()) {
        // Possession in each team's colour, team 1's above the zero line and team 2's below.
        p.setRenderHint(QPainter::Antialiasing, false);
        for (const PlotPoint& point : series_[0].points) {
            // A point outside the window has to be skipped here, because xOf() would put it on the
            // edge instead of leaving it out.
            if (point.tick < first || point.tick > last || point.value == 0) continue;
            const int x = xOf(point.tick);
            const int next = xOf(point.tick + PlotData::kEvery);
            // Each sample fills the columns up to the next sample's. When both fall in the same
            // column, the maximum still leaves it one column wide.
            p.fillRect(QRect(QPoint(x, std::min(yOf(0), yOf(point.value))),
                             QPoint(std::max(x, next - 1), std::max(yOf(0), yOf(point.value)))),
                       point.value > 0 ? kTeam1 : kTeam2);
        }
    }
    for (const PlotSeries& s : series_) {
        if (kind_ == PlotKind::Possession) break;
        // A robot's number by its line: solid, dashed, dotted.
        const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::SolidLine, Qt::DashLine, Qt::DotLine};
        // Series without a robot number are solid, as robot 1's are; the clamp keeps the index
        // within the four styles.
        p.setPen(QPen(colourOf(s), 1.5, styles[std::clamp(s.robot, 0, 3)]));
        // A match has far more points than the plot has columns: each
        // column's highest and lowest.
        QPainterPath path;
        // INT_MIN stands for no column begun, so the first flush adds nothing.
        int column = INT_MIN;
        double low = 0, high = 0;
        // Joins the column to the line so far at its highest value, then goes down to its lowest:
        // values 3, 9 and 5 in one column become a stroke from 9 to 3.
        auto flush = [&] {
            if (column == INT_MIN) return;
            const QPointF top(column, yOf(high)), bottom(column, yOf(low));
            if (path.elementCount() == 0)
                path.moveTo(top);
            else
                path.lineTo(top);
            if (low != high) path.lineTo(bottom);
        };
        // The points must be in order of tick for this search and for the loop, which stops at the
        // first one past the window.
        const auto begin = std::lower_bound(s.points.begin(), s.points.end(), first,
                                            [](const PlotPoint& q, int64_t t) { return q.tick < t; });
        for (auto it = begin; it != s.points.end() && it->tick <= last; ++it) {
            const int x = xOf(it->tick);
            if (x != column) {
                flush();
                column = x;
                low = high = it->value;
            } else {
                low = std::min(low, it->value);
                high = std::max(high, it->value);
            }
        }
        // The loop flushes a column only when the next begins, so the last one is still pending
        // here.
        flush();
        p.drawPath(path);
    }
    // The figures and labels lie outside the plot's rectangle and would be clipped away.
    p.setClipping(false);
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QColor(170, 170, 170));
    auto figure = [](double v) { return QString::number(v, 'g', 4); };
    p.drawText(QRect(0, r.top(), kMarginLeft - 4, 14), Qt::AlignRight | Qt::AlignTop, figure(range_.high));
    p.drawText(QRect(0, r.bottom() - 13, kMarginLeft - 4, 14), Qt::AlignRight | Qt::AlignBottom,
               figure(range_.low));
    // Labels start to the right of the last chooser, so the choosers must have been placed by
    // then. Each label moves x on by its own width and a gap.
    int x = spans_->geometry().right() + 12;
    auto label = [&](const QString& text, QColor colour) {
        p.setPen(colour);
        p.drawText(QPoint(x, kHeader - 10), text);
        x += p.fontMetrics().horizontalAdvance(text) + 10;
    };
    if (kind_ == PlotKind::Possession) {
        label("team 1 above", kTeam1);
        label("team 2 below", kTeam2);
    } else {
        for (const PlotSeries& s : series_) label(QString::fromStdString(s.label), colourOf(s));
    }
    if (series_.empty()) {
        p.setPen(QColor(170, 170, 170));
        p.drawText(r, Qt::AlignCenter,
                   kind_ == PlotKind::Values ? "The modules gave no values." : "Nothing to plot.");
    }
}

// A dropped image has no size and so is redrawn. Comparing the window's start is enough, since a
// change of span goes through chosen(), which drops the image.
void PlotView::paintEvent(QPaintEvent*) {
    if (drawn_.size() != size() || drawnFrom_ != from()) drawSeries();
    QPainter p(this);
    p.drawImage(0, 0, drawn_);
    p.setPen(kCursor);
    const int x = xOf(cursor_);
    p.drawLine(x, kHeader - 4, x, height() - 1);
}

// Lays the choosers out in a row from the plot's left edge, each at its preferred size and centred
// in the header strip.
void PlotView::placeChoosers() {
    int x = kMarginLeft;
    for (QComboBox* c : {kinds_, robots_, spans_}) {
        const QSize hint = c->sizeHint();
        c->setGeometry(x, (kHeader - 4 - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + 6;
    }
}

// The image no longer fits the new size and is drawn again at the next paint.
void PlotView::resizeEvent(QResizeEvent*) {
    drawn_ = QImage();
    placeChoosers();
}

QString PlotView::tipAt(int x) const {
    // Only the horizontal place counts, so the plot's own middle row is passed to the test.
    if (!plotRect().contains(x, plotRect().center().y())) return {};
    const int64_t tick = tickAt(x);
    QString tip = QString::fromStdString(matchTimeText(tick)) + " s";
    for (const PlotSeries& s : series_) {
        // The point nearest the tick (a module's values come a cycle apart).
        const auto after = std::lower_bound(s.points.begin(), s.points.end(), tick,
                                            [](const PlotPoint& q, int64_t t) { return q.tick < t; });
        // With points at 1000 and 1400, tick 1100 takes the first, 100 away against 300. At equal
        // distance the later point is taken.
        auto nearest = after;
        if (after == s.points.end() ||
            (after != s.points.begin() && tick - (after - 1)->tick < after->tick - tick))
            nearest = after - 1;
        if (nearest == s.points.end()) continue;
        // Possession is told by its sign: positive for team 1, negative for team 2, zero for a
        // loose ball.
        const QString value = kind_ == PlotKind::Possession ? QString(nearest->value > 0   ? "team 1"
                                                                      : nearest->value < 0 ? "team 2"
                                                                                           : "loose")
                                                            : QString::number(nearest->value, 'f', 1);
        tip += "  " + QString::fromStdString(s.label) + ": " + value;
    }
    return tip;
}

bool PlotView::event(QEvent* event) {
    // Plain text: a module names its values.
    return showPlainTip(this, event, [this](int x) { return tipAt(x); }) || QWidget::event(event);
}

void PlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (seek_) seek_(tickAt(event->position().toPoint().x()));
}

// The held buttons are tested here, because a move event names no single button as its cause.
void PlotView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    if (seek_) seek_(tickAt(event->position().toPoint().x()));
}

}  // namespace tarvo

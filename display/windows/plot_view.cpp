#include "display/windows/plot_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {
constexpr int kMarginLeft = 40;  // the scale's figures
constexpr int kMarginRight = 8;
constexpr int kHeader = 28;  // the chooser, and the series' labels beside it
constexpr int kMarginBottom = 6;
constexpr QColor kBackground{34, 34, 34};
constexpr QColor kZeroLine{85, 85, 85};
constexpr QColor kCursor{255, 255, 255};
constexpr QColor kTeam1{255, 128, 0};  // as the legend's swatches and the possession strip
constexpr QColor kTeam2{0, 128, 255};
constexpr QColor kNeutral{221, 221, 221};
}  // namespace

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    setObjectName("PlotView");
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    chooser_ = new QComboBox(this);
    chooser_->setFocusPolicy(Qt::NoFocus);
    for (PlotKind k : kPlotKinds) chooser_->addItem(plotKindCaption(k));
    chooser_->setCurrentIndex(static_cast<int>(kind_));
    connect(chooser_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setKind(static_cast<PlotKind>(index)); });
}

void PlotView::setData(PlotData data) {
    data_ = std::move(data);
    series_ = plotSeries(kind_, data_);
    range_ = plotRange(series_);
    drawn_ = QImage();
    update();
}

void PlotView::setKind(PlotKind kind) {
    if (chooser_->currentIndex() != static_cast<int>(kind)) {
        chooser_->setCurrentIndex(static_cast<int>(kind));  // comes back here
        return;
    }
    kind_ = kind;
    series_ = plotSeries(kind_, data_);
    range_ = plotRange(series_);
    drawn_ = QImage();
    update();
}

void PlotView::showAt(int64_t tick) {
    if (tick == cursor_) return;
    const int was = xOf(cursor_);
    cursor_ = tick;
    const int now = xOf(cursor_);
    if (now == was) return;
    update(QRect(was - 1, 0, 3, height()));
    update(QRect(now - 1, 0, 3, height()));
}

QRect PlotView::plotRect() const {
    return rect().adjusted(kMarginLeft, kHeader, -kMarginRight, -kMarginBottom);
}

int PlotView::xOf(int64_t tick) const {
    const QRect r = plotRect();
    if (data_.lastTick <= 0 || r.width() <= 1) return r.left();
    const double share = static_cast<double>(std::clamp<int64_t>(tick, 0, data_.lastTick)) /
                         static_cast<double>(data_.lastTick);
    return r.left() + static_cast<int>(std::lround(share * (r.width() - 1)));
}

int PlotView::yOf(double value) const {
    const QRect r = plotRect();
    const double share = (value - range_.low) / (range_.high - range_.low);
    return r.bottom() - static_cast<int>(std::lround(share * (r.height() - 1)));
}

int64_t PlotView::tickAt(int x) const {
    const QRect r = plotRect();
    if (data_.lastTick <= 0 || r.width() <= 1) return 0;
    const double share = std::clamp(static_cast<double>(x - r.left()) / (r.width() - 1), 0.0, 1.0);
    return std::llround(share * static_cast<double>(data_.lastTick));
}

QColor PlotView::colourOf(const PlotSeries& series) {
    if (series.team == 1) return kTeam1;
    if (series.team == 2) return kTeam2;
    return kNeutral;
}

void PlotView::drawSeries() {
    drawn_ = QImage(size(), QImage::Format_RGB32);
    drawn_.fill(kBackground);
    QPainter p(&drawn_);
    const QRect r = plotRect();
    p.setPen(kZeroLine);
    p.drawLine(r.left(), yOf(0), r.right(), yOf(0));
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(r);
    for (const PlotSeries& s : series_) {
        // A robot's number by its line: solid, dashed, dotted.
        const Qt::PenStyle styles[] = {Qt::SolidLine, Qt::SolidLine, Qt::DashLine, Qt::DotLine};
        QPen pen(colourOf(s), 1.5, styles[std::clamp(s.robot, 0, 3)]);
        p.setPen(pen);
        // A match has far more points than the plot has columns: each
        // column's lowest and highest, in the order they came.
        QPainterPath path;
        int column = INT32_MIN;
        double low = 0, high = 0;
        auto flush = [&] {
            if (column == INT32_MIN) return;
            const QPointF top(column, yOf(high)), bottom(column, yOf(low));
            if (path.elementCount() == 0)
                path.moveTo(top);
            else
                path.lineTo(top);
            if (low != high) path.lineTo(bottom);
        };
        for (const PlotPoint& point : s.points) {
            const int x = xOf(point.tick);
            if (x != column) {
                flush();
                column = x;
                low = high = point.value;
            } else {
                low = std::min(low, point.value);
                high = std::max(high, point.value);
            }
        }
        flush();
        p.drawPath(path);
    }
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
    int x = chooser_->geometry().right() + 12;
    for (const PlotSeries& s : series_) {
        const QString label = QString::fromStdString(s.label);
        p.setPen(colourOf(s));
        p.drawText(QPoint(x, kHeader - 10), label);
        x += p.fontMetrics().horizontalAdvance(label) + 10;
    }
    if (series_.empty()) {
        p.setPen(QColor(170, 170, 170));
        p.drawText(r, Qt::AlignCenter,
                   kind_ == PlotKind::Values ? "The modules gave no values." : "Nothing to plot.");
    }
}

void PlotView::paintEvent(QPaintEvent*) {
    if (drawn_.size() != size()) drawSeries();
    QPainter p(this);
    p.drawImage(0, 0, drawn_);
    p.setPen(kCursor);
    const int x = xOf(cursor_);
    p.drawLine(x, kHeader - 4, x, height() - 1);
}

void PlotView::resizeEvent(QResizeEvent*) {
    drawn_ = QImage();
    const QSize hint = chooser_->sizeHint();
    chooser_->setGeometry(kMarginLeft, (kHeader - 4 - hint.height()) / 2, hint.width(), hint.height());
}

void PlotView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    if (seek_) seek_(tickAt(event->position().toPoint().x()));
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    if (seek_) seek_(tickAt(event->position().toPoint().x()));
}

}  // namespace tarvo

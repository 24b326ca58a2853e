#include "display/drawing/field_view.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "display/drawing/robot_outline.h"

namespace tarvo {

namespace {
// The order in which robots are drawn: team 1, then team 2 from robot 3 down.
constexpr int kRobotDrawOrder[] = {1, 2, 3, -3, -2, -1};

constexpr QSize kLogicalExtent{1700, 1100};   // field units shown across the client area
constexpr QPoint kLogicalOrigin{-200, -100};  // field point at the client's top-left corner
}  // namespace

FieldView::FieldView() { canvas_.setTarget(nullptr); }

void FieldView::resizeImage(QSize clientSize) {
    drawn_ = false;
    if (clientSize.width() > 0 && clientSize.height() > 0)
        image_ = QImage(clientSize, QImage::Format_RGB32);
    else
        image_ = QImage();
    canvas_.setTarget(&image_);
}

void FieldView::setFieldMapping() {
    canvas_.setIsotropicMapping(kLogicalExtent, image_.size(), kLogicalOrigin);
}

namespace {
// The corners of the rectangle the ball is inscribed in, in integer arithmetic.
QPoint ballTopLeft(const Body& ball, int16_t x, int16_t y) { return {x - ball.size, y - ball.size}; }
QPoint ballBottomRight(const Body& ball, int16_t x, int16_t y) { return {x + ball.size, y + ball.size}; }
}  // namespace

void FieldView::drawField(const World& world, QSize outerSize) {
    XorCanvas& c = canvas_;
    c.setDeviceMapping();  // every repaint starts on a fresh device context
    c.setRasterOp(RasterOp::Copy);

    // The background, with whatever pen the canvas holds: only the top and
    // left edges of its outline fall inside the client area.
    c.setBrush(kFieldGreen);
    c.rectangle(0, 0, outerSize.width(), outerSize.height());

    setFieldMapping();
    c.setPen(kLineWhite, 6);
    c.rectangle(0, 0, 1300, 900);
    c.line({650, 0}, {650, 900});
    const QPoint leftArea[] = {{0, 200}, {150, 200}, {150, 700}, {0, 700}};
    const QPoint rightArea[] = {{1300, 200}, {1150, 200}, {1150, 700}, {1300, 700}};
    c.polyline(leftArea);
    c.polyline(rightArea);

    c.setPen(kLineWhite, 5);
    c.line({0, 70}, {70, 0});
    c.line({1300, 70}, {1230, 0});
    c.line({0, 830}, {70, 900});
    c.line({1300, 830}, {1230, 900});

    c.setPen(kLineWhite, 3);
    for (int x = 150; x <= 1150; x += 100) c.line({x, 0}, {x, 900});
    for (int y = 100; y <= 800; y += 100) c.line({0, y}, {1300, y});
    c.rectangle(-100, 300, 0, 600);
    c.rectangle(1400, 300, 1300, 600);

    // The pictures and the legend, beneath the bodies.
    if (!image_.isNull()) {
        QPainter painter(&image_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);  // as a stretched picture control shows it
        for (const FieldPicture& picture : pictures_) painter.drawImage(picture.frame, picture.bitmap);
        painter.end();
        startStrip(legendStrip_, legendRect());
        legendStrip_.shown = legendOver(legendStrip_.background, legend_);
        startStrip(noticeStrip_, noticeRect());
        noticeStrip_.shown = noticeOver(noticeStrip_.background, notice_);
        for (const MarginStrip* strip : {&legendStrip_, &noticeStrip_}) {
            if (!strip->rect.isValid()) continue;
            QPainter copy(&image_);
            copy.setCompositionMode(QPainter::CompositionMode_Source);
            copy.drawImage(strip->rect.topLeft(), strip->shown);
        }
        drawn_ = true;
    }

    // Every body where the screen is said to show it.
    c.setRasterOp(RasterOp::Xor);
    for (int i : kRobotDrawOrder) {
        const Body& body = world.bodies[i];
        const DrawnPlace& at = lastDrawn_[i];
        c.setBrush(body.color);
        c.polygon(robotOutline(at.x, at.y, at.heading, body.size));
    }
    const Body& ball = world.bodies[kBall];
    const DrawnPlace& ballAt = lastDrawn_[kBall];
    c.setBrush(ball.color);
    c.ellipse(ballTopLeft(ball, ballAt.x, ballAt.y), ballBottomRight(ball, ballAt.x, ballAt.y));
    c.setRasterOp(RasterOp::Copy);
    c.changes().markAll();
}

bool FieldView::showsBodies() const {
    for (int i = kFirstBody; i <= kLastBody; ++i)
        if (!(lastDrawn_[i] == DrawnPlace{})) return true;
    return false;
}

void FieldView::redrawMovedBodies(const World& world) {
    XorCanvas& c = canvas_;
    setFieldMapping();
    c.setRasterOp(RasterOp::Xor);
    for (int i : kRobotDrawOrder) {
        const Body& body = world.bodies[i];
        DrawnPlace& at = lastDrawn_[i];
        // A turn alone is not redrawn, unless the heading overlay asks.
        if (at.x == body.x && at.y == body.y && (!redrawTurns_ || at.heading == body.heading)) continue;
        c.setBrush(body.color);
        // The new place, then off the old one.
        c.polygonPair(robotOutline(body.x, body.y, body.heading, body.size),
                      robotOutline(at.x, at.y, at.heading, body.size));
        const bool moved = at.x != body.x || at.y != body.y;
        at = {body.x, body.y, body.heading};
        if (moved && bodyShown_) bodyShown_(i, {body.x, body.y});
    }
    const Body& ball = world.bodies[kBall];
    DrawnPlace& at = lastDrawn_[kBall];
    if (at.x != ball.x || at.y != ball.y) {
        c.setBrush(ball.color);
        c.ellipsePair(ballTopLeft(ball, ball.x, ball.y), ballBottomRight(ball, ball.x, ball.y),
                      ballTopLeft(ball, at.x, at.y), ballBottomRight(ball, at.x, at.y));
        at.x = ball.x;  // the ball's heading is never recorded
        at.y = ball.y;
        if (bodyShown_) bodyShown_(kBall, {ball.x, ball.y});
    }
    c.setRasterOp(RasterOp::Copy);
}

}  // namespace tarvo

namespace tarvo {

QRect FieldView::legendRect() {
    if (image_.isNull()) return {};
    setFieldMapping();
    // Below the background's outline along the top edge (3 pixels at most)
    // and above the field's boundary line (half of 6 units reaches out).
    const QPoint topLeft = canvas_.toDevice({-200, -100});
    const QPoint bottomRight = canvas_.toDevice({1500, -4});
    QRect r(QPoint(topLeft.x(), std::max(topLeft.y(), 3)),
            QPoint(bottomRight.x() - 1, bottomRight.y() - canvas_.devicePenWidth(6) / 2 - 1));
    return r & image_.rect();
}

QRect FieldView::noticeRect() {
    if (image_.isNull()) return {};
    setFieldMapping();
    // Below the field's boundary line, down to the margin's end.
    const QPoint topLeft = canvas_.toDevice({-200, 904});
    const QPoint bottomRight = canvas_.toDevice({1500, 1000});
    QRect r(QPoint(topLeft.x(), topLeft.y() + canvas_.devicePenWidth(6) / 2 + 1),
            QPoint(bottomRight.x() - 1, bottomRight.y() - 1));
    return r & image_.rect();
}

double FieldView::scale() {
    setFieldMapping();
    return static_cast<double>(canvas_.toDevice({1000, 0}).x() - canvas_.toDevice({0, 0}).x()) / 1000.0;
}

void FieldView::startStrip(MarginStrip& strip, QRect rect) {
    strip.rect = rect;
    strip.background = rect.isValid() ? image_.copy(rect) : QImage();
    strip.shown = QImage();
}

void FieldView::swapStrip(MarginStrip& strip, const QImage& next) {
    // The image there is the old content exclusive-or the bodies over it;
    // swapping the content beneath them is one more exclusive-or per pixel.
    const int w = strip.shown.width();
    for (int row = 0; row < strip.shown.height(); ++row) {
        auto* target =
            reinterpret_cast<uint32_t*>(image_.scanLine(strip.rect.top() + row)) + strip.rect.left();
        const auto* was = reinterpret_cast<const uint32_t*>(strip.shown.constScanLine(row));
        const auto* now = reinterpret_cast<const uint32_t*>(next.constScanLine(row));
        for (int col = 0; col < w; ++col) target[col] ^= was[col] ^ now[col];
    }
    strip.shown = next;
    canvas_.changes().mark(strip.rect.left(), strip.rect.top(), strip.rect.right(), strip.rect.bottom());
}

namespace {
// The legend's layout in field units, in the margin above the field.
constexpr int kLegendTop = -92;
constexpr int kLegendLine = 40;  // from one baseline to the next
constexpr int kLegendFont = 30;  // text height
constexpr int kLegendClockFont = 40;
constexpr int kTallyFont = 76;  // a team's goals, over both lines
constexpr int kTallyGap = 165;  // from the halfway line to a tally's inner edge
constexpr int kSwatch = 26;     // side of a team's colour square
constexpr int kLegendTeam2Left = 100;
constexpr int kNoticeFont = 44;
constexpr int kNoticeBaseline = 968;

QRgb onScreen(ColorRef color) {
    // A body shows as the exclusive-or of its colour with the grass.
    return XorCanvas::pixelOf(color) ^ (XorCanvas::pixelOf(kFieldGreen) & 0x00FFFFFFu);
}

QFont textFont(int units, double scale, bool bold = false) {
    QFont f("Liberation Sans");
    f.setPixelSize(std::max(8, static_cast<int>(std::lround(units * scale))));
    f.setBold(bold);
    return f;
}

// "63.5 s": match time cut to the tenth, as the panel's clock cuts it.
QString clockText(int32_t ms) {
    const int32_t tenths = ms / 100;
    return QString::number(tenths / 10) + "." + QString::number(tenths % 10) + " s";
}
}  // namespace

QImage FieldView::legendOver(const QImage& background, const FieldLegend& legend) {
    QImage out = background;
    if (out.isNull()) return out;
    const double s = scale();
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(-legendStrip_.rect.topLeft());
    auto px = [&](int logicalX, int logicalY) { return canvas_.toDevice({logicalX, logicalY}); };
    const int swatch = std::max(6, static_cast<int>(std::lround(kSwatch * s)));
    const int line1 = px(0, kLegendTop + kLegendLine).y();  // baselines
    const int line2 = px(0, kLegendTop + 2 * kLegendLine).y();
    p.setPen(Qt::white);

    // Team 2 over the left half: it defends the left goal. Clear of the
    // field's upper-left corner, where the panel stands at full screen.
    p.setFont(textFont(kLegendFont, s));
    const QFontMetrics m(p.font());
    const QString team2 = QString::fromStdString("team 2: " + legend.team2Name);
    const QString team1 = QString::fromStdString("team 1: " + legend.team1Name);
    const int x = px(kLegendTeam2Left, 0).x();
    p.fillRect(QRect(x, line1 - swatch, swatch, swatch), QColor::fromRgb(onScreen(kTeam2Color)));
    p.drawText(x + swatch + swatch / 2, line1, team2);
    p.drawText(x, line2, QString::fromUtf8("attacks the right goal \u2192"));

    // Team 1 over the right half, flush with the right end line.
    const int right = px(1300, 0).x();
    p.fillRect(QRect(right - swatch, line1 - swatch, swatch, swatch), QColor::fromRgb(onScreen(kTeam1Color)));
    p.drawText(right - swatch - swatch / 2 - m.horizontalAdvance(team1), line1, team1);
    const QString attacksLeft = QString::fromUtf8("\u2190 attacks the left goal");
    p.drawText(right - m.horizontalAdvance(attacksLeft), line2, attacksLeft);

    // Each team's goals on its own side of the halfway line, next to it.
    const int middle = px(650, 0).x();
    p.setFont(textFont(kTallyFont, s, true));
    const QFontMetrics tally(p.font());
    const QString goals2 = QString::number(legend.team2Goals);
    const QString goals1 = QString::number(legend.team1Goals);
    const int gap = static_cast<int>(std::lround(kTallyGap * s));
    p.drawText(middle - gap - tally.horizontalAdvance(goals2), line2, goals2);
    p.drawText(middle + gap, line2, goals1);

    // The clock over the halfway line, the speed under it.
    p.setFont(textFont(kLegendClockFont, s));
    const QString clock = clockText(legend.clockMs);
    p.drawText(middle - QFontMetrics(p.font()).horizontalAdvance(clock) / 2, line1, clock);
    p.setFont(textFont(kLegendFont - 4, s));
    QString speed = QString::fromStdString(legend.speed);
    if (!legend.detail.empty()) speed += "  " + QString::fromStdString(legend.detail);
    p.drawText(middle - QFontMetrics(p.font()).horizontalAdvance(speed) / 2, line2, speed);
    return out;
}

QImage FieldView::noticeOver(const QImage& background, const std::string& notice) {
    QImage out = background;
    if (out.isNull() || notice.empty()) return out;
    const double s = scale();
    QPainter p(&out);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(-noticeStrip_.rect.topLeft());
    p.setFont(textFont(kNoticeFont, s, true));
    p.setPen(Qt::white);
    const QString text = QString::fromStdString(notice);
    const int middle = canvas_.toDevice({650, 0}).x();
    p.drawText(middle - QFontMetrics(p.font()).horizontalAdvance(text) / 2,
               canvas_.toDevice({0, kNoticeBaseline}).y(), text);
    return out;
}

void FieldView::setLegend(const FieldLegend& legend) {
    if (legend == legend_) return;
    legend_ = legend;
    if (!drawn_ || legendStrip_.shown.isNull()) return;
    swapStrip(legendStrip_, legendOver(legendStrip_.background, legend_));
}

void FieldView::setNotice(const std::string& text) {
    if (text == notice_) return;
    notice_ = text;
    if (!drawn_ || noticeStrip_.shown.isNull()) return;
    swapStrip(noticeStrip_, noticeOver(noticeStrip_.background, notice_));
}

}  // namespace tarvo

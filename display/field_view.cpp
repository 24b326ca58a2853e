#include "display/field_view.h"

#include "display/robot_outline.h"

namespace tarvo {

namespace {
// The order in which robots are drawn: team 1, then team 2 from robot 3 down.
constexpr int kRobotDrawOrder[] = {1, 2, 3, -3, -2, -1};

constexpr QSize kLogicalExtent{1700, 1100};  // field units shown across the client area
constexpr QPoint kLogicalOrigin{-200, -100}; // field point at the client's top-left corner
}  // namespace

FieldView::FieldView() { canvas_.setTarget(nullptr); }

void FieldView::resizeImage(QSize clientSize) {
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

void FieldView::redrawMovedBodies(const World& world) {
    XorCanvas& c = canvas_;
    setFieldMapping();
    c.setRasterOp(RasterOp::Xor);
    for (int i : kRobotDrawOrder) {
        const Body& body = world.bodies[i];
        DrawnPlace& at = lastDrawn_[i];
        if (at.x == body.x && at.y == body.y) continue;  // a turn alone is not redrawn
        c.setBrush(body.color);
        // The new place, then off the old one.
        c.polygonPair(robotOutline(body.x, body.y, body.heading, body.size),
                      robotOutline(at.x, at.y, at.heading, body.size));
        at = {body.x, body.y, body.heading};
    }
    const Body& ball = world.bodies[kBall];
    DrawnPlace& at = lastDrawn_[kBall];
    if (at.x != ball.x || at.y != ball.y) {
        c.setBrush(ball.color);
        c.ellipsePair(ballTopLeft(ball, ball.x, ball.y), ballBottomRight(ball, ball.x, ball.y),
                      ballTopLeft(ball, at.x, at.y), ballBottomRight(ball, at.x, at.y));
        at.x = ball.x;  // the ball's heading is never recorded
        at.y = ball.y;
    }
    c.setRasterOp(RasterOp::Copy);
}

}  // namespace tarvo

/*
 * Paints both pictures back to front with QPainter: striped grass over the whole image, then
 * lines, robots or text, and the ball last so that it lies on top. Each function builds a new
 * QImage and returns it, keeping nothing between calls. Positions are fixed pixel values chosen
 * for the sizes in the header, so a changed size needs the shapes moved as well.
 */
#include "display/drawing/banner_pictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace tarvo {

namespace {

const QColor kDarkGrass(0, 96, 0);
const QColor kLightGrass(0, 128, 0);
const QColor kTeam1Red(255, 0, 0);
const QColor kTeam2Aqua(0, 255, 255);
const QColor kBallOrange(255, 127, 0);

// Must come first, because a new QImage holds uninitialised pixels. The stripes fit exactly: 253 /
// 23 is 11 and 384 / 32 is 12.
void grassStripes(QPainter& p, int width, int height, int stripe) {
    for (int x = 0, i = 0; x < width; x += stripe, ++i)
        p.fillRect(x, 0, stripe, height, (i % 2) ? kDarkGrass : kLightGrass);
}

// Moving the origin to the centre before rotating turns the square about its own middle. Angles
// run clockwise on screen, so 10 points right and slightly down, 190 left and slightly up.
void robot(QPainter& p, QPointF centre, double half, double degrees, const QColor& colour) {
    p.save();
    p.translate(centre);
    p.rotate(degrees);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(colour);
    p.drawRect(QRectF(-half, -half, 2 * half, 2 * half));
    // A nose on the side the robot drives toward.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(half * 0.45, -half * 0.2, half * 0.4, half * 0.4));
    p.restore();
}

}  // namespace

QImage teamsBanner() {
    QImage image(kTeamsBannerWidth, kTeamsBannerHeight, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    grassStripes(p, image.width(), image.height(), 23);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(image.width() / 2, 0, image.width() / 2, image.height());
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(image.width() / 2.0, image.height() / 2.0), 26, 26);
    robot(p, {48, 46}, 22, 10, kTeam1Red);
    robot(p, {205, 46}, 22, 190, kTeam2Aqua);
    p.setPen(QPen(Qt::black, 1.5));
    p.setBrush(kBallOrange);
    p.drawEllipse(QPointF(126.5, 46), 11, 11);
    return image;
}

QImage titleBanner() {
    QImage image(kTitleBannerWidth, kTitleBannerHeight, QImage::Format_RGB888);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    grassStripes(p, image.width(), image.height(), 32);
    // The name in white with a dark edge, the two team colours underlined.
    QFont font("Liberation Sans");
    font.setPixelSize(52);
    font.setBold(true);
    QPainterPath text;
    text.addText(0, 0, font, "TARVO");
    const QRectF box = text.boundingRect();
    // Subtracting box.left() centres the visible glyphs, which need not start at x 0. The baseline
    // lands at y 50, above the bars.
    text.translate((image.width() - box.width()) / 2 - box.left(), 50 - 0);
    p.setPen(QPen(QColor(0, 40, 0), 3));
    p.setBrush(Qt::white);
    p.drawPath(text);
    p.setPen(Qt::NoPen);
    p.setBrush(kTeam1Red);
    p.drawRect(QRectF(60, 60, 132, 8));
    p.setBrush(kTeam2Aqua);
    p.drawRect(QRectF(192, 60, 132, 8));
    p.setBrush(kBallOrange);
    p.drawEllipse(QPointF(192, 64), 9, 9);
    return image;
}

}  // namespace tarvo

// The drawing layer: the isotropic mapping, and exclusive-or drawing that a
// second identical drawing undoes bit for bit.
#include <gtest/gtest.h>

#include <QImage>

#include <random>
#include <set>

#include "display/drawing/robot_outline.h"
#include "display/drawing/xor_canvas.h"

namespace tarvo {
namespace {

// Draws through XorCanvas into images in memory and compares pixels, so no window is needed.
// Mapping tests check single points and pen widths; the exclusive-or tests draw random shapes over
// this noise, where a leftover change shows up against the untouched original. Each canvas is
// given its target, then mapping, raster operation, pen and brush before it draws. Seeds are
// fixed, so a failing pose can be repeated.
QImage noiseImage(QSize size, uint32_t seed) {
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) line[x] = 0xFF000000u | (rng() & 0xFFFFFF);
    }
    return image;
}

// Shows 1700 x 1100 logical units with (-200, -100) at the client's top left corner. The smaller
// of the two axis ratios is the scale: a client of 850 x 1100 gives min(0.5, 1) = 0.5, so (0, 0)
// lands on (100, 50).
void fieldMapping(XorCanvas& canvas, QSize client) {
    canvas.setIsotropicMapping({1700, 1100}, client, {-200, -100});
}

TEST(XorCanvasMapping, OneScaleForBothAxesAnchoredTopLeft) {
    struct Case {
        QSize client;
        QPoint logical;
        QPoint device;
    };
    // In the last case the scale is 804 / 1700 = 0.473, so x = -1000 gives -800 x 0.473 = -378 and
    // y = 0 gives 100 x 0.473 = 47. Points outside the client are mapped like the others, not
    // clipped.
    const Case cases[] = {
        {{1700, 1100}, {-200, -100}, {0, 0}},
        {{1700, 1100}, {0, 0}, {200, 100}},
        {{1700, 1100}, {1300, 900}, {1500, 1000}},
        {{850, 1100}, {0, 0}, {100, 50}},            // width limits: s = 1/2
        {{850, 1100}, {1500, 1000}, {850, 550}},     // spare room below
        {{3400, 1100}, {1500, 1000}, {1700, 1100}},  // height limits: s = 1
        {{1920, 1050}, {650, 450}, {811, 525}},      // s = 1050 / 1100, rounded to nearest
        {{804, 585}, {-1000, 0}, {-378, 47}},        // off the client area on the left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.client.width() << "x" << c.client.height() << " at "
                                        << c.logical.x() << "," << c.logical.y());
        XorCanvas canvas;
        fieldMapping(canvas, c.client);
        EXPECT_EQ(canvas.toDevice(c.logical), c.device);
    }
}

TEST(XorCanvasMapping, PenWidthsScaleAndNeverVanish) {
    XorCanvas canvas;
    EXPECT_EQ(canvas.devicePenWidth(3), 3);  // no mapping: pixels
    EXPECT_EQ(canvas.devicePenWidth(0), 1);
    fieldMapping(canvas, {850, 1100});
    EXPECT_EQ(canvas.devicePenWidth(6), 3);
    EXPECT_EQ(canvas.devicePenWidth(1), 1);
    // The scale is now 1/10, so width 3 would be 0.3 pixels and is raised to the minimum of 1.
    fieldMapping(canvas, {170, 110});
    EXPECT_EQ(canvas.devicePenWidth(3), 1);
}

// Every primitive drawn twice in exclusive-or mode leaves the image as it
// was, wherever it lies (also partly outside the image), at every pen width.
TEST(XorCanvasExclusiveOr, DrawingTwiceRestoresEveryPixel) {
    const QSize size(320, 200);
    const QImage original = noiseImage(size, 7);
    std::mt19937 rng(11);
    // The standard leaves the distribution's algorithm to the library, so a pose number names the
    // same shapes only with the same standard library.
    auto coordinate = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int pose = 0; pose < 300; ++pose) {
        QImage image = original;
        XorCanvas canvas;
        canvas.setTarget(&image);
        // Even poses draw in plain pixels, where coordinates up to 1500 run far outside the image.
        // Odd poses scale by 200 / 1100, which brings x from -300..1500 to about -18..309, across
        // the left edge.
        if (pose % 2) fieldMapping(canvas, size);
        canvas.setRasterOp(RasterOp::Xor);
        canvas.setPen(static_cast<ColorRef>(rng() & 0xFFFFFF), coordinate(0, 9));
        canvas.setBrush(static_cast<ColorRef>(rng() & 0xFFFFFF));
        const auto robot = robotOutline(
            static_cast<int16_t>(coordinate(-100, 1500)), static_cast<int16_t>(coordinate(-100, 1000)),
            static_cast<int16_t>(coordinate(-720, 720)), static_cast<int16_t>(coordinate(0, 120)));
        const QPoint a(coordinate(-300, 1500), coordinate(-300, 1000));
        const QPoint b(coordinate(-300, 1500), coordinate(-300, 1000));
        const QPoint c(coordinate(-300, 1500), coordinate(-300, 1000));
        const QPoint polyline[] = {a, b, c};
        const QPoint triangle[] = {a, b, c};
        const QPoint bowTie[] = {a, b, c, QPoint(a.x(), c.y())};
        // The shapes may overlap freely within a pass: exclusive-or does not depend on order, and
        // p ^ s ^ s = p. For the same reason a pixel hit twice within one shape would go unnoticed
        // here; the outline and interior test below looks at a single drawing.
        for (int twice = 0; twice < 2; ++twice) {
            canvas.polygon(robot);
            canvas.ellipse(a, b);
            canvas.rectangle(a.x(), a.y(), c.x(), c.y());
            canvas.line(a, c);
            canvas.polyline(polyline);
            canvas.polygon(triangle);
            canvas.polygon(bowTie);  // not always convex
        }
        ASSERT_TRUE(image == original) << "pose " << pose;
    }
}

// The pair drawing of a moved body gives exactly the pixels of drawing the
// two shapes one after the other.
TEST(XorCanvasExclusiveOr, PairEqualsTwoSingleDrawings) {
    const QSize size(400, 300);
    const QImage original = noiseImage(size, 3);
    std::mt19937 rng(5);
    auto coordinate = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int pose = 0; pose < 200; ++pose) {
        const int16_t x = static_cast<int16_t>(coordinate(-100, 1400));
        const int16_t y = static_cast<int16_t>(coordinate(-100, 1000));
        const int16_t heading = static_cast<int16_t>(coordinate(0, 359));
        // The new pose is at most 12 units and 3 heading steps from the old one, so the two
        // outlines mostly overlap. Those shared pixels are where a pair drawing could differ from
        // two single ones.
        const auto now = robotOutline(static_cast<int16_t>(x + coordinate(-12, 12)),
                                      static_cast<int16_t>(y + coordinate(-12, 12)),
                                      static_cast<int16_t>(heading + coordinate(0, 3)), 37);
        const auto before = robotOutline(x, y, heading, 37);
        QImage paired = original, single = original;
        // Both images start equal and get the same canvas settings; the address tells which way of
        // drawing to use.
        for (QImage* image : {&paired, &single}) {
            XorCanvas canvas;
            canvas.setTarget(image);
            fieldMapping(canvas, size);
            canvas.setRasterOp(RasterOp::Xor);
            canvas.setPen(0xFFFFFF, 3);
            canvas.setBrush(0x0000FF);
            if (image == &paired) {
                canvas.polygonPair(now, before);
                // The second box is the first moved by (6, -4): -21 + 6 = -15 and -21 - 4 = -25.
                canvas.ellipsePair({x - 21, y - 21}, {x + 21, y + 21}, {x - 15, y - 25}, {x + 27, y + 17});
            } else {
                canvas.polygon(now);
                canvas.polygon(before);
                canvas.ellipse({x - 21, y - 21}, {x + 21, y + 21});
                canvas.ellipse({x - 15, y - 25}, {x + 27, y + 17});
            }
        }
        ASSERT_TRUE(paired == single) << "pose " << pose;
    }
}

// One exclusive-or drawing changes each pixel of the shape once: by the pen
// colour on the outline, by the brush colour inside, never by both.
TEST(XorCanvasExclusiveOr, OutlineAndInteriorNeverOverlap) {
    for (int width : {1, 2, 3, 6}) {
        SCOPED_TRACE(width);
        QImage image(200, 200, QImage::Format_RGB32);
        // On black, exclusive-or leaves the drawing colour itself, so each colour found names what
        // touched the pixel.
        image.fill(0xFF000000u);
        XorCanvas canvas;
        canvas.setTarget(&image);
        canvas.setRasterOp(RasterOp::Xor);
        canvas.setPen(0xFFFFFF, width);
        canvas.setBrush(0x0000FF);
        // The two shapes have to lie apart, since an overlap between them would mix colours and
        // look like an error within one shape.
        canvas.polygon(robotOutline(60, 60, 30, 37));
        canvas.ellipse({110, 110}, {180, 170});
        std::set<QRgb> seen;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x) seen.insert(image.pixel(x, y));
        // Exactly background, pen and brush may appear; brush 0x0000FF is red because red is the
        // low byte. A pixel hit by both would be white ^ red = 0xFF00FFFF, a fourth colour.
        // Equality also fails if the outline or the interior is missing.
        EXPECT_EQ(seen, (std::set<QRgb>{0xFF000000u, 0xFFFFFFFFu, 0xFFFF0000u}));
    }
}

TEST(XorCanvasCopy, RectangleIsOutlinedInPenAndFilledWithBrush) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(0xFF000000u);
    XorCanvas canvas;
    canvas.setTarget(&image);
    canvas.setPen(0xFFFFFF, 1);
    canvas.setBrush(0x008000);
    // After ordering, the sides lie at 10 and 30, so (10, 20) and (20, 10) are on the outline and
    // (20, 20) is inside.
    canvas.rectangle(30, 30, 10, 10);                        // corners in either order
    EXPECT_EQ(image.pixel(10, 20), 0xFFFFFFFFu);             // left side
    EXPECT_EQ(image.pixel(20, 10), 0xFFFFFFFFu);             // top side
    EXPECT_EQ(image.pixel(20, 20), 0xFF008000u);             // inside
    EXPECT_EQ(image.pixel(5, 5), 0xFF000000u);               // outside
    // The three colour bytes differ (red FF, green 7F, blue 00), so any swap of channels would
    // show.
    EXPECT_EQ(XorCanvas::pixelOf(0x00007FFF), 0xFFFF7F00u);  // $00BBGGRR to RGB
}

}  // namespace
}  // namespace tarvo

// The field view on its image: the full repaint and the exclusive-or
// animation of the bodies, checked pixel by pixel.
#include <gtest/gtest.h>

#include <QImage>

#include "display/drawing/field_view.h"

namespace tarvo {
namespace {

constexpr QRgb kGreen = 0xFF008000u;
constexpr QRgb kWhite = 0xFFFFFFFFu;

// A view of the given client size repainted from a fresh world, every body
// standing where it is drawn: out of sight, so that only the bodies a test
// moves show.
struct Field {
    World world = makeInitialWorld();
    FieldView view;
    explicit Field(QSize client = {1700, 1100}) {
        for (int i = -3; i <= 3; ++i) {
            world.bodies[i].x = view.lastDrawn()[i].x;
            world.bodies[i].y = view.lastDrawn()[i].y;
        }
        view.resizeImage(client);
        view.drawField(world, client + QSize(8, 31));
        view.drawField(world, client + QSize(8, 31));  // the pen as every later repaint has it
    }
    QPoint at(int x, int y) {
        view.setFieldMapping();
        return view.canvas().toDevice({x, y});
    }
    QRgb pixel(int x, int y) { return view.image().pixel(at(x, y)); }
    // Puts body i at (x, y) with the heading given and animates.
    void move(int i, int16_t x, int16_t y, int16_t heading = 0) {
        world.bodies[i].x = x;
        world.bodies[i].y = y;
        world.bodies[i].heading = heading;
        view.redrawMovedBodies(world);
    }
};

// Whether the colour shows anywhere but in the legend (whose swatches show
// the teams' colours as the bodies do).
bool hasColour(FieldView& view, QRgb colour) {
    const QImage& image = view.image();
    const QRect legend = view.legendRect();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour && !legend.contains(x, y)) return true;
    return false;
}

TEST(FieldViewRepaint, EveryBodyStartsDrawnOutOfSight) {
    const FieldView view;
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view.lastDrawn()[i], (DrawnPlace{-1000, 0, 0}));
    }
}

TEST(FieldViewRepaint, GreenFieldWhiteLinesNoBodiesYet) {
    Field f;
    f.world = makeInitialWorld();  // the bodies at their start places, not yet drawn
    f.view.drawField(f.world, {1708, 1131});
    struct Case {
        const char* what;
        QPoint logical;
        QRgb colour;
    };
    const Case cases[] = {
        {"grass between guide lines", {200, 150}, kGreen},
        {"margin left of the field", {-150, 450}, kGreen},
        {"inside the left goal", {-50, 450}, kGreen},
        {"halfway line", {650, 450}, kWhite},
        {"upper side line", {400, 0}, kWhite},
        {"left end line", {0, 100}, kWhite},
        {"left goal-area front", {150, 450}, kWhite},
        {"right goal-area top", {1200, 200}, kWhite},
        {"upper-left bevel", {35, 35}, kWhite},
        {"guide line at y 100", {420, 100}, kWhite},
        {"back of the right goal", {1400, 450}, kWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.pixel(c.logical.x(), c.logical.y()), c.colour);
    }
    // Bodies start far left of the client area: nothing of theirs shows.
    for (QRgb body : {0xFFFF0000u ^ 0x008000u, 0xFF00FFFFu ^ 0x008000u, 0xFFFF7F00u ^ 0x008000u})
        EXPECT_FALSE(hasColour(f.view, body));
}

// The background rectangle is outlined with whatever pen the canvas holds:
// thin black on the very first repaint, the white guide-line pen later.
TEST(FieldViewRepaint, TopAndLeftEdgesShowThePenLeftFromBefore) {
    World world = makeInitialWorld();
    FieldView view;
    view.resizeImage({850, 550});
    view.drawField(world, {858, 581});
    EXPECT_EQ(view.image().pixel(0, 300), 0xFF000000u);
    EXPECT_EQ(view.image().pixel(300, 0), 0xFF000000u);
    EXPECT_EQ(view.image().pixel(1, 300), kGreen);
    view.drawField(world, {858, 581});
    EXPECT_EQ(view.image().pixel(0, 300), kWhite);
    EXPECT_EQ(view.image().pixel(1, 300), kWhite);
    EXPECT_EQ(view.image().pixel(2, 300), kGreen);
}

TEST(FieldViewAnimation, BodiesShowTheirColourExclusiveOrTheGrass) {
    Field f;
    f.move(1, 300, 450);   // team 1, red
    f.move(-1, 500, 450);  // team 2, aqua
    f.move(0, 420, 650);   // the ball, orange
    EXPECT_EQ(f.pixel(300, 450), qRgb(255, 128, 0));
    EXPECT_EQ(f.pixel(500, 450), qRgb(0, 127, 255));
    EXPECT_EQ(f.pixel(420, 650), qRgb(255, 255, 0));
    // The outline is the inverse of the grass beneath.
    EXPECT_EQ(f.pixel(300 - 37, 450), qRgb(255, 127, 255));
    EXPECT_EQ(f.view.lastDrawn()[1], (DrawnPlace{300, 450, 0}));
    EXPECT_EQ(f.view.lastDrawn()[0].x, 420);
}

TEST(FieldViewAnimation, MovingEverythingBackOutOfSightRestoresTheField) {
    Field f;
    const QImage field = f.view.image();
    for (int i = -3; i <= 3; ++i)
        f.move(i, static_cast<int16_t>(250 + 140 * (i + 3)), 450, static_cast<int16_t>(13 * i));
    for (int step = 0; step < 20; ++step)
        for (int i = -3; i <= 3; ++i)
            f.move(i, static_cast<int16_t>(f.world.bodies[i].x + 7),
                   static_cast<int16_t>(f.world.bodies[i].y - 3), f.world.bodies[i].heading);
    EXPECT_FALSE(f.view.image() == field);
    for (int i = -3; i <= 3; ++i) f.move(i, -1000, 0, 0);
    EXPECT_TRUE(f.view.image() == field);
}

TEST(FieldViewAnimation, OverlapShowsBothAndTheOtherReappearsIntact) {
    Field f;
    f.move(1, 400, 450);
    const QImage robotAlone = f.view.image();
    f.move(0, 420, 450);  // the ball over the robot
    EXPECT_EQ(f.pixel(420, 450), 0xFF000000u | (0x008000u ^ 0xFF0000u ^ 0xFF7F00u));
    f.move(0, -1000, 0);
    EXPECT_TRUE(f.view.image() == robotAlone);
}

TEST(FieldViewAnimation, ATurnAloneIsNotRedrawn) {
    Field f;
    f.move(2, 600, 300, 0);
    const QImage before = f.view.image();
    f.move(2, 600, 300, 45);
    EXPECT_TRUE(f.view.image() == before);
    EXPECT_EQ(f.view.lastDrawn()[2].heading, 0);
}

TEST(FieldViewRepaint, DrawsBodiesWhereLastDrawnSaysNotWhereTheyAre) {
    Field f;
    f.move(3, 800, 500, 20);
    f.move(0, 700, 300);
    const QImage shown = f.view.image();
    f.world.bodies[3].x = 100;  // moved, not yet redrawn
    f.world.bodies[0].y = 800;
    f.view.drawField(f.world, {1708, 1131});
    EXPECT_TRUE(f.view.image() == shown);
}

TEST(FieldViewRepaint, MappingFollowsTheClientSize) {
    struct Case {
        QSize client;
        QPoint deviceOfBall;  // the ball at (600, 450)
    };
    const Case cases[] = {{{850, 550}, {400, 275}}, {{1920, 1050}, {764, 525}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client.width());
        Field f(c.client);
        f.move(0, 600, 450);
        EXPECT_EQ(f.at(600, 450), c.deviceOfBall);
        EXPECT_EQ(f.view.image().pixel(c.deviceOfBall), qRgb(255, 255, 0));  // orange over grass
        // The halfway line above the ball is white at this scale too.
        EXPECT_EQ(f.pixel(650, 150), kWhite);
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// A picture of one flat colour over the goal mouth on the left, as Image2
// lies at full screen.
FieldPicture greyPicture(QRect frame) {
    QImage bitmap(20, 10, QImage::Format_RGB888);
    bitmap.fill(QColor(90, 90, 90));
    return {frame, bitmap};
}

TEST(FieldViewPictures, LieBeneathTheBodiesAndKeepNoTrace) {
    Field f;
    const QRect frame(24, 504 - 100, 353, 57);
    f.view.setPictures({greyPicture(frame)});
    f.view.drawField(f.world, {1708, 1131});
    const QImage empty = f.view.image();
    EXPECT_EQ(f.view.image().pixel(frame.center()), qRgb(90, 90, 90));  // stretched over the frame
    // A keeper on its goal line, under the picture.
    f.view.setFieldMapping();
    const QPoint device = frame.center();
    const int16_t x = static_cast<int16_t>(device.x() - 200);  // 1 pixel a unit at this size
    const int16_t y = static_cast<int16_t>(device.y() - 100);
    f.move(-1, x, y);
    EXPECT_EQ(f.view.image().pixel(device), qRgb(90, 90, 90) ^ 0x00FFFF);  // aqua over the grey
    f.move(-1, static_cast<int16_t>(x + 30), y);
    f.move(-1, -1000, 0);
    EXPECT_TRUE(f.view.image() == empty);
}

TEST(FieldViewLegend, ShowsTheTeamsColoursAsTheBodiesShowAndTheSpeed) {
    Field f;
    f.view.setLegend({"ZORVIK1", "ZORVIK2", "x1", ""});
    f.view.drawField(f.world, {1708, 1131});
    const QRect legend = f.view.legendRect();
    ASSERT_TRUE(legend.isValid());
    EXPECT_LT(legend.bottom(), f.at(0, 0).y() - 3);  // above the field's boundary line
    struct Count {
        int red = 0, aqua = 0, white = 0;
    } count;
    for (int y = legend.top(); y <= legend.bottom(); ++y)
        for (int x = legend.left(); x <= legend.right(); ++x) {
            const QRgb p = f.view.image().pixel(x, y);
            count.red += p == qRgb(255, 128, 0);
            count.aqua += p == qRgb(0, 127, 255);
            count.white += p == kWhite;
        }
    EXPECT_GE(count.red, 20 * 20);  // a swatch of 26 units a side
    EXPECT_GE(count.aqua, 20 * 20);
    EXPECT_GT(count.white, 200);  // the texts
    // The team-1 swatch ends at the right end line, over team 1's half.
    EXPECT_EQ(f.view.image().pixel(f.at(1290, -65)), qRgb(255, 128, 0));
    EXPECT_EQ(f.view.image().pixel(f.at(110, -65)), qRgb(0, 127, 255));
}

TEST(FieldViewLegend, ChangesBeneathABodyAndLeavesNoTrace) {
    Field f;
    f.view.setLegend({"ZORVIK1", "ZORVIK2", "x1", ""});
    f.view.drawField(f.world, {1708, 1131});
    f.move(0, 650, -60);  // the ball over the speed, where no body should be
    f.view.setLegend({"ZORVIK1", "ZORVIK2", "paused", "speed x1"});
    f.move(0, -1000, 0);
    const QImage changedUnder = f.view.image();
    Field fresh;
    fresh.view.setLegend({"ZORVIK1", "ZORVIK2", "paused", "speed x1"});
    fresh.view.drawField(fresh.world, {1708, 1131});
    EXPECT_TRUE(changedUnder == fresh.view.image());
    EXPECT_FALSE(changedUnder == Field().view.image());
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Where two legends differ on the image, in device pixels.
QRect differingPixels(const FieldLegend& a, const FieldLegend& b) {
    Field one;
    one.view.setLegend(a);
    one.view.drawField(one.world, {1708, 1131});
    Field two;
    two.view.setLegend(b);
    two.view.drawField(two.world, {1708, 1131});
    QRect box;
    for (int y = 0; y < one.view.image().height(); ++y)
        for (int x = 0; x < one.view.image().width(); ++x)
            if (one.view.image().pixel(x, y) != two.view.image().pixel(x, y)) box |= QRect(x, y, 1, 1);
    return box;
}

TEST(FieldViewLegend, NamesEachTeamOverItsOwnHalf) {
    // Team 1 defends the right goal and is drawn over the right half; team 2
    // over the left. A longer name grows toward the middle and stays there.
    const FieldLegend base{"ZORVIK1", "ZORVIK2", "x1", ""};
    FieldLegend longTeam1 = base;
    longTeam1.team1Name = "A-MUCH-LONGER-NAME";
    FieldLegend longTeam2 = base;
    longTeam2.team2Name = "A-MUCH-LONGER-NAME";
    Field f;
    const int halfway = f.at(650, 0).x();
    const QRect team1 = differingPixels(base, longTeam1);
    const QRect team2 = differingPixels(base, longTeam2);
    ASSERT_FALSE(team1.isEmpty());
    ASSERT_FALSE(team2.isEmpty());
    EXPECT_GT(team1.left(), halfway);
    EXPECT_LE(team1.right(), f.at(1300, 0).x());
    EXPECT_LT(team2.right(), halfway);
    EXPECT_GE(team2.left(), f.at(0, 0).x());
    EXPECT_LT(team1.bottom(), f.at(0, 0).y());  // in the margin, above the field
    EXPECT_LT(team2.bottom(), f.at(0, 0).y());
}

}  // namespace
}  // namespace tarvo

// The two windows as they are created: captions, frames, places, sizes,
// fonts, the panel's controls and their tab order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>

#include "display/windows/tform1.h"
#include "display/windows/tform2.h"

namespace tarvo {
namespace {

// Builds both windows over a fresh world and team set for each test and compares what Qt reports
// about them with literal values. The members have to stay in this order: form1 takes world and
// teams, and form2 takes form1, so each is constructed after what it needs and destroyed before
// it. Nothing is shared between tests, so maximizing a window in one cannot change another. A
// QApplication has to exist first, because Qt widgets cannot be created without it.
struct Windows {
    World world;
    Teams teams;
    TForm1 form1{world, teams};
    TForm2 form2{form1};
};

TEST(MainWindow, CaptionColourStateAndStoredNormalPlace) {
    Windows w;
    EXPECT_EQ(w.form1.pos(), QPoint(-46, 340));  // the frame's corner
    EXPECT_EQ(w.form1.windowTitle(), "I Tarvolia");
    EXPECT_EQ(w.form1.palette().color(QPalette::Window), QColor(0, 128, 0));
    EXPECT_TRUE(w.form1.windowState() & Qt::WindowMaximized);
    // The window starts maximized, so its normal size can be read only after leaving that state;
    // processEvents lets a pending resize arrive before size() is checked.
    w.form1.showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.form1.size(), QSize(804, 585));
    // FormCreate ran initWorld.
    EXPECT_EQ(w.world.bodies[1].y, 900);
    EXPECT_EQ(w.world.bodies[0].color, kBallColor);
    EXPECT_FALSE(w.world.running);
}

TEST(MainWindow, PicturesStretchTheirBitmapsAtFixedOffsets) {
    Windows w;
    struct Case {
        QLabel* picture;
        QRect frame;
        QSize bitmap;
    };
    // Frames and bitmaps have different proportions: 253 x 92 pixels go into 353 x 57, so it takes
    // scaled contents to make the picture fill its label.
    const Case cases[] = {{w.form1.Image2, {24, 504, 353, 57}, {253, 92}},
                          {w.form1.Image1, {424, 504, 353, 61}, {384, 78}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture->objectName().toStdString());
        EXPECT_EQ(c.picture->geometry(), c.frame);
        EXPECT_TRUE(c.picture->hasScaledContents());
        EXPECT_EQ(c.picture->pixmap().size(), c.bitmap);
        EXPECT_TRUE(c.picture->toolTip().isEmpty());
    }
    w.form1.showMaximized();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.form1.Image1->pos(), QPoint(424, 504));  // whatever the window's size
}

TEST(Panel, DialogFrameWithoutButtonsStaysOnTopAtItsPlace) {
    Windows w;
    EXPECT_EQ(w.form2.windowTitle(), "I TARVO");
    const Qt::WindowFlags flags = w.form2.windowFlags();
    // Qt::Dialog contains the Qt::Window bit, so the masked type is compared as a whole; a bit
    // test would accept a plain window too.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags &
                 (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint));
    EXPECT_EQ(w.form2.size(), QSize(231, 75));
    EXPECT_EQ(w.form2.minimumSize(), w.form2.maximumSize());  // not resizable
    EXPECT_EQ(w.form2.pos(), QPoint(34, 83));
    EXPECT_EQ(w.form2.font().family(), "Arial");
    EXPECT_EQ(w.form2.font().pixelSize(), 11);
}

TEST(Panel, ControlsAtTheirStoredPlacesWithTheirCaptions) {
    Windows w;
    TForm2& p = w.form2;
    struct Case {
        QWidget* control;
        QRect frame;
        QString text;
        Qt::Alignment alignment;  // labels only
    };
    const Case cases[] = {
        {p.Label2, {13, 7, 62, 16}, "0", Qt::AlignRight},
        {p.Label3, {81, 7, 136, 16}, QString::fromUtf8("décimos de segundos"), Qt::AlignLeft},
        {p.Label1, {94, 21, 62, 16}, "0 x 0", Qt::AlignHCenter},
        {p.Label4, {24, 24, 65, 14}, "", Qt::AlignLeft},
        {p.Button3, {147, 22, 75, 21}, "para/cont.", {}},
        {p.Button2, {7, 47, 129, 21}, QString::fromUtf8("Iniciar Simulação"), {}},
        {p.Button1, {147, 47, 75, 21}, "Terminar", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->objectName().toStdString());
        EXPECT_EQ(c.control->geometry(), c.frame);
        EXPECT_EQ(c.control->font().family(), "Arial");
        EXPECT_EQ(c.control->font().pixelSize(), 11);
        if (auto* label = qobject_cast<QLabel*>(c.control)) {
            EXPECT_EQ(label->text(), c.text);
            // alignment() also carries vertical bits, which the mask removes before the
            // comparison.
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, c.alignment);
        } else {
            auto* button = qobject_cast<QPushButton*>(c.control);
            // Ends the test before a null button is used, should a control be neither label nor
            // push button.
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), c.text);
            EXPECT_FALSE(button->isDefault());
            EXPECT_FALSE(button->autoDefault());
        }
    }
}

TEST(Panel, TabOrderRunsTerminarThenStartThenPause) {
    Windows w;
    // The focus chain is a ring that also holds the labels and the form, so NoFocus widgets are
    // stepped over; comparing with from ends the search after one full round.
    auto next = [](QWidget* from) {
        QWidget* n = from->nextInFocusChain();
        while (n != from && n->focusPolicy() == Qt::NoFocus) n = n->nextInFocusChain();
        return n;
    };
    EXPECT_EQ(next(w.form2.Button1), w.form2.Button2);
    EXPECT_EQ(next(w.form2.Button2), w.form2.Button3);
    EXPECT_EQ(next(w.form2.Button3), w.form2.Button1);
}

}  // namespace
}  // namespace tarvo

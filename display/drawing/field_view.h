// The field seen from above, drawn into an image the size of the main
// window's client area: the full repaint (lines, goals, and every body where
// lastDrawn says it is) and the exclusive-or animation that moves on the
// image only the bodies whose position changed. The view alone knows where
// the screen shows each body; the world it draws is only read.
#pragma once

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <functional>
#include <string>
#include <vector>

#include "display/drawing/xor_canvas.h"
#include "simulation/world.h"

namespace tarvo {

constexpr ColorRef kFieldGreen = 0x008000;  // the main window's colour, clGreen
constexpr ColorRef kLineWhite = 0xFFFFFF;

// Where the field view last drew a body. x -1000 is off the visible area.
struct DrawnPlace {
    int16_t x = -1000;
    int16_t y = 0;
    int16_t heading = 0;
    bool operator==(const DrawnPlace&) const = default;
};

// A picture of the main window's layout: its frame in client pixels (a fixed
// offset, whatever the window's size) and the bitmap stretched over it.
struct FieldPicture {
    QRect frame;
    QImage bitmap;
};

// What the legend in the margin above the field says: each team over the
// half it defends (team 2 on the left) with its tally beside its name, the
// match clock and the speed over the halfway line.
struct FieldLegend {
    std::string team1Name = "ZORVIK1";
    std::string team2Name = "ZORVIK2";
    std::string speed;    // "x1", "x8", "max", "paused"
    std::string detail;   // a smaller line beside it, or empty
    int team1Goals = 0;   // goals team 1 scored: into the left goal, which it attacks
    int team2Goals = 0;   // into the right goal
    int32_t clockMs = 0;  // match time, shown in seconds to the tenth
    bool operator==(const FieldLegend&) const = default;
};

class FieldView {
public:
    FieldView();

    // A new image for this client size, left empty until drawField.
    void resizeImage(QSize clientSize);
    const QImage& image() const { return image_; }
    QSize clientSize() const { return image_.size(); }
    XorCanvas& canvas() { return canvas_; }

    // Field units onto the client area: logical -200..1500 x -100..1000 fully
    // visible at one scale, anchored at the top-left corner.
    void setFieldMapping();
    // Full repaint; outerSize is the main window's frame size in pixels.
    // The pictures and the legend are part of the field image, beneath the
    // bodies: every body shows over them and leaves no trace when it moves.
    void drawField(const World& world, QSize outerSize);

    // The pictures drawn by every later full repaint.
    void setPictures(std::vector<FieldPicture> pictures) { pictures_ = std::move(pictures); }
    // Changes the legend. On a drawn image the legend is replaced at once,
    // beneath whatever bodies lie over it.
    void setLegend(const FieldLegend& legend);
    const FieldLegend& legend() const { return legend_; }
    // Where the legend lies on the image (client pixels): the margin above
    // the field, clear of its lines.
    QRect legendRect();
    // A notice in the margin below the field ("GOAL team 2 (ZORVIK2) robot
    // 1"), or none for an empty text; replaced at once like the legend.
    void setNotice(const std::string& text);
    const std::string& notice() const { return notice_; }
    QRect noticeRect();
    // Moves on the image each body whose x or y differs from lastDrawn, and
    // brings lastDrawn up to date.
    void redrawMovedBodies(const World& world);

    // Whether a robot that only turned is redrawn too (the heading overlay
    // asks for it; the field's own rule redraws a robot only when it moves).
    void setRedrawTurns(bool on) { redrawTurns_ = on; }
    // Called with a body's index and its new place (field units) whenever it is redrawn.
    void onBodyShown(std::function<void(int, QPoint)> shown) { bodyShown_ = std::move(shown); }

    // Where each body is on the screen: every entry (-1000, 0, 0) when the
    // view is made, then written by redrawMovedBodies only.
    const BodyTable<DrawnPlace>& lastDrawn() const { return lastDrawn_; }
    // Whether any body has been drawn yet (before a live match's first
    // kick-off the field shows none).
    bool showsBodies() const;

    // The part of the image changed since the last call (tile rectangles).
    QRegion takeChangedRegion() { return canvas_.changes().take(); }

private:
    QImage image_;
    XorCanvas canvas_;  // keeps its pen from one repaint to the next
    BodyTable<DrawnPlace> lastDrawn_;
    bool redrawTurns_ = false;
    std::function<void(int, QPoint)> bodyShown_;

    // A strip of the margin whose content changes beneath the bodies: what
    // the full repaint drew there, and that with the content as shown.
    struct MarginStrip {
        QRect rect;
        QImage background;
        QImage shown;
    };

    std::vector<FieldPicture> pictures_;
    FieldLegend legend_;
    std::string notice_;
    bool drawn_ = false;  // the image holds a full repaint
    MarginStrip legendStrip_;
    MarginStrip noticeStrip_;

    void startStrip(MarginStrip& strip, QRect rect);
    // Swaps what the strip shows for `next`, under whatever bodies lie over it.
    void swapStrip(MarginStrip& strip, const QImage& next);
    QImage legendOver(const QImage& background, const FieldLegend& legend);
    QImage noticeOver(const QImage& background, const std::string& notice);
    // Pixels a field unit, at the mapping now.
    double scale();
};

}  // namespace tarvo

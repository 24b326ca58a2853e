// The field seen from above, drawn into an image the size of the main
// window's client area: the full repaint (lines, goals, and every body where
// lastDrawn says it is) and the exclusive-or animation that moves on the
// image only the bodies whose position changed. The view alone knows where
// the screen shows each body; the world it draws is only read.
#pragma once

#include <QImage>
#include <QRegion>
#include <QSize>

#include "display/xor_canvas.h"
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
    void drawField(const World& world, QSize outerSize);
    // Moves on the image each body whose x or y differs from lastDrawn, and
    // brings lastDrawn up to date.
    void redrawMovedBodies(const World& world);

    // Where each body is on the screen: every entry (-1000, 0, 0) when the
    // view is made, then written by redrawMovedBodies only.
    const BodyTable<DrawnPlace>& lastDrawn() const { return lastDrawn_; }

    // The part of the image changed since the last call (tile rectangles).
    QRegion takeChangedRegion() { return canvas_.changes().take(); }

private:
    QImage image_;
    XorCanvas canvas_;  // keeps its pen from one repaint to the next
    BodyTable<DrawnPlace> lastDrawn_;
};

}  // namespace tarvo

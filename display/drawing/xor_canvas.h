// The field view's drawing surface: a small 2-D canvas over a QImage with the
// state and primitives the field drawing needs and nothing more.
// QPainter's own exclusive-or composition does not serve: a pixel must change
// exactly once per shape, and its pen and brush overlap at the outline. Logical
// coordinates go through a mapping (identity, or isotropic from a logical
// window onto a device viewport); a pen (colour, width in logical units) and
// a solid brush; and a raster operation, plain copy or exclusive-or.
//
// Rasterisation rules, the same for drawing and erasing:
// - a logical point maps to the nearest device pixel (halves away from the
//   logical origin side rounded up); shapes are then laid out in device pixel
//   units with pixel (i, j) standing for the point (i, j);
// - a pixel belongs to a shape when that point lies in the shape's region;
// - a filled shape with an outline is split in two disjoint pixel sets: the
//   outline, the pixels within half a pen width of the boundary (mitred
//   corners for polygons), which take the pen colour, and the interior, the
//   pixels further inside, which take the brush colour. In exclusive-or mode
//   every pixel of the shape is so changed exactly once: drawing the same
//   shape twice restores the image bit for bit, and the outline shows the
//   inverse of what lies beneath a white pen;
// - a polyline is the union of its segments, each a band one pen width wide
//   that reaches half a pen width past both ends; each pixel of the union is
//   changed once even where segments overlap.
// Nothing is antialiased; drawing outside the image is clipped.
#pragma once

#include <QImage>
#include <QPoint>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "display/drawing/dirty_tiles.h"

namespace tarvo {

// A colour as the core keeps it: $00BBGGRR, red in the lowest byte.
using ColorRef = uint32_t;

enum class RasterOp { Copy, Xor };

class XorCanvas {
public:
    XorCanvas() = default;

    // The image drawn on (Format_RGB32), or nullptr to draw nowhere. Resets the
    // change marks to the image's size.
    void setTarget(QImage* image);
    QImage* target() const { return image_; }

    // Logical units are device pixels (a fresh device context).
    void setDeviceMapping();
    // Isotropic mapping: the logical window extent is shown in the viewport
    // extent at one scale for both axes, the smaller of the two ratios; the
    // logical point origin lands on device (0, 0).
    void setIsotropicMapping(QSize windowExtent, QSize viewportExtent, QPoint logicalOrigin);
    // The device pixel a logical point maps to.
    QPoint toDevice(QPoint logical) const { return {mapX(logical.x()), mapY(logical.y())}; }
    // Device pixels for a pen of the given logical width (at least 1).
    int devicePenWidth(int logicalWidth) const;

    void setRasterOp(RasterOp op) { op_ = op; }
    RasterOp rasterOp() const { return op_; }
    // Pen colour and width in logical units (0 counts as 1 device pixel).
    void setPen(ColorRef color, int width);
    ColorRef penColor() const { return penColor_; }
    int penWidth() const { return penWidth_; }
    // Solid brush colour for interiors.
    void setBrush(ColorRef color) { brushColor_ = color; }
    ColorRef brushColor() const { return brushColor_; }

    // Rectangle between two corners (either order), outlined and filled.
    void rectangle(int x1, int y1, int x2, int y2);
    // Polyline through the points, pen only.
    void polyline(std::span<const QPoint> points);
    // One straight line, pen only.
    void line(QPoint from, QPoint to);
    // Closed polygon, outlined and filled.
    void polygon(std::span<const QPoint> points);
    // Two polygons, the first drawn before the second. In exclusive-or mode
    // this is done in one pass that writes only the pixels that change, which
    // is much cheaper when the two overlap (a body moved a little).
    void polygonPair(std::span<const QPoint> first, std::span<const QPoint> second);
    // Ellipse inscribed in the rectangle between two corners, outlined and filled.
    void ellipse(QPoint corner1, QPoint corner2);
    // Two ellipses, as polygonPair.
    void ellipsePair(QPoint firstCorner1, QPoint firstCorner2, QPoint secondCorner1, QPoint secondCorner2);

    // Where the image changed since the screen was last refreshed from it.
    DirtyTiles& changes() { return changes_; }

    // 0xFFRRGGBB, the image's pixel value for a colour.
    static uint32_t pixelOf(ColorRef color);

private:
    struct SpanWriter;  // clips, writes and records the changed box
    struct Shape;       // a convex outlined shape ready to be produced row by row

    int mapX(int x) const;
    int mapY(int y) const;
    double penRadius() const { return devicePenWidth(penWidth_) / 2.0; }
    uint32_t valueOf(ColorRef color) const;

    // What identifies a shape's rows: its kind, device corners and pen.
    struct ShapeKey {
        int32_t kind = 0;
        int32_t pen = 0;
        int32_t count = 0;
        int32_t coords[8] = {};
        bool operator==(const ShapeKey&) const = default;
    };
    // The rows of one shape inside the image, four boundaries per row.
    struct RowTable {
        bool valid = false;
        uint64_t used = 0;
        ShapeKey key;
        int first = 0;
        int count = 0;
        int minX = 0;  // pixels reached, before clipping to the image's width
        int maxX = -1;
        std::vector<int> bounds;
    };

    bool prepareConvex(std::span<const QPoint> points, Shape& shape) const;
    void prepareEllipse(QPoint corner1, QPoint corner2, Shape& shape) const;
    // Rows of a convex polygon (nullptr if it is not convex) or an ellipse.
    // A moved body is erased from the very rows it was drawn with, so the
    // last few shapes' rows are kept.
    const RowTable* convexRows(std::span<const QPoint> points);
    const RowTable& ellipseRows(QPoint corner1, QPoint corner2);
    RowTable* cachedRows(const ShapeKey& key);
    RowTable& newRows(const ShapeKey& key, const Shape& shape);
    void drawRows(const RowTable& first, const RowTable* second);
    void polygonOutlineAndFill(std::span<const QPoint> points);
    void generalShape(std::span<const QPoint> device, bool closed, bool filled);

    QImage* image_ = nullptr;
    DirtyTiles changes_;

    bool isotropic_ = false;
    int64_t scaleNum_ = 1;  // device pixels per logical unit = scaleNum_ / scaleDen_
    int64_t scaleDen_ = 1;
    int originX_ = 0;
    int originY_ = 0;

    std::array<RowTable, 16> rowCache_;
    uint64_t useClock_ = 0;

    RasterOp op_ = RasterOp::Copy;
    ColorRef penColor_ = 0x000000;  // a fresh canvas holds a thin black pen
    int penWidth_ = 1;
    ColorRef brushColor_ = 0xFFFFFF;
};

}  // namespace tarvo

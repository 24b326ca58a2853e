#include "display/drawing/xor_canvas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace tarvo {

namespace {

// Floor of a / b for b > 0.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Four pixels at a time; SSE2 and NEON both have 128-bit integer vectors.
using Pixels4 = uint32_t __attribute__((vector_size(16)));

inline void xorPixels(uint32_t* p, int n, uint32_t value) {
    const Pixels4 v = {value, value, value, value};
    for (; n >= 8; n -= 8, p += 8) {
        Pixels4 a, b;
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + 4, sizeof b);
        a ^= v;
        b ^= v;
        std::memcpy(p, &a, sizeof a);
        std::memcpy(p + 4, &b, sizeof b);
    }
    if (n >= 4) {
        // Four more at once (short spans are the common case when a body
        // has moved a little), then the rest one by one.
        Pixels4 a;
        std::memcpy(&a, p, sizeof a);
        a ^= v;
        std::memcpy(p, &a, sizeof a);
        p += 4;
        n -= 4;
    }
    for (; n > 0; --n, ++p) *p ^= value;
}

inline void fillPixels(uint32_t* p, int n, uint32_t value) {
    const Pixels4 v = {value, value, value, value};
    for (; n >= 4; n -= 4, p += 4) std::memcpy(p, &v, sizeof v);
    for (; n > 0; --n, ++p) *p = value;
}

// Ceiling of a value well inside the int range.
inline int ceilToInt(double v) {
    const int t = static_cast<int>(v);
    return t + (v > t ? 1 : 0);
}
// The pixels x with lo <= x < hi.
inline int firstPixel(double lo) { return ceilToInt(lo); }
inline int lastPixel(double hi) { return ceilToInt(hi) - 1; }

struct Interval {
    int lo;
    int hi;  // inclusive
};

// A convex region of device space, the intersection of half-planes
// a x + b y + c >= 0, kept as the bounds each puts on one row: x >= k y + m
// (lower), x < k y + m (upper), or, for a = 0, a limit on the rows. Lower
// bounds and row minima are closed, the others open, so that shapes sharing
// an edge share no pixel along it and a band of integer width w covers
// exactly w pixels across.
struct ConvexRegion {
    static constexpr int kMaxEdges = 16;
    struct Bound {
        double k;
        double m;
    };
    std::array<Bound, kMaxEdges> lower;
    std::array<Bound, kMaxEdges> upper;
    int lowers = 0;
    int uppers = 0;
    double rowMin = -INFINITY;  // rows y >= rowMin
    double rowMax = INFINITY;   // rows y < rowMax

    void add(double a, double b, double c) {
        if (a > 0)
            lower[lowers++] = {-b / a, -c / a};
        else if (a < 0)
            upper[uppers++] = {-b / a, -c / a};
        else if (b > 0)
            rowMin = std::max(rowMin, -c / b);
        else if (b < 0)
            rowMax = std::min(rowMax, -c / b);
        else if (c < 0)
            rowMax = -INFINITY;  // an empty half-plane
    }

    // The pixels first..last of row y inside the region, kept within
    // -1..width; false when there are none.
    bool row(int y, int width, int& first, int& last) const {
        const double fy = y;
        if (fy < rowMin || fy >= rowMax) return false;
        double lo = -1.0, hi = width + 1.0;
        for (int i = 0; i < lowers; ++i) lo = std::max(lo, lower[i].k * fy + lower[i].m);
        for (int i = 0; i < uppers; ++i) hi = std::min(hi, upper[i].k * fy + upper[i].m);
        first = ceilToInt(lo);
        last = ceilToInt(hi) - 1;
        return first <= last;
    }

    // Up to four bounds of each kind, padded with ones that cut nothing, for
    // the unrolled row loop of the common shapes.
    bool small() const { return lowers <= 4 && uppers <= 4; }
    void padded(int width, std::array<Bound, 4>& lo, std::array<Bound, 4>& hi) const {
        for (int i = 0; i < 4; ++i) {
            lo[i] = i < lowers ? lower[i] : Bound{0, -1.0};
            hi[i] = i < uppers ? upper[i] : Bound{0, width + 1.0};
        }
    }
};

// Where the value written along a row changes: from x on, the running
// value is exclusive-or'ed with toggle. A shape's row is at most four of
// them: outline, interior, outline, end.
struct RowEvent {
    int x;
    uint32_t toggle;
};

}  // namespace

// Writes spans into the image (rows already inside it) and keeps the box of
// what it touched for the change marks.
struct XorCanvas::SpanWriter {
    uchar* bits;
    qsizetype stride;
    int width;
    bool xorMode;
    int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;

    SpanWriter(QImage& image, RasterOp op)
        : bits(image.bits()),
          stride(image.bytesPerLine()),
          width(image.width()),
          xorMode(op == RasterOp::Xor) {}

    void span(int y, int x0, int x1, uint32_t value) {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width - 1);
        if (x0 > x1) return;
        uint32_t* p = reinterpret_cast<uint32_t*>(bits + y * stride) + x0;
        if (xorMode)
            xorPixels(p, x1 - x0 + 1, value);
        else
            fillPixels(p, x1 - x0 + 1, value);
        minX = std::min(minX, x0);
        maxX = std::max(maxX, x1);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }

    uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(bits + y * stride); }

    void markChanges(DirtyTiles& changes) const {
        if (minX <= maxX) changes.mark(minX, minY, maxX, maxY);
    }
};

// One outlined, filled convex shape, prepared so that its rows can be laid
// out: a polygon as the outer and inner edges of its outline, or an ellipse
// as its two outline radii. Each row comes out as four ascending boundaries
// e0 <= e1 <= e2 <= e3: outline from e0, interior from e1, outline again
// from e2, nothing from e3 (an empty part has equal boundaries).
struct XorCanvas::Shape {
    enum class Kind { Convex, Ellipse } kind = Kind::Convex;
    int rowFirst = 0;  // rows that may hold pixels, before clipping
    int rowLast = -1;
    ConvexRegion outer, inner;
    double cx = 0, cy = 0;  // ellipse centre
    double ao = 0, bo = 0;  // outer edge radii
    double ai = 0, bi = 0;  // inner edge radii (no interior unless both > 0)

    // Boundaries of rows y0 .. y0 + count - 1 into out (4 per row).
    void rows(int y0, int count, int width, int* out) const {
        if (kind == Kind::Ellipse)
            ellipseRows(y0, count, width, out);
        else if (outer.small() && inner.small())
            convexRowsSmall(y0, count, width, out);
        else
            convexRowsGeneral(y0, count, width, out);
    }

private:
    static void store(int* e, int oa, int ob, int ia, int ib) {
        if (oa > ob) {
            e[0] = e[1] = e[2] = e[3] = oa;
            return;
        }
        ia = std::max(ia, oa);
        ib = std::min(ib, ob);
        if (ia > ib)
            ia = ib = ob + 1;  // no interior on this row
        else
            ++ib;
        e[0] = oa;
        e[1] = ia;
        e[2] = ib;
        e[3] = ob + 1;
    }

    void convexRowsSmall(int y0, int count, int width, int* out) const {
        std::array<ConvexRegion::Bound, 4> olo, ohi, ilo, ihi;
        outer.padded(width, olo, ohi);
        inner.padded(width, ilo, ihi);
        for (int r = 0; r < count; ++r, out += 4) {
            const double y = y0 + r;
            double lo = -1.0, hi = width + 1.0, ci = -1.0, cj = width + 1.0;
            for (int i = 0; i < 4; ++i) {
                lo = std::max(lo, olo[i].k * y + olo[i].m);
                hi = std::min(hi, ohi[i].k * y + ohi[i].m);
                ci = std::max(ci, ilo[i].k * y + ilo[i].m);
                cj = std::min(cj, ihi[i].k * y + ihi[i].m);
            }
            int oa = firstPixel(lo), ob = lastPixel(hi);
            if (y < outer.rowMin || y >= outer.rowMax) oa = ob + 1;
            int ia = firstPixel(ci), ib = lastPixel(cj);
            if (y < inner.rowMin || y >= inner.rowMax) ia = ib + 1;
            store(out, oa, ob, ia, ib);
        }
    }

    void convexRowsGeneral(int y0, int count, int width, int* out) const {
        for (int r = 0; r < count; ++r, out += 4) {
            int oa = 0, ob = -1, ia = 0, ib = -1;
            if (outer.row(y0 + r, width, oa, ob)) inner.row(y0 + r, width, ia, ib);
            store(out, oa, ob, ia, ib);
        }
    }

    void ellipseRows(int y0, int count, int width, int* out) const {
        for (int r = 0; r < count; ++r, out += 4) {
            const double dy = (y0 + r) - cy;
            int oa = 0, ob = -1, ia = 0, ib = -1;
            if (dy >= -bo && dy < bo) {
                const double to = dy / bo;
                const double ho = ao * std::sqrt(std::max(0.0, 1 - to * to));
                oa = std::max(-1, firstPixel(cx - ho));
                ob = std::min(width, lastPixel(cx + ho));
                if (ai > 0 && bi > 0 && dy >= -bi && dy < bi) {
                    const double ti = dy / bi;
                    const double hi = ai * std::sqrt(std::max(0.0, 1 - ti * ti));
                    ia = firstPixel(cx - hi);
                    ib = lastPixel(cx + hi);
                }
            }
            store(out, oa, ob, ia, ib);
        }
    }
};

void XorCanvas::setTarget(QImage* image) {
    image_ = (image && !image->isNull()) ? image : nullptr;
    changes_.reset(image_ ? image_->size() : QSize());
    for (RowTable& t : rowCache_) t.valid = false;  // rows are clipped to the image
}

void XorCanvas::setDeviceMapping() {
    isotropic_ = false;
    scaleNum_ = scaleDen_ = 1;
    originX_ = originY_ = 0;
}

void XorCanvas::setIsotropicMapping(QSize windowExtent, QSize viewportExtent, QPoint logicalOrigin) {
    isotropic_ = true;
    const int64_t ww = std::max(1, windowExtent.width());
    const int64_t wh = std::max(1, windowExtent.height());
    const int64_t vw = std::max(0, viewportExtent.width());
    const int64_t vh = std::max(0, viewportExtent.height());
    // The smaller of vw / ww and vh / wh, as an exact fraction.
    if (vw * wh <= vh * ww) {
        scaleNum_ = vw;
        scaleDen_ = ww;
    } else {
        scaleNum_ = vh;
        scaleDen_ = wh;
    }
    originX_ = logicalOrigin.x();
    originY_ = logicalOrigin.y();
}

int XorCanvas::mapX(int x) const {
    if (!isotropic_) return x;
    return static_cast<int>(floorDiv(2 * (int64_t(x) - originX_) * scaleNum_ + scaleDen_, 2 * scaleDen_));
}

int XorCanvas::mapY(int y) const {
    if (!isotropic_) return y;
    return static_cast<int>(floorDiv(2 * (int64_t(y) - originY_) * scaleNum_ + scaleDen_, 2 * scaleDen_));
}

int XorCanvas::devicePenWidth(int logicalWidth) const {
    const int64_t w = std::max(0, logicalWidth);
    const int64_t device = isotropic_ ? floorDiv(2 * w * scaleNum_ + scaleDen_, 2 * scaleDen_) : w;
    return static_cast<int>(std::max<int64_t>(1, device));
}

void XorCanvas::setPen(ColorRef color, int width) {
    penColor_ = color;
    penWidth_ = width;
}

uint32_t XorCanvas::pixelOf(ColorRef color) {
    const uint32_t r = color & 0xFF;
    const uint32_t g = (color >> 8) & 0xFF;
    const uint32_t b = (color >> 16) & 0xFF;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

uint32_t XorCanvas::valueOf(ColorRef color) const {
    // In exclusive-or mode the alpha byte must stay 0xFF.
    return op_ == RasterOp::Xor ? (pixelOf(color) & 0x00FFFFFFu) : pixelOf(color);
}

void XorCanvas::rectangle(int x1, int y1, int x2, int y2) {
    const std::array<QPoint, 4> corners = {QPoint(x1, y1), QPoint(x2, y1), QPoint(x2, y2), QPoint(x1, y2)};
    polygon(corners);
}

void XorCanvas::line(QPoint from, QPoint to) {
    const std::array<QPoint, 2> points = {from, to};
    polyline(points);
}

void XorCanvas::polyline(std::span<const QPoint> points) {
    if (!image_ || points.empty()) return;
    std::vector<QPoint> device;
    device.reserve(points.size());
    for (QPoint p : points) device.push_back(toDevice(p));
    generalShape(device, false, false);
}

void XorCanvas::polygon(std::span<const QPoint> points) {
    if (!image_ || points.empty()) return;
    if (const RowTable* rows = convexRows(points))
        drawRows(*rows, nullptr);
    else
        polygonOutlineAndFill(points);
}

void XorCanvas::polygonPair(std::span<const QPoint> first, std::span<const QPoint> second) {
    if (!image_) return;
    if (op_ == RasterOp::Xor) {
        const RowTable* a = convexRows(first);
        const RowTable* b = a ? convexRows(second) : nullptr;
        if (a && b) {
            drawRows(*a, b);
            return;
        }
    }
    polygon(first);
    polygon(second);
}

void XorCanvas::ellipse(QPoint corner1, QPoint corner2) {
    if (!image_) return;
    drawRows(ellipseRows(corner1, corner2), nullptr);
}

void XorCanvas::ellipsePair(QPoint firstCorner1, QPoint firstCorner2, QPoint secondCorner1,
                            QPoint secondCorner2) {
    if (!image_) return;
    if (op_ != RasterOp::Xor) {
        ellipse(firstCorner1, firstCorner2);
        ellipse(secondCorner1, secondCorner2);
        return;
    }
    const RowTable& a = ellipseRows(firstCorner1, firstCorner2);
    const RowTable& b = ellipseRows(secondCorner1, secondCorner2);
    drawRows(a, &b);
}

XorCanvas::RowTable* XorCanvas::cachedRows(const ShapeKey& key) {
    ++useClock_;
    RowTable* oldest = &rowCache_[0];
    for (RowTable& t : rowCache_) {
        if (t.valid && t.key == key) {
            t.used = useClock_;
            return &t;
        }
        if (t.used < oldest->used) oldest = &t;
    }
    return nullptr;
}

XorCanvas::RowTable& XorCanvas::newRows(const ShapeKey& key, const Shape& shape) {
    RowTable* slot = &rowCache_[0];
    for (RowTable& t : rowCache_)
        if (t.used < slot->used) slot = &t;
    slot->valid = true;
    slot->key = key;
    slot->used = useClock_;
    slot->first = std::max(shape.rowFirst, 0);
    const int last = std::min(shape.rowLast, image_->height() - 1);
    slot->count = std::max(0, last - slot->first + 1);
    slot->bounds.resize(static_cast<std::size_t>(4 * slot->count));
    if (slot->count > 0) shape.rows(slot->first, slot->count, image_->width(), slot->bounds.data());
    slot->minX = INT_MAX;
    slot->maxX = INT_MIN;
    for (int r = 0; r < slot->count; ++r) {
        const int* e = &slot->bounds[static_cast<std::size_t>(4 * r)];
        if (e[0] == e[3]) continue;
        slot->minX = std::min(slot->minX, e[0]);
        slot->maxX = std::max(slot->maxX, e[3] - 1);
    }
    return *slot;
}

const XorCanvas::RowTable* XorCanvas::convexRows(std::span<const QPoint> points) {
    ShapeKey key{};
    const bool cacheable = points.size() <= 4;
    if (cacheable) {
        key.kind = 1;
        key.pen = devicePenWidth(penWidth_);
        key.count = static_cast<int32_t>(points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            const QPoint d = toDevice(points[i]);
            key.coords[2 * i] = d.x();
            key.coords[2 * i + 1] = d.y();
        }
        if (RowTable* hit = cachedRows(key)) return hit;
    }
    Shape shape;
    if (!prepareConvex(points, shape)) return nullptr;
    if (!cacheable) key.kind = -1;  // a slot of its own, never matched again
    return &newRows(key, shape);
}

const XorCanvas::RowTable& XorCanvas::ellipseRows(QPoint corner1, QPoint corner2) {
    ShapeKey key{};
    key.kind = 2;
    key.pen = devicePenWidth(penWidth_);
    const QPoint p = toDevice(corner1), q = toDevice(corner2);
    key.coords[0] = p.x();
    key.coords[1] = p.y();
    key.coords[2] = q.x();
    key.coords[3] = q.y();
    if (RowTable* hit = cachedRows(key)) return *hit;
    Shape shape;
    prepareEllipse(corner1, corner2, shape);
    return newRows(key, shape);
}

void XorCanvas::polygonOutlineAndFill(std::span<const QPoint> points) {
    std::vector<QPoint> device;
    device.reserve(points.size());
    for (QPoint p : points)
        if (device.empty() || toDevice(p) != device.back()) device.push_back(toDevice(p));
    while (device.size() > 1 && device.back() == device.front()) device.pop_back();
    generalShape(device, true, true);
}

bool XorCanvas::prepareConvex(std::span<const QPoint> points, Shape& shape) const {
    // Device corners without repeats and without corners on a straight side.
    const std::size_t count = points.size();
    if (count < 3 || count > ConvexRegion::kMaxEdges) return false;
    std::array<QPoint, ConvexRegion::kMaxEdges> device;
    std::size_t n = 0;
    for (QPoint p : points) {
        const QPoint d = toDevice(p);
        if (n == 0 || d != device[n - 1]) device[n++] = d;
    }
    while (n > 1 && device[n - 1] == device[0]) --n;
    if (n < 3) return false;

    std::array<QPoint, ConvexRegion::kMaxEdges> turns;
    std::size_t m = 0;
    int sign = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const QPoint a = device[(i + n - 1) % n], b = device[i], c = device[(i + 1) % n];
        const int64_t cross =
            int64_t(b.x() - a.x()) * (c.y() - b.y()) - int64_t(b.y() - a.y()) * (c.x() - b.x());
        if (cross == 0) continue;
        const int s = cross > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        if (s != sign) return false;  // a turn the other way: not convex
        turns[m++] = b;
    }
    if (m < 3) return false;
    // Turns all one way make a convex polygon only if the boundary winds
    // once: then each coordinate of the side direction changes sign at most
    // twice around the loop (a star would change it more often).
    auto signChanges = [&](auto component) {
        int changes = 0, first = 0, last = 0;
        for (std::size_t i = 0; i < m; ++i) {
            const int v = component(turns[(i + 1) % m] - turns[i]);
            const int s = v > 0 ? 1 : (v < 0 ? -1 : 0);
            if (s == 0) continue;
            if (first == 0) first = s;
            if (last != 0 && s != last) ++changes;
            last = s;
        }
        return changes + (last != first ? 1 : 0);
    };
    if (signChanges([](QPoint e) { return e.x(); }) > 2 || signChanges([](QPoint e) { return e.y(); }) > 2)
        return false;

    const double orientation = sign > 0 ? 1.0 : -1.0;
    const double r = penRadius();
    // The outline's outer and inner edges: every side moved out, and in, by
    // half the pen width along its inward unit normal.
    shape.kind = Shape::Kind::Convex;
    std::array<std::array<double, 3>, ConvexRegion::kMaxEdges> lines;
    for (std::size_t i = 0; i < m; ++i) {
        const QPoint p = turns[i], q = turns[(i + 1) % m];
        const double ex = q.x() - p.x(), ey = q.y() - p.y();
        const double len = std::hypot(ex, ey);
        // Exact zeros for axis-parallel sides keep their bounds exact.
        const double a = ey == 0 ? 0.0 : orientation * -ey / len;
        const double b = ex == 0 ? 0.0 : orientation * ex / len;
        const double c = -(a * p.x() + b * p.y());
        shape.outer.add(a, b, c + r);
        shape.inner.add(a, b, c - r);
        lines[i] = {a, b, c + r};
    }
    // Rows reached: those of the outer edge's corners.
    double yMin = INFINITY, yMax = -INFINITY;
    for (std::size_t i = 0; i < m; ++i) {
        const auto& [a1, b1, c1] = lines[i];
        const auto& [a2, b2, c2] = lines[(i + 1) % m];
        const double y = (a2 * c1 - a1 * c2) / (a1 * b2 - a2 * b1);
        yMin = std::min(yMin, y);
        yMax = std::max(yMax, y);
    }
    const double limit = 1e8;  // far beyond any image, still an int
    shape.rowFirst = firstPixel(std::clamp(yMin, -limit, limit)) - 1;
    shape.rowLast = static_cast<int>(std::clamp(yMax, -limit, limit)) + 1;
    return true;
}

void XorCanvas::prepareEllipse(QPoint corner1, QPoint corner2, Shape& shape) const {
    const QPoint p = toDevice(corner1), q = toDevice(corner2);
    const double left = std::min(p.x(), q.x()), right = std::max(p.x(), q.x());
    const double top = std::min(p.y(), q.y()), bottom = std::max(p.y(), q.y());
    const double r = penRadius();
    shape.kind = Shape::Kind::Ellipse;
    shape.cx = (left + right) / 2;
    shape.cy = (top + bottom) / 2;
    const double a = (right - left) / 2, b = (bottom - top) / 2;
    shape.ao = a + r;
    shape.bo = b + r;
    shape.ai = a - r;
    shape.bi = b - r;
    shape.rowFirst = firstPixel(shape.cy - shape.bo);
    shape.rowLast = lastPixel(shape.cy + shape.bo);
}

void XorCanvas::drawRows(const RowTable& a, const RowTable* b) {
    const int rowFirst = b ? std::min(a.first, b->first) : a.first;
    const int rowEnd = b ? std::max(a.first + a.count, b->first + b->count) : a.first + a.count;
    const int minX = b ? std::min(a.minX, b->minX) : a.minX;
    const int maxX = b ? std::max(a.maxX, b->maxX) : a.maxX;
    if (rowFirst >= rowEnd || minX > maxX) return;

    const uint32_t pen = valueOf(penColor_);
    const uint32_t brush = valueOf(brushColor_);
    // What each boundary does to the value written from there on.
    const uint32_t toggle[4] = {pen, pen ^ brush, brush ^ pen, pen};
    const int width = image_->width();
    const bool clip = minX < 0 || maxX > width - 1;
    SpanWriter writer(*image_, op_);
    static constexpr int kEmpty[4] = {0, 0, 0, 0};
    auto rowOf = [](const RowTable& t, int y) {
        const int r = y - t.first;
        return (r >= 0 && r < t.count) ? &t.bounds[static_cast<std::size_t>(4 * r)] : kEmpty;
    };
    for (int y = rowFirst; y < rowEnd; ++y) {
        const int* ea = rowOf(a, y);
        if (!b) {
            writer.span(y, ea[0], ea[1] - 1, pen);
            writer.span(y, ea[1], ea[2] - 1, brush);
            writer.span(y, ea[2], ea[3] - 1, pen);
            continue;
        }
        const int* eb = rowOf(*b, y);
        if (ea[0] == ea[3] && eb[0] == eb[3]) continue;
        // Both rows' boundaries in one ascending order (an odd-even merge of
        // the two sorted fours), each tagged with its place; where the two
        // shapes give the same colour their values cancel and nothing is
        // written.
        int64_t k[8];
        for (int i = 0; i < 4; ++i) {
            k[i] = int64_t(ea[i]) * 8 + i;
            k[4 + i] = int64_t(eb[i]) * 8 + 4 + i;
        }
        auto order = [&k](int i, int j) {
            const int64_t lo = std::min(k[i], k[j]), hi = std::max(k[i], k[j]);
            k[i] = lo;
            k[j] = hi;
        };
        order(0, 4), order(1, 5), order(2, 6), order(3, 7);
        order(2, 4), order(3, 5);
        order(1, 2), order(3, 4), order(5, 6);
        uint32_t* line = writer.row(y);
        uint32_t value = 0;
        for (int i = 0; i < 7; ++i) {
            value ^= toggle[k[i] & 3];
            int from = static_cast<int>(k[i] >> 3), to = static_cast<int>(k[i + 1] >> 3);
            if (clip) {
                from = std::max(from, 0);
                to = std::min(to, width);
            }
            if (value != 0 && to > from) xorPixels(line + from, to - from, value);
        }
    }
    changes_.mark(std::max(minX, 0), rowFirst, std::min(maxX, width - 1), rowEnd - 1);
    if (!b) writer.markChanges(changes_);
}

void XorCanvas::generalShape(std::span<const QPoint> d, bool closed, bool filled) {
    const std::size_t n = d.size();
    const double r = penRadius();
    // The outline: one band per segment, each four half-planes.
    const std::size_t segments = closed ? (n > 1 ? n : 1) : (n > 1 ? n - 1 : 1);
    std::vector<ConvexRegion> bands;
    bands.reserve(segments);
    for (std::size_t i = 0; i < segments; ++i) {
        const QPoint p = d[i % n], q = d[(i + 1) % n];
        double ux = q.x() - p.x(), uy = q.y() - p.y();
        const double len = std::hypot(ux, uy);
        if (len == 0) {
            ux = 1;
            uy = 0;
        } else {
            ux = ux / len;
            uy = uy / len;
        }
        if (uy == 0 || ux == 0) {  // keep axis-parallel bands exact
            ux = ux > 0 ? 1 : (ux < 0 ? -1 : 0);
            uy = uy > 0 ? 1 : (uy < 0 ? -1 : 0);
        }
        const double nx = -uy, ny = ux;
        ConvexRegion& band = bands.emplace_back();
        band.add(ux, uy, -(ux * p.x() + uy * p.y()) + r);
        band.add(-ux, -uy, (ux * q.x() + uy * q.y()) + r);
        band.add(nx, ny, -(nx * p.x() + ny * p.y()) + r);
        band.add(-nx, -ny, (nx * p.x() + ny * p.y()) + r);
    }
    int yMin = INT_MAX, yMax = INT_MIN;
    for (QPoint p : d) {
        yMin = std::min(yMin, p.y());
        yMax = std::max(yMax, p.y());
    }
    const int reach = static_cast<int>(std::ceil(r)) + 1;
    const int rowFirst = std::max(0, yMin - reach);
    const int rowLast = std::min(image_->height() - 1, yMax + reach);

    const uint32_t pen = valueOf(penColor_);
    const uint32_t brush = valueOf(brushColor_);
    SpanWriter writer(*image_, op_);
    std::vector<Interval> outline, fill;
    std::vector<double> crossings;
    for (int y = rowFirst; y <= rowLast; ++y) {
        outline.clear();
        for (const ConvexRegion& band : bands) {
            int a, b;
            if (band.row(y, image_->width(), a, b)) outline.push_back({a, b});
        }
        std::sort(outline.begin(), outline.end(), [](Interval u, Interval v) { return u.lo < v.lo; });
        std::size_t merged = 0;
        for (Interval iv : outline) {
            if (merged > 0 && iv.lo <= outline[merged - 1].hi + 1)
                outline[merged - 1].hi = std::max(outline[merged - 1].hi, iv.hi);
            else
                outline[merged++] = iv;
        }
        outline.resize(merged);
        for (Interval iv : outline) writer.span(y, iv.lo, iv.hi, pen);
        if (!filled || n < 3) continue;

        // The interior by the even-odd rule, less the outline's pixels.
        crossings.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const QPoint p = d[i], q = d[(i + 1) % n];
            if (p.y() == q.y()) continue;
            const int top = std::min(p.y(), q.y()), bottom = std::max(p.y(), q.y());
            if (y < top || y >= bottom) continue;
            crossings.push_back(p.x() + double(y - p.y()) * (q.x() - p.x()) / (q.y() - p.y()));
        }
        std::sort(crossings.begin(), crossings.end());
        fill.clear();
        for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
            const int a = firstPixel(crossings[i]), b = lastPixel(crossings[i + 1]);
            if (a <= b) fill.push_back({a, b});
        }
        std::size_t k = 0;
        for (Interval iv : fill) {
            int x = iv.lo;
            while (x <= iv.hi) {
                while (k < outline.size() && outline[k].hi < x) ++k;
                if (k < outline.size() && outline[k].lo <= x) {
                    x = outline[k].hi + 1;
                    continue;
                }
                const int end = k < outline.size() ? std::min(iv.hi, outline[k].lo - 1) : iv.hi;
                writer.span(y, x, end, brush);
                x = end + 1;
            }
        }
    }
    writer.markChanges(changes_);
}

}  // namespace tarvo

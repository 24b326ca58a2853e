/*
 * Turns the match state into an overlay on the field view: robot numbers, heading marks, trails
 * and debug drawings. Shown positions are gathered into per-body trails first; an update then
 * converts everything switched on into a picture in device pixels and compares it with the picture
 * kept from last time. A difference yields the region to refresh, covering both the old and the
 * new picture, and the new one is kept. Painting works only from that kept picture, so an update
 * has to come before the paint that should show it.
 */
#include "display/drawing/field_overlays.h"

#include <QFont>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvo {

namespace {
// The ball, body 0, is left out, so it gets neither number nor heading mark. The order is also the
// stacking order: a later robot's trail or number lies over an earlier one's.
constexpr int kRobotOrder[] = {1, 2, 3, -1, -2, -3};
// The heading mark: a nose from inside the square out past its front edge
// (field units from the centre), clear of the number in the middle.
constexpr int kMarkFrom = 18;
constexpr int kMarkTo = 56;
}  // namespace

// Builds the text that identifies a layer in hiddenLayers, so the same layer name can be hidden
// for one team and shown for the other: "plan" of team 1 becomes "team 1: plan", that of the
// re-run "re-run: plan".
std::string OverlaySettings::layerKey(int team, const std::string& name) {
    if (team == kRerunLayers) return "re-run: " + name;
    return "team " + std::to_string(team) + ": " + name;
}

// The binary search needs hiddenLayers sorted in ascending string order; in an unsorted list a
// hidden layer can be missed and shown.
bool OverlaySettings::layerShown(int team, const std::string& name) const {
    return !std::binary_search(hiddenLayers.begin(), hiddenLayers.end(), layerKey(team, name));
}

// Bodies -3 to 3 map to trails 0 to 6. The oldest entries go once the trail exceeds kTrailPoints,
// and breaks count towards that limit.
void FieldOverlays::bodyShownAt(int body, QPoint at) {
    std::deque<QPoint>& trail_ = trails_[static_cast<std::size_t>(body + 3)];
    if (!trail_.empty() && trail_.back() != kBreak) {
        const QPoint step = at - trail_.back();
        // A jump on either axis puts a break before the new point, so that no line is drawn across
        // the field to where the body was set down.
        if (std::abs(step.x()) > kTrailBreak || std::abs(step.y()) > kTrailBreak) trail_.push_back(kBreak);
    }
    trail_.push_back(at);
    while (trail_.size() > kTrailPoints) trail_.pop_front();
    while (!trail_.empty() && trail_.front() == kBreak) trail_.pop_front();
}

// Returns the area the caller has to refresh, or an empty region when the picture is the same as
// before.
QRegion FieldOverlays::update(FieldView& view, const std::array<const DebugFrame*, 2>& drawings,
                              const DebugFrame* rerun) {
    // Stays empty when there is no image or nothing is switched on. It then differs from whatever
    // was painted before, so the old overlay's area is still returned and gets erased.
    Picture now;
    if (!view.image().isNull() && settings_.anyPainted()) {
        view.setFieldMapping();
        const XorCanvas& c = view.canvas();
        // Pixels per field unit, measured over 1000 units because device points are whole pixels.
        // If 1000 units span 1500 pixels, the scale is 1.5, the number 60 pixels high and the mark
        // 11 wide.
        const double scale = (c.toDevice({1000, 0}).x() - c.toDevice({0, 0}).x()) / 1000.0;
        now.labelSize = std::max(9, static_cast<int>(std::lround(40 * scale)));
        now.markWidth = std::max(2, static_cast<int>(std::lround(7 * scale)));
        for (int i : kRobotOrder) {
            const DrawnPlace& at = view.lastDrawn()[i];
            if (at.x == DrawnPlace{}.x && at.y == DrawnPlace{}.y) continue;  // not on screen yet
            const QPoint centre = c.toDevice({at.x, at.y});
            if (settings_.robotNumbers) now.labels.push_back({centre, QString::number(std::abs(i))});
            if (settings_.headings) {
                const double theta = at.heading * std::numbers::pi / 180;
                // Rounds to whole field units before mapping to pixels. At heading 0 the mark runs
                // from x + 18 to x + 56 at the robot's own y.
                auto along = [&](int reach) {
                    return c.toDevice({static_cast<int>(std::lround(at.x + reach * std::cos(theta))),
                                       static_cast<int>(std::lround(at.y + reach * std::sin(theta)))});
                };
                now.marks.push_back({along(kMarkFrom), along(kMarkTo)});
            }
        }
        now.drawnFont = std::max(9, static_cast<int>(std::lround(28 * scale)));
        // Each team's drawings, then the re-run's over them, dashed.
        const bool shownAt[3] = {settings_.team1Drawings, settings_.team2Drawings, settings_.rerunDrawings};
        const DebugFrame* frames[3] = {drawings[0], drawings[1], rerun};
        for (int t = 0; t < 3; ++t) {
            const DebugFrame* frame = frames[t];
            if (!shownAt[t] || frame == nullptr) continue;
            const int layers = t == 2 ? OverlaySettings::kRerunLayers : t + 1;
            for (const DebugShape& shape : frame->shapes) {
                // The index is checked before the name is looked up, so a shape naming a layer its
                // frame lacks is skipped.
                if (shape.layer >= frame->layers.size() ||
                    !settings_.layerShown(layers, frame->layers[shape.layer]))
                    continue;
                Drawn d{shape.kind,
                        qRgb((shape.rgb >> 16) & 0xFF, (shape.rgb >> 8) & 0xFF, shape.rgb & 0xFF),
                        c.toDevice({shape.x, shape.y}),
                        {},
                        0,
                        {},
                        false};
                if (shape.kind == DebugShapeKind::Line) d.b = c.toDevice({shape.x2, shape.y2});
                if (shape.kind == DebugShapeKind::Circle)
                    d.radius = std::max(1, static_cast<int>(std::lround(shape.radius * scale)));
                // A label index out of range leaves the text empty.
                if (shape.kind == DebugShapeKind::Label && shape.label < frame->labels.size())
                    d.text = QString::fromStdString(frame->labels[shape.label]);
                d.dashed = t == 2;
                now.drawn.push_back(std::move(d));
            }
        }
        // A trail in device pixels, one polyline per unbroken piece.
        auto pieces = [&](const std::deque<QPoint>& trail, auto keep) {
            std::vector<QPoint> piece;
            for (const QPoint& p : trail) {
                if (p == kBreak) {
                    // A lone point makes no line and is dropped. The clear() afterwards gives the
                    // moved-from vector a known empty state for the next piece.
                    if (piece.size() > 1) keep(std::move(piece));
                    piece.clear();
                    continue;
                }
                const QPoint d = c.toDevice(p);
                // Successive points that fall on the same pixel are merged, so movement below a
                // pixel doesn't alter the picture.
                if (piece.empty() || piece.back() != d) piece.push_back(d);
            }
            if (piece.size() > 1) keep(std::move(piece));
        };
        if (settings_.ballTrail)
            pieces(trailOf(0), [&](std::vector<QPoint> piece) { now.trail.push_back(std::move(piece)); });
        if (settings_.robotTrails)
            for (int i : kRobotOrder)
                pieces(trailOf(i),
                       [&](std::vector<QPoint> piece) { now.robotTrails.emplace_back(i, std::move(piece)); });
    }
    if (now == painted_) return {};
    const QRegion nowRegion = regionOf(now);
    // The old region has to be included, or what was painted there would stay on screen after it
    // moved or vanished.
    const QRegion dirty = paintedRegion_ | nowRegion;
    painted_ = std::move(now);
    paintedRegion_ = nowRegion;
    return dirty;
}

namespace {
constexpr int kDotRadius = 4;  // pixels
constexpr int kDrawnPen = 2;

// Shared by measuring and painting, so the refreshed box fits the text drawn.
QFont drawnFont(int pixels) {
    QFont font("Liberation Sans");
    font.setPixelSize(pixels);
    return font;
}
}  // namespace

// Has to cover every pixel paint() touches for the same picture; anything outside would be left
// behind when the overlay changes. Sizes here and pens there must change together.
QRegion FieldOverlays::regionOf(const Picture& picture) {
    QRegion region;
    // 4 + 2 + 1 = 7 pixels around a shape, enough for the dot's radius, its pen and the
    // antialiased edge.
    const int pad = kDotRadius + kDrawnPen + 1;
    for (const Drawn& d : picture.drawn) {
        switch (d.kind) {
            case DebugShapeKind::Dot:
                region |= QRect(d.a - QPoint(pad, pad), QSize(2 * pad, 2 * pad));
                break;
            case DebugShapeKind::Line:
                // A line may run left or up, so its corners are put in order before padding.
                region |= QRect(d.a, d.b).normalized().adjusted(-pad, -pad, pad, pad);
                break;
            case DebugShapeKind::Circle:
                region |= QRect(d.a - QPoint(d.radius + pad, d.radius + pad),
                                QSize(2 * (d.radius + pad), 2 * (d.radius + pad)));
                break;
            case DebugShapeKind::Label: {
                const QFontMetrics m(drawnFont(picture.drawnFont));
                // The label's point is the left end of its baseline, so the box starts one ascent
                // above it.
                region |= QRect(d.a.x() - pad, d.a.y() - m.ascent() - pad,
                                m.horizontalAdvance(d.text) + 2 * pad, m.height() + 2 * pad);
                break;
            }
        }
    }
    const int half = picture.labelSize;  // room for the digit and its outline
    for (const Label& l : picture.labels)
        region |= QRect(l.centre - QPoint(half, half), QSize(2 * half, 2 * half));
    const int markPad = picture.markWidth + 2;
    for (const Mark& m : picture.marks)
        region |= QRect(m.from, m.to).normalized().adjusted(-markPad, -markPad, markPad, markPad);
    // One box per segment keeps a long diagonal trail from marking the whole rectangle it spans.
    for (const auto& piece : picture.trail)
        for (std::size_t k = 1; k < piece.size(); ++k)
            region |= QRect(piece[k - 1], piece[k]).normalized().adjusted(-3, -3, 3, 3);
    for (const auto& [body, piece] : picture.robotTrails)
        for (std::size_t k = 1; k < piece.size(); ++k)
            region |= QRect(piece[k - 1], piece[k]).normalized().adjusted(-3, -3, 3, 3);
    return region;
}

void FieldOverlays::paint(QPainter& p, const QRegion& clip) const {
    if (paintedRegion_.isEmpty() || !clip.intersects(paintedRegion_)) return;
    p.save();
    p.setClipRegion(clip);
    p.setRenderHint(QPainter::Antialiasing);
    for (const Drawn& d : painted_.drawn) {
        const QColor colour = QColor::fromRgb(d.rgb);
        p.setPen(QPen(colour, kDrawnPen, d.dashed ? Qt::DashLine : Qt::SolidLine, Qt::RoundCap));
        // Undoes the fill a preceding dot set, which would otherwise fill the next circle.
        p.setBrush(Qt::NoBrush);
        switch (d.kind) {
            case DebugShapeKind::Dot:
                p.setBrush(colour);
                p.drawEllipse(d.a, kDotRadius, kDotRadius);
                break;
            case DebugShapeKind::Line:
                p.drawLine(d.a, d.b);
                break;
            case DebugShapeKind::Circle:
                p.drawEllipse(d.a, d.radius, d.radius);
                break;
            case DebugShapeKind::Label:
                p.setFont(drawnFont(painted_.drawnFont));
                p.drawText(d.a, d.text);
                break;
        }
    }
    // Each robot's trail in a light tint of its team's colour, beneath the ball's.
    for (const auto& [body, piece] : painted_.robotTrails) {
        p.setPen(QPen(body > 0 ? QColor(255, 190, 120, 190) : QColor(130, 200, 255, 190), 2, Qt::DashLine,
                      Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(piece.data(), static_cast<int>(piece.size()));
    }
    for (const auto& piece : painted_.trail) {
        p.setPen(QPen(QColor(255, 230, 80, 200), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(piece.data(), static_cast<int>(piece.size()));
    }
    for (const Mark& m : painted_.marks) {
        // The wide black line goes first and the white one, a third as wide, on top, leaving a
        // dark edge on both sides.
        p.setPen(QPen(Qt::black, painted_.markWidth, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(m.from, m.to);
        p.setPen(QPen(Qt::white, std::max(1, painted_.markWidth / 3), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(m.from, m.to);
    }
    if (!painted_.labels.empty()) {
        QFont font("Liberation Sans");
        font.setPixelSize(painted_.labelSize);
        font.setBold(true);
        for (const Label& l : painted_.labels) {
            // White digits outlined in black read on every colour a body shows.
            QPainterPath path;
            const QFontMetrics m(font);
            // Text is placed by its baseline, so half the capital height below the centre puts the
            // digit in the middle.
            const QPoint at(l.centre.x() - m.horizontalAdvance(l.text) / 2, l.centre.y() + m.capHeight() / 2);
            path.addText(at, font, l.text);
            p.setPen(QPen(Qt::black, std::max(2, painted_.labelSize / 8), Qt::SolidLine, Qt::RoundCap,
                          Qt::RoundJoin));
            p.setBrush(Qt::white);
            p.drawPath(path);
        }
    }
    p.restore();
}

}  // namespace tarvo

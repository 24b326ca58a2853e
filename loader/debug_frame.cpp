#include "loader/debug_frame.h"

#include <cmath>
#include <cstring>

namespace tarvo {

namespace {

// The length of the UTF-8 character starting at s[i] (1..4), or 0 when the
// bytes there are not one (a stray continuation byte, an overlong or cut
// sequence, a surrogate, past U+10FFFF).
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto at = [&s](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned lowest = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    unsigned code = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

// Whether the module's name `raw` is `known` byte for byte, looked at no
// further than one byte past `known` (a few bytes: inline, no library call).
inline bool sameName(const std::string& known, const char* raw) {
    const std::size_t n = known.size();
    for (std::size_t i = 0; i < n; ++i)
        if (raw[i] != known[i]) return false;
    return raw[n] == '\0';
}

// What debug_codec.h writes for an empty frame, and for each part.
constexpr std::size_t kDebugFrameBaseBytes = 1 + 8 + 3 * 2 + 1 + 1 + 1;
constexpr std::size_t kShapeBytes = 9;  // kind, layer, colour, x, y

}  // namespace

bool DebugFrame::empty() const {
    for (const std::string& t : texts)
        if (!t.empty()) return false;
    return shapes.empty() && marks.empty() && values.empty() && dropped == 0 && cut == 0;
}

void countFrame(const DebugFrame& f, DebugCounts& c) {
    ++c.frames;
    for (const std::string& t : f.texts) c.texts += t.empty() ? 0 : 1;
    c.shapes += static_cast<int64_t>(f.shapes.size());
    c.marks += static_cast<int64_t>(f.marks.size());
    c.dropped += f.dropped;
    c.cut += f.cut;
}

void addCounts(const DebugCounts& more, DebugCounts& c) {
    for (const auto count : DebugCounts::kCounts) c.*count += more.*count;
}

std::string cleanDebugText(std::string_view text, std::size_t cap, bool& wasCut) {
    std::string out;
    wasCut = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = utf8Length(text, i);
        const bool valid = n > 0;
        if (!valid) n = 1;
        if (out.size() + (valid ? n : 1) > cap) {
            wasCut = true;
            break;
        }
        if (!valid) {
            out += '?';
        } else if (n == 1 && (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F)) {
            out += ' ';
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

bool isCleanDebugText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(text, i);
        if (n == 0) return false;
        if (n == 1 && (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F)) return false;
        i += n;
    }
    return true;
}

void DebugCollector::begin(int team, int64_t tick, bool restart, bool mirrored) {
    mirrored_ = mirrored;
    // Most cycles draw nothing: only a frame that held something is cleared,
    // in place, so that a frame that stays here (a module host's, a counted
    // one) keeps its room for the next.
    if (touched_) {
        for (std::string& t : frame_.texts) t.clear();
        frame_.layers.clear();
        frame_.shapes.clear();
        frame_.labels.clear();
        frame_.marks.clear();
        frame_.values.clear();
        frame_.dropped = 0;
        frame_.cut = 0;
        rawLayers_.clear();
        rawIndex_.clear();
        touched_ = false;
    }
    adopted_ = false;
    bytes_ = kDebugFrameBaseBytes;
    frame_.team = team;
    frame_.tick = tick;
    frame_.restart = restart;
    active_ = true;
}

bool DebugCollector::end() {
    active_ = false;
    if (adopted_) return adoptedCounts_ != DebugCounts{};
    touched_ = touched_ || !frame_.empty();
    return !frame_.empty();
}

DebugCounts DebugCollector::counts() const {
    if (adopted_) return adoptedCounts_;
    DebugCounts c;
    countFrame(frame_, c);
    return c;
}

DebugFrame DebugCollector::take() {
    touched_ = true;
    return std::move(frame_);
}

std::string DebugCollector::clean(const char* text, std::size_t cap) {
    // Reads no further than one byte past the cap: enough to tell a cut.
    const std::size_t length = strnlen(text, cap + 4);
    bool wasCut = false;
    std::string out = cleanDebugText(std::string_view(text, length), cap, wasCut);
    if (wasCut) ++frame_.cut;
    return out;
}

bool DebugCollector::fits(std::size_t bytes) {
    if (bytes_ + bytes <= kDebugFrameBudgetBytes) {
        bytes_ += bytes;
        return true;
    }
    ++frame_.dropped;
    return false;
}

void DebugCollector::text(int robot, const char* text) {
    if (!active_) return;
    if (robot < 1 || robot > 3 || text == nullptr) {
        ++frame_.dropped;
        return;
    }
    std::string& kept = frame_.texts[static_cast<std::size_t>(robot - 1)];
    std::string cleaned = clean(text, kDebugTextBytes);
    bytes_ -= kept.size();
    if (!fits(cleaned.size())) {
        bytes_ += kept.size();  // the earlier text stays
        return;
    }
    kept = std::move(cleaned);
}

DebugShape* DebugCollector::shape(const char* layer, DebugShapeKind kind, uint32_t rgb) {
    if (!active_) return nullptr;
    if (layer == nullptr || *layer == '\0' || frame_.shapes.size() >= kDebugShapesPerCycle) {
        ++frame_.dropped;
        return nullptr;
    }
    // A name seen before in this frame, byte for byte as the module gave it
    // (compared up to past the cap, so a longer name is not taken for a cut one).
    std::size_t raw = 0;
    while (raw < rawLayers_.size() && !sameName(rawLayers_[raw], layer)) ++raw;
    std::size_t index = 0;
    const std::size_t extra = kind == DebugShapeKind::Line ? 4 : kind == DebugShapeKind::Circle ? 2 : 0;
    if (raw < rawLayers_.size()) {
        index = rawIndex_[raw];
        if (!fits(kShapeBytes + extra)) return nullptr;
    } else {
        const std::string name = clean(layer, kDebugLayerBytes);
        // Two raw names may clean to one (both cut at the cap): one layer.
        while (index < frame_.layers.size() && frame_.layers[index] != name) ++index;
        if (index == frame_.layers.size()) {
            if (frame_.layers.size() >= kDebugLayersPerCycle) {
                ++frame_.dropped;
                return nullptr;
            }
            if (!fits(kShapeBytes + extra + 1 + name.size())) return nullptr;
            frame_.layers.push_back(name);
        } else if (!fits(kShapeBytes + extra)) {
            return nullptr;
        }
        rawLayers_.emplace_back(layer, strnlen(layer, kDebugLayerBytes + 4));
        rawIndex_.push_back(index);
    }
    if (frame_.shapes.empty()) frame_.shapes.reserve(kDebugShapesPerCycle);
    DebugShape& s = frame_.shapes.emplace_back();
    s.kind = kind;
    s.layer = static_cast<uint8_t>(index);
    s.rgb = rgb & 0xFFFFFFu;
    return &s;
}

void DebugCollector::dot(const char* layer, uint32_t rgb, int16_t x, int16_t y) {
    if (DebugShape* s = shape(layer, DebugShapeKind::Dot, rgb)) {
        s->x = fieldX(x);
        s->y = fieldY(y);
    }
}

void DebugCollector::line(const char* layer, uint32_t rgb, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    if (DebugShape* s = shape(layer, DebugShapeKind::Line, rgb)) {
        s->x = fieldX(x1);
        s->y = fieldY(y1);
        s->x2 = fieldX(x2);
        s->y2 = fieldY(y2);
    }
}

void DebugCollector::circle(const char* layer, uint32_t rgb, int16_t x, int16_t y, int16_t radius) {
    if (DebugShape* s = shape(layer, DebugShapeKind::Circle, rgb)) {
        s->x = fieldX(x);
        s->y = fieldY(y);
        s->radius = radius < 1 ? int16_t{1} : radius;
    }
}

void DebugCollector::label(const char* layer, uint32_t rgb, int16_t x, int16_t y, const char* text) {
    if (!active_) return;
    if (text == nullptr || *text == '\0') {
        ++frame_.dropped;
        return;
    }
    std::string cleaned = clean(text, kDebugLabelBytes);
    if (!fits(1 + cleaned.size())) return;
    if (DebugShape* s = shape(layer, DebugShapeKind::Label, rgb)) {
        s->x = fieldX(x);
        s->y = fieldY(y);
        s->label = static_cast<uint16_t>(frame_.labels.size());
        frame_.labels.push_back(std::move(cleaned));
    } else {
        bytes_ -= 1 + cleaned.size();  // left out after all: its bytes are free again
    }
}

void DebugCollector::mark(const char* text) {
    if (!active_) return;
    if (text == nullptr || *text == '\0' || frame_.marks.size() >= kDebugMarksPerCycle) {
        ++frame_.dropped;
        return;
    }
    std::string cleaned = clean(text, kDebugMarkBytes);
    if (fits(1 + cleaned.size())) frame_.marks.push_back(std::move(cleaned));
}

void DebugCollector::value(const char* name, double value) {
    if (!active_) return;
    if (name == nullptr || *name == '\0' || !std::isfinite(value)) {
        ++frame_.dropped;
        return;
    }
    std::string cleaned = clean(name, kDebugValueNameBytes);
    for (DebugValue& v : frame_.values)
        if (v.name == cleaned) {
            v.value = value;
            return;
        }
    if (frame_.values.size() >= kDebugValuesPerCycle) {
        ++frame_.dropped;
        return;
    }
    // The first value brings its count byte with it (debug_codec.h).
    if (fits((frame_.values.empty() ? 1 : 0) + 1 + cleaned.size() + 8))
        frame_.values.push_back({std::move(cleaned), value});
}

void DebugCollector::adopt(DebugFrame drawn) {
    if (!active_) return;
    for (DebugShape& s : drawn.shapes) {
        s.x = fieldX(s.x);
        s.y = fieldY(s.y);
        if (s.kind == DebugShapeKind::Line) {
            s.x2 = fieldX(s.x2);
            s.y2 = fieldY(s.y2);
        }
    }
    frame_.texts = std::move(drawn.texts);
    frame_.layers = std::move(drawn.layers);
    frame_.shapes = std::move(drawn.shapes);
    frame_.labels = std::move(drawn.labels);
    frame_.marks = std::move(drawn.marks);
    frame_.values = std::move(drawn.values);
    frame_.dropped += drawn.dropped;
    frame_.cut += drawn.cut;
}

void DebugCollector::adoptCounts(const DebugCounts& drawn) {
    if (!active_) return;
    adopted_ = true;
    adoptedCounts_ = drawn;
    adoptedCounts_.frames = 0;
    if (adoptedCounts_ != DebugCounts{}) adoptedCounts_.frames = 1;
}

}  // namespace tarvo

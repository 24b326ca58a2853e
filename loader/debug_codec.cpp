#include "loader/debug_codec.h"

#include <algorithm>

namespace tarvo {

namespace {

void putU8(std::string& out, unsigned v) { out += static_cast<char>(v & 0xFF); }
void putU16(std::string& out, unsigned v) {
    putU8(out, v);
    putU8(out, v >> 8);
}
void putU32(std::string& out, uint64_t v) {
    const uint64_t capped = std::min<uint64_t>(v, UINT32_MAX);
    putU16(out, static_cast<unsigned>(capped & 0xFFFF));
    putU16(out, static_cast<unsigned>(capped >> 16));
}
void putI16(std::string& out, int16_t v) { putU16(out, static_cast<uint16_t>(v)); }
void putStr8(std::string& out, const std::string& s) {
    putU8(out, static_cast<unsigned>(s.size()));
    out += s;
}

// Reads the bytes front to back; any read past the end fails for good.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    bool u8(unsigned& v) {
        if (pos_ + 1 > bytes_.size()) return fail();
        v = static_cast<unsigned char>(bytes_[pos_++]);
        return true;
    }
    bool u16(unsigned& v) {
        unsigned lo = 0, hi = 0;
        if (!u8(lo) || !u8(hi)) return false;
        v = lo | (hi << 8);
        return true;
    }
    bool u32(int64_t& v) {
        unsigned lo = 0, hi = 0;
        if (!u16(lo) || !u16(hi)) return false;
        v = static_cast<int64_t>(lo) | (static_cast<int64_t>(hi) << 16);
        return true;
    }
    bool i16(int16_t& v) {
        unsigned u = 0;
        if (!u16(u)) return false;
        v = static_cast<int16_t>(static_cast<uint16_t>(u));
        return true;
    }
    // A text of `size` bytes that the channel would keep as it is: within
    // `cap`, not empty unless allowed, and clean.
    bool text(std::size_t size, std::size_t cap, bool mayBeEmpty, std::string& out) {
        if (size > cap || (size == 0 && !mayBeEmpty) || pos_ + size > bytes_.size()) return fail();
        const std::string_view raw = bytes_.substr(pos_, size);
        bool cut = false;
        if (cleanDebugText(raw, cap, cut) != raw) return fail();
        out.assign(raw);
        pos_ += size;
        return true;
    }
    bool str8(std::size_t cap, std::string& out) {
        unsigned n = 0;
        return u8(n) && text(n, cap, false, out);
    }
    bool atEnd() const { return ok_ && pos_ == bytes_.size(); }

private:
    bool fail() {
        ok_ = false;
        return false;
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace

std::string encodeDebugFrame(const DebugFrame& f) {
    std::string out;
    putU8(out, f.restart ? 1 : 0);
    putU32(out, static_cast<uint64_t>(std::max<int64_t>(f.dropped, 0)));
    putU32(out, static_cast<uint64_t>(std::max<int64_t>(f.cut, 0)));
    for (const std::string& t : f.texts) {
        putU16(out, static_cast<unsigned>(t.size()));
        out += t;
    }
    putU8(out, static_cast<unsigned>(f.layers.size()));
    for (const std::string& l : f.layers) putStr8(out, l);
    putU8(out, static_cast<unsigned>(f.shapes.size()));
    for (const DebugShape& s : f.shapes) {
        putU8(out, static_cast<unsigned>(s.kind));
        putU8(out, s.layer);
        putU8(out, (s.rgb >> 16) & 0xFF);
        putU8(out, (s.rgb >> 8) & 0xFF);
        putU8(out, s.rgb & 0xFF);
        putI16(out, s.x);
        putI16(out, s.y);
        switch (s.kind) {
        case DebugShapeKind::Line:
            putI16(out, s.x2);
            putI16(out, s.y2);
            break;
        case DebugShapeKind::Circle:
            putI16(out, s.radius);
            break;
        case DebugShapeKind::Label:
            putStr8(out, s.label < f.labels.size() ? f.labels[s.label] : std::string());
            break;
        case DebugShapeKind::Dot:
            break;
        }
    }
    putU8(out, static_cast<unsigned>(f.marks.size()));
    for (const std::string& m : f.marks) putStr8(out, m);
    return out;
}

bool decodeDebugFrame(std::string_view bytes, int team, int64_t tick, DebugFrame& frame) {
    if (bytes.size() > kMaxDebugFrameBytes) return false;
    Reader in(bytes);
    DebugFrame f;
    f.team = team;
    f.tick = tick;
    unsigned flags = 0, count = 0;
    if (!in.u8(flags) || flags > 1 || !in.u32(f.dropped) || !in.u32(f.cut)) return false;
    f.restart = flags == 1;
    for (std::string& t : f.texts) {
        unsigned n = 0;
        if (!in.u16(n) || !in.text(n, kDebugTextBytes, true, t)) return false;
    }
    if (!in.u8(count) || count > kDebugLayersPerCycle) return false;
    f.layers.resize(count);
    for (std::string& l : f.layers) {
        if (!in.str8(kDebugLayerBytes, l)) return false;
        if (std::count(f.layers.begin(), f.layers.end(), l) > 1) return false;  // one name, one layer
    }
    if (!in.u8(count) || count > kDebugShapesPerCycle) return false;
    f.shapes.resize(count);
    for (DebugShape& s : f.shapes) {
        unsigned kind = 0, layer = 0, r = 0, g = 0, b = 0;
        if (!in.u8(kind) || kind < 1 || kind > 4 || !in.u8(layer) || layer >= f.layers.size() ||
            !in.u8(r) || !in.u8(g) || !in.u8(b) || !in.i16(s.x) || !in.i16(s.y))
            return false;
        s.kind = static_cast<DebugShapeKind>(kind);
        s.layer = static_cast<uint8_t>(layer);
        s.rgb = (r << 16) | (g << 8) | b;
        if (s.kind == DebugShapeKind::Line && !(in.i16(s.x2) && in.i16(s.y2))) return false;
        if (s.kind == DebugShapeKind::Circle && !(in.i16(s.radius) && s.radius >= 1)) return false;
        if (s.kind == DebugShapeKind::Label) {
            s.label = static_cast<uint16_t>(f.labels.size());
            if (!in.str8(kDebugLabelBytes, f.labels.emplace_back())) return false;
        }
    }
    if (!in.u8(count) || count > kDebugMarksPerCycle) return false;
    f.marks.resize(count);
    for (std::string& m : f.marks)
        if (!in.str8(kDebugMarkBytes, m)) return false;
    if (!in.atEnd()) return false;
    frame = std::move(f);
    return true;
}

}  // namespace tarvo

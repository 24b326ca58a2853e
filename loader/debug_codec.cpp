/*
 * Turns a debug frame into bytes and back. Encoding takes two passes that must agree: encodedSize
 * adds up the length, then Writer stores the fields without bounds checks, so a field added to one
 * has to be added to the other and to the decoder. Decoding runs Reader front to back into a local
 * frame, checks each count before making room for it, and hands the frame over once the last byte
 * is used up.
 */
#include "loader/debug_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo {

namespace {

// Writes into a buffer sized beforehand: a frame is encoded once a call, in
// the module host's answer, so this is kept to plain stores.
class Writer {
public:
    // `at` must have room for all that is written: nothing here checks it, and encodeDebugFrame
    // compares the sizes first.
    explicit Writer(char* at) : at_(at) {}
    void u8(unsigned v) { *at_++ = static_cast<char>(v & 0xFF); }
    void u16(unsigned v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint64_t v) {
        // Larger counts stay at the maximum instead of wrapping: 4294967296 is written as FF FF FF
        // FF, not as zero.
        const uint64_t capped = std::min<uint64_t>(v, UINT32_MAX);
        u16(static_cast<unsigned>(capped & 0xFFFF));
        u16(static_cast<unsigned>(capped >> 16));
    }
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void bytes(const std::string& s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }
    // The count is one byte, so a text must be at most 255 bytes for the count and the bytes to
    // agree.
    void str8(const std::string& s) {
        u8(static_cast<unsigned>(s.size()));
        bytes(s);
    }

private:
    char* at_;
};

// An index past the labels gives an empty text, in the size pass and the writing pass alike, so
// the two still match.
const std::string& labelOf(const DebugFrame& f, const DebugShape& s) {
    static const std::string none;
    return s.label < f.labels.size() ? f.labels[s.label] : none;
}

// The frame's size in bytes, as encodeDebugFrame writes it.
std::size_t encodedSize(const DebugFrame& f) {
    // Flags, the two u32 counters, then the count bytes of layers, shapes and marks.
    std::size_t n = 1 + 8 + 1 + 1 + 1;
    for (const std::string& t : f.texts) n += 2 + t.size();
    for (const std::string& l : f.layers) n += 1 + l.size();
    for (const DebugShape& s : f.shapes) {
        n += 9;
        if (s.kind == DebugShapeKind::Line) n += 4;
        if (s.kind == DebugShapeKind::Circle) n += 2;
        if (s.kind == DebugShapeKind::Label) n += 1 + labelOf(f, s).size();
    }
    for (const std::string& m : f.marks) n += 1 + m.size();
    if (!f.values.empty()) n += 1;
    for (const DebugValue& v : f.values) n += 1 + v.name.size() + 8;
    return n;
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
        // An int64_t holds the whole unsigned range, so FF FF FF FF reads as 4294967295, not as
        // -1.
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
        if (!isCleanDebugText(raw)) return fail();
        out.assign(raw);
        pos_ += size;
        return true;
    }
    bool str8(std::size_t cap, std::string& out) {
        unsigned n = 0;
        return u8(n) && text(n, cap, false, out);
    }
    // ok_ never turns true again, so one failed read keeps this false even where pos_ stands at
    // the end.
    bool atEnd() const { return ok_ && pos_ == bytes_.size(); }
    // The next n bytes, or null past the end.
    const unsigned char* take(std::size_t n) {
        if (pos_ + n > bytes_.size()) {
            fail();
            return nullptr;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
        pos_ += n;
        return p;
    }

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
    // The buffer has exactly the size the call below measures again, so that call cannot return 0
    // for lack of room.
    std::string bytes(encodedSize(f), '\0');
    encodeDebugFrame(f, bytes.data(), bytes.size());
    return bytes;
}

std::size_t encodeDebugFrame(const DebugFrame& f, char* at, std::size_t room) {
    const std::size_t size = encodedSize(f);
    if (size > room) return 0;
    Writer out(at);
    out.u8((f.restart ? 1 : 0) | (f.values.empty() ? 0 : 2));
    out.u32(static_cast<uint64_t>(std::max<int64_t>(f.dropped, 0)));
    out.u32(static_cast<uint64_t>(std::max<int64_t>(f.cut, 0)));
    for (const std::string& t : f.texts) {
        out.u16(static_cast<unsigned>(t.size()));
        out.bytes(t);
    }
    out.u8(static_cast<unsigned>(f.layers.size()));
    for (const std::string& l : f.layers) out.str8(l);
    out.u8(static_cast<unsigned>(f.shapes.size()));
    for (const DebugShape& s : f.shapes) {
        out.u8(static_cast<unsigned>(s.kind));
        out.u8(s.layer);
        // The colour goes red first, unlike the little-endian numbers: 0x112233 is written as 11
        // 22 33.
        out.u8((s.rgb >> 16) & 0xFF);
        out.u8((s.rgb >> 8) & 0xFF);
        out.u8(s.rgb & 0xFF);
        out.i16(s.x);
        out.i16(s.y);
        switch (s.kind) {
            case DebugShapeKind::Line:
                out.i16(s.x2);
                out.i16(s.y2);
                break;
            case DebugShapeKind::Circle:
                out.i16(s.radius);
                break;
            case DebugShapeKind::Label:
                // The text itself is written, not its index; the decoder rebuilds the labels in
                // shape order, so an index may differ after a round trip.
                out.str8(labelOf(f, s));
                break;
            case DebugShapeKind::Dot:
                break;
        }
    }
    out.u8(static_cast<unsigned>(f.marks.size()));
    for (const std::string& m : f.marks) out.str8(m);
    if (!f.values.empty()) {
        out.u8(static_cast<unsigned>(f.values.size()));
        for (const DebugValue& v : f.values) {
            out.str8(v.name);
            uint64_t bits = 0;
            std::memcpy(&bits, &v.value, sizeof bits);
            // The mask is needed because u32 caps rather than truncates: 1.0 has the bits
            // 3FF0000000000000, and unmasked its low half would go out as FFFFFFFF instead of 0.
            out.u32(bits & 0xFFFFFFFF);
            out.u32(bits >> 32);
        }
    }
    return size;
}

bool decodeDebugFrame(std::string_view bytes, int team, int64_t tick, DebugFrame& frame) {
    if (bytes.size() > kMaxDebugFrameBytes) return false;
    Reader in(bytes);
    DebugFrame f;
    f.team = team;
    f.tick = tick;
    unsigned flags = 0, count = 0;
    if (!in.u8(flags) || flags > 3 || !in.u32(f.dropped) || !in.u32(f.cut)) return false;
    f.restart = (flags & 1) != 0;
    for (std::string& t : f.texts) {
        unsigned n = 0;
        if (!in.u16(n) || !in.text(n, kDebugTextBytes, true, t)) return false;
    }
    if (!in.u8(count) || count > kDebugLayersPerCycle) return false;
    f.layers.resize(count);
    for (std::string& l : f.layers) {
        if (!in.str8(kDebugLayerBytes, l)) return false;
        // Names not yet read are still empty, and str8 refuses an empty name, so they never count
        // as duplicates of this one.
        if (std::count(f.layers.begin(), f.layers.end(), l) > 1) return false;  // one name, one layer
    }
    if (!in.u8(count) || count > kDebugShapesPerCycle) return false;
    f.shapes.reserve(count);
    const auto i16At = [](const unsigned char* p) {
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    };
    for (unsigned i = 0; i < count; ++i) {
        // kind, layer, red, green, blue, x, y: nine bytes, and a line's or a circle's more
        const unsigned char* p = in.take(9);
        // The kind is checked before the cast to the enum, and the layer against the names read
        // above; a frame with no layers can therefore hold no shapes.
        if (p == nullptr || p[0] < 1 || p[0] > 4 || p[1] >= f.layers.size()) return false;
        DebugShape& s = f.shapes.emplace_back();
        s.kind = static_cast<DebugShapeKind>(p[0]);
        s.layer = p[1];
        s.rgb = (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 8) | p[4];
        s.x = i16At(p + 5);
        s.y = i16At(p + 7);
        if (s.kind == DebugShapeKind::Line) {
            const unsigned char* end = in.take(4);
            if (end == nullptr) return false;
            s.x2 = i16At(end);
            s.y2 = i16At(end + 2);
        } else if (s.kind == DebugShapeKind::Circle) {
            const unsigned char* r = in.take(2);
            if (r == nullptr) return false;
            s.radius = i16At(r);
            if (s.radius < 1) return false;
        } else if (s.kind == DebugShapeKind::Label) {
            // Taken before emplace_back, so it is the index the new label gets: 0 for the first.
            s.label = static_cast<uint16_t>(f.labels.size());
            if (!in.str8(kDebugLabelBytes, f.labels.emplace_back())) return false;
        }
    }
    if (!in.u8(count) || count > kDebugMarksPerCycle) return false;
    f.marks.resize(count);
    for (std::string& m : f.marks)
        if (!in.str8(kDebugMarkBytes, m)) return false;
    if ((flags & 2) != 0) {
        // Bit 1 with a count of zero is refused: the encoder leaves the bit clear for a frame
        // without values, so such a frame has only one form.
        if (!in.u8(count) || count == 0 || count > kDebugValuesPerCycle) return false;
        f.values.resize(count);
        for (DebugValue& v : f.values) {
            int64_t lo = 0, hi = 0;
            if (!in.str8(kDebugValueNameBytes, v.name) || !in.u32(lo) || !in.u32(hi)) return false;
            const uint64_t bits = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
            std::memcpy(&v.value, &bits, sizeof bits);
            if (!std::isfinite(v.value)) return false;
            // Compares with the values before this one and stops at itself, so each pair is tested
            // once.
            for (const DebugValue& w : f.values) {
                if (&w == &v) break;
                if (w.name == v.name) return false;  // one name, one value
            }
        }
    }
    // Bytes left over refuse the frame even when its fields were all good, so nothing can trail
    // behind it.
    if (!in.atEnd()) return false;
    frame = std::move(f);
    return true;
}

}  // namespace tarvo

// The bytes of a .tarvo file (docs/record-format.md):
//
//   offset      size  what
//   0           8     "TARVOREC"
//   8           4     format version (u32)
//   12          4     header length H (u32)
//   16          H     header fields
//   16+H        4     CRC-32 of bytes 0 .. 16+H
//   20+H        8     length of the unpacked entries (u64)
//   28+H        8     length C of the packed entries (u64)
//   36+H        C     the entries, one zstd frame
//   36+H+C      4     CRC-32 of bytes 20+H .. 36+H+C
//
// Every number is little-endian. The two checksums make any damaged byte a
// refusal rather than a re-play of some other match.
#include "record/record.h"
#include "record/record_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tarvo {

namespace {

// Offset of the first header field, and what the reader adds to the announced header length to
// find the header's checksum.
constexpr std::size_t kPreambleBytes = 16;     // magic, version, header length
// The reader refuses a longer announced length before it uses it, and readRecordFile counts it
// into the largest file it accepts.
constexpr uint32_t kMaxHeaderBytes = 1 << 20;  // far above any real header
// Level 3 packs a 600 s match of the shipped modules into ~78 KB at some
// 170 MB/s; level 6 gains 10 % in size at a third of the speed.
constexpr int kZstdLevel = 3;
// Unpacked entries held before packing them: a 600 s match of the shipped
// modules has about 240 KB.
constexpr std::size_t kPackEveryBytes = std::size_t{16} << 20;

// Running CRC-32 over the pieces, which gives the same value as one pass over all the bytes. Empty
// input gives zlib's starting value.
uint32_t crc32Of(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most UINT_MAX bytes a call.
    while (!bytes.empty()) {
        // Without the cap, the cast to uInt would cut a longer size down and leave bytes out of
        // the sum. With it, 2.5 GiB takes three calls: 1, 1 and 0.5 GiB.
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

// Little-endian output.
class Out {
public:
    // Appends to whatever the string already holds and keeps a reference, so the string must
    // outlive this object.
    explicit Out(std::string& bytes) : bytes_(bytes) {}
    void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
    // Writes exactly sizeof(T) bytes, lowest first, whatever the byte order of the machine:
    // uint16_t 0x1234 becomes 34 12, and int16_t -2 becomes FE FF.
    template <class T>
    void fixed(T value) {
        auto bits = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes_.push_back(static_cast<char>(bits & 0xFF));
            bits >>= 8;
        }
    }
    // Seven bits a byte, lowest group first, with the top bit set on each byte but the last. 300
    // becomes AC 02: 0x2C with the top bit set, then 300 >> 7 = 2. A 64-bit value takes at most
    // ten bytes.
    void varint(uint64_t v) {
        while (v >= 0x80) {
            u8(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        u8(static_cast<uint8_t>(v));
    }
    // A 16-bit length, then the bytes. A longer string is cut to 65535 bytes, so the length
    // written always matches what follows and the reader stays in step.
    void str(const std::string& s) {
        const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
        fixed(static_cast<uint16_t>(n));
        bytes_.append(s, 0, n);
    }
    // Writes no length: the reader must know n from the format itself, as with the modules'
    // hashes.
    void raw(const void* data, std::size_t n) {
        bytes_.append(static_cast<const char*>(data), n);
    }

private:
    std::string& bytes_;
};

// Little-endian input that remembers the first failure.
class In {
public:
    // Holds a view, not a copy: the bytes must stay alive and unchanged while this reads. After
    // the first read past the end, the readers below return zero or empty values and move no
    // further, so a caller may read several fields and check ok() once.
    explicit In(std::string_view bytes) : bytes_(bytes) {}
    bool ok() const { return ok_; }
    std::size_t offset() const { return pos_; }
    bool atEnd() const { return pos_ == bytes_.size(); }
    uint8_t u8() {
        if (!need(1)) return 0;
        return static_cast<uint8_t>(bytes_[pos_++]);
    }
    // The counterpart of Out::fixed. It gives 0 when fewer than sizeof(T) bytes are left, which
    // only ok() tells apart from a stored 0.
    template <class T>
    T fixed() {
        if (!need(sizeof(T))) return 0;
        uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            bits |= uint64_t{static_cast<uint8_t>(bytes_[pos_ + i])} << (8 * i);
        pos_ += sizeof(T);
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
    }
    // LEB128, at most 64 bits; false on an overlong or overflowing one.
    bool varint(uint64_t& v) {
        v = 0;
        // Ten rounds at most, with shifts 0, 7, ... 63. An overflow returns false without clearing
        // ok_, so callers must test the result and not only ok().
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = u8();
            if (!ok_) return false;
            // Nine bytes have filled 63 bits, so the tenth has room for one: anything above 1
            // would overflow or announce an eleventh byte.
            if (shift == 63 && b > 1) return false;
            v |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return true;
        }
        return false;
    }
    // If the length itself does not read, n is 0 but ok_ is already false, so need(0) still fails
    // and the string comes back empty.
    std::string str() {
        const uint16_t n = fixed<uint16_t>();
        if (!need(n)) return {};
        std::string s(bytes_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    // On failure the destination is left as it was, so the caller must check ok() before using it.
    void raw(void* data, std::size_t n) {
        if (!need(n)) return;
        std::memcpy(data, bytes_.data() + pos_, n);
        pos_ += n;
    }

private:
    // The gate for every read. pos_ never passes the end, so the subtraction cannot wrap, whereas
    // pos_ + n could for a huge n. Once ok_ is false it stays false, even for n = 0.
    bool need(std::size_t n) {
        if (!ok_ || bytes_.size() - pos_ < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::string_view bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// The fields carry no tags or names: their order and widths are the format, and decodeRecordBytes
// must read them in the same order. The format version is not among them, since the preamble holds
// it.
void encodeHeader(const RecordHeader& h, Out& out) {
    out.str(h.tarvoVersion);
    out.str(h.program);
    for (const RecordedModule* m : {&h.team1, &h.team2}) {
        out.str(m->name);
        out.str(m->file);
        out.raw(m->sha256.data(), m->sha256.size());
    }
    out.fixed(h.ticks);
    // One byte each. The reader takes only 0 or 1 for both and refuses the header otherwise.
    out.u8(h.kickOff ? 1 : 0);
    out.u8(static_cast<uint8_t>(h.clock));
    out.fixed(h.seed);
    out.fixed(h.match);
}

// Folds the sign into the lowest bit so that small values of either sign make short varints: 0,
// -1, 1, -2 become 0, 1, 2, 3, and -32768 becomes 65535. Values from -64 to 63 fit one byte. The
// widening to 32 bits keeps the shift from losing the top bit.
uint64_t zigzag(int16_t v) {
    const int32_t w = v;
    return static_cast<uint64_t>(static_cast<uint32_t>((w << 1) ^ (w >> 31)));
}

// The inverse of zigzag: 3 gives 1 ^ -1 = -2, and 4 gives 2 ^ 0 = 2. The decoder passes at most
// 0xFFFF, which keeps the result within int16_t.
int16_t unzigzag(uint64_t v) {
    return static_cast<int16_t>(static_cast<int32_t>(v >> 1) ^ -static_cast<int32_t>(v & 1));
}

}  // namespace

// Appends one entry: a kind byte, the ticks since the previous entry, then the fields of that
// kind. The previous tick and each team's last answer live in the encoder, not in the bytes, so
// the entries of a record must pass through one encoder in order, even when the caller empties the
// byte buffer between them.
void EntryEncoder::add(const RecordEntry& e, std::string& bytes) {
    Out out(bytes);
    int64_t& last = last_;
    Decision* lastAnswer = lastAnswer_;
    {
        out.u8(static_cast<uint8_t>(e.kind));
        // Entries at ticks 100, 100 and 160 store 0 and 60 for the last two. Ticks must not go
        // back: a negative difference would wrap to a huge number, which the reader refuses as
        // past the end of the match.
        out.varint(static_cast<uint64_t>(e.tick - last));
        last = e.tick;
        switch (e.kind) {
        case EntryKind::Press:
            out.u8(static_cast<uint8_t>(e.control));
            break;
        case EntryKind::Place:
            out.u8(static_cast<uint8_t>(e.team));
            out.fixed(e.placeKind);
            // No count is written: the reader loops over the placements that a fresh entry holds,
            // so a change of their number changes the format.
            for (const Placement& p : e.placements) {
                out.fixed(p.x);
                out.fixed(p.y);
                out.fixed(p.heading);
            }
            break;
        case EntryKind::Decide: {
            out.u8(static_cast<uint8_t>(e.team));
            // Each triple as its change from the one before it: a module
            // mostly rewrites one or two outputs, and robots often agree.
            Decision& before = lastAnswer[e.team == 2 ? 1 : 0];
            // Bit 3 * n + f says that field f (action, speed, turn) of triple n differs from the
            // triple before it, so the turn of the second triple is bit 5. If all three triples
            // move together from speed 50 to 60, only bit 1 is set, because the second and third
            // equal the first.
            uint16_t mask = 0;
            Decision prev = before;
            for (std::size_t n = 0; n < 3; ++n) {
                const Decision& d = e.answers[n];
                const int16_t now[3] = {d.action, d.speed, d.turn};
                const int16_t was[3] = {prev.action, prev.speed, prev.turn};
                for (int f = 0; f < 3; ++f)
                    if (now[f] != was[f]) mask = static_cast<uint16_t>(mask | 1u << (3 * n + f));
                prev = d;
            }
            out.fixed(mask);
            for (std::size_t n = 0; n < 3; ++n) {
                const Decision& d = e.answers[n];
                const int16_t now[3] = {d.action, d.speed, d.turn};
                // Stores the new value itself, not the difference, in rising order of the mask
                // bits. In the example of speed 60 that is the single byte 120. The decoder must
                // walk the bits in the same order, for nothing else labels the values.
                for (int f = 0; f < 3; ++f)
                    if (mask & (1u << (3 * n + f))) out.varint(zigzag(now[f]));
            }
            // The third triple is what the team's next decision is compared with first.
            // decodeEntries keeps the same one, and the two must agree or later answers would
            // decode wrongly.
            before = e.answers[2];
            break;
        }
        case EntryKind::Goal:
            out.u8(e.goal == Goal::Left ? 0 : 1);
            break;
        case EntryKind::Foul:
            out.u8(static_cast<uint8_t>(e.team));
            break;
        case EntryKind::Hash:
            out.fixed(e.hash);
            break;
        case EntryKind::End:
            out.fixed(e.hash);
            out.varint(static_cast<uint64_t>(e.overruns[0]));
            out.varint(static_cast<uint64_t>(e.overruns[1]));
            break;
        case EntryKind::Forfeit:
            out.u8(static_cast<uint8_t>(e.team));
            out.str(e.reason);
            break;
        }
    }
}

namespace {


std::string at(std::size_t offset) { return " at byte " + std::to_string(offset); }

// Reads the unpacked entries; the checksum has passed, so a fault here is a
// record that a faulty or foreign writer made.
bool decodeEntries(std::string_view body, const RecordHeader& header,
                   std::vector<RecordEntry>& entries, std::size_t maxEntries, std::string& error) {
    In in(body);
    int64_t tick = 0;
    // Starts at zero values and follows the encoder's state entry by entry: a Decide entry cannot
    // be read without the earlier ones of its team.
    Decision lastAnswer[2];  // robot 3's triple in each team's previous decision
    entries.clear();
    // Only a guess to save reallocations: 240000 bytes reserve room for 12001 entries. The cap of
    // 65536 keeps a large body from claiming much memory before any entry has proved readable.
    entries.reserve(std::min<std::size_t>(body.size() / 20 + 1, std::size_t{1} << 16));
    // Entries are numbered from 1, so the one being read is one more than those stored. The offset
    // counts unpacked bytes, not bytes of the file.
    const auto bad = [&](std::size_t offset, const std::string& what) {
        error = "malformed entry " + std::to_string(entries.size() + 1) + at(offset) +
                " of the unpacked entries: " + what;
        return false;
    };
    while (!in.atEnd()) {
        const std::size_t start = in.offset();
        RecordEntry e;
        const uint8_t kind = in.u8();
        uint64_t delta = 0;
        if (!in.varint(delta)) return bad(start, "the tick does not read");
        // The header's ticks are not negative and tick never passes them, so the difference is
        // never negative. Comparing before adding also keeps a huge delta from overflowing tick.
        // In a match of 600 ticks, an entry after tick 590 may add 10 but not 11.
        if (delta > static_cast<uint64_t>(header.ticks - tick))
            return bad(start, "its tick is past the match's " + std::to_string(header.ticks) +
                                  " ticks");
        tick += static_cast<int64_t>(delta);
        e.tick = tick;
        switch (kind) {
        case static_cast<uint8_t>(EntryKind::Press): {
            e.kind = EntryKind::Press;
            const uint8_t c = in.u8();
            // A failed read gives 0, which is no button either. Asking ok() first leaves a cut
            // entry to the check after the switch, which names the real fault; the other cases do
            // the same.
            if (in.ok() && (c < 1 || c > 3))
                return bad(start, "unknown button " + std::to_string(c));
            e.control = static_cast<Control>(c);
            break;
        }
        case static_cast<uint8_t>(EntryKind::Place):
            e.kind = EntryKind::Place;
            e.team = in.u8();
            e.placeKind = in.fixed<int16_t>();
            for (Placement& p : e.placements) {
                p.x = in.fixed<int16_t>();
                p.y = in.fixed<int16_t>();
                p.heading = in.fixed<int16_t>();
            }
            if (in.ok() && (e.placeKind < PLACE_KICKOFF || e.placeKind > PLACE_TEAM2_AREA_FOUL))
                return bad(start, "unknown restart kind " + std::to_string(e.placeKind));
            break;
        case static_cast<uint8_t>(EntryKind::Decide): {
            e.kind = EntryKind::Decide;
            e.team = in.u8();
            const uint16_t mask = in.fixed<uint16_t>();
            // The team is used as an array index below, so it must be 1 or 2 before going on.
            if (!in.ok() || (e.team != 1 && e.team != 2)) break;  // reported below
            // Three triples of three fields use bits 0 to 8, so a mask of 512 or more was not
            // written by this encoder.
            if (mask >> 9 != 0) return bad(start, "unknown bits in its change mask");
            Decision prev = lastAnswer[e.team - 1];
            for (std::size_t n = 0; n < 3 && in.ok(); ++n) {
                // Fields whose bit is clear keep the value of the triple before; the loop below
                // replaces the others.
                int16_t value[3] = {prev.action, prev.speed, prev.turn};
                for (int f = 0; f < 3; ++f) {
                    if (!(mask & (1u << (3 * n + f)))) continue;
                    uint64_t v = 0;
                    // 0xFFFF is the largest value zigzag makes of an int16_t; a larger one would
                    // be cut to a different answer without notice.
                    if (!in.varint(v) || v > 0xFFFF) return bad(start, "an answer does not read");
                    value[f] = unzigzag(v);
                }
                e.answers[n] = {value[0], value[1], value[2]};
                prev = e.answers[n];
            }
            lastAnswer[e.team - 1] = e.answers[2];
            break;
        }
        case static_cast<uint8_t>(EntryKind::Goal): {
            e.kind = EntryKind::Goal;
            const uint8_t g = in.u8();
            if (in.ok() && g > 1) return bad(start, "unknown goal " + std::to_string(g));
            e.goal = g == 0 ? Goal::Left : Goal::Right;
            break;
        }
        case static_cast<uint8_t>(EntryKind::Foul):
            e.kind = EntryKind::Foul;
            e.team = in.u8();
            break;
        case static_cast<uint8_t>(EntryKind::Hash):
            e.kind = EntryKind::Hash;
            e.hash = in.fixed<uint64_t>();
            // Tick 0 divides evenly too, so it needs its own test: the first hash can come only at
            // tick kHashEveryTicks.
            if (in.ok() && (tick <= 0 || tick % kHashEveryTicks != 0))
                return bad(start, "a world hash at tick " + std::to_string(tick) +
                                      ", not a multiple of " + std::to_string(kHashEveryTicks));
            break;
        case static_cast<uint8_t>(EntryKind::End): {
            e.kind = EntryKind::End;
            e.hash = in.fixed<uint64_t>();
            for (int64_t& n : e.overruns) {
                uint64_t v = 0;
                // The bound keeps the cast to int64_t from turning a count negative. If the hash
                // before it was cut off, the counts are not read and the check after the switch
                // reports the entry.
                if (in.ok() && (!in.varint(v) || v > static_cast<uint64_t>(INT64_MAX)))
                    return bad(start, "the overrun counts do not read");
                n = static_cast<int64_t>(v);
            }
            break;
        }
        case static_cast<uint8_t>(EntryKind::Forfeit):
            e.kind = EntryKind::Forfeit;
            e.team = in.u8();
            e.reason = in.str();
            break;
        default:
            return bad(start, "unknown kind " + std::to_string(kind));
        }
        // The one place where running out of bytes is reported for most fields. It stands before
        // the team check so that a team read as 0 from a cut entry is not called unknown.
        if (!in.ok()) return bad(start, "the unpacked entries end inside it");
        if ((e.kind == EntryKind::Place || e.kind == EntryKind::Decide ||
             e.kind == EntryKind::Foul || e.kind == EntryKind::Forfeit) &&
            e.team != 1 && e.team != 2)
            return bad(start, "unknown team " + std::to_string(e.team));
        // Tested before storing, so exactly maxEntries entries are accepted and the next is
        // refused. Packed entries can be tiny next to what they occupy in memory, so the size of
        // the file alone does not bound this.
        if (entries.size() == maxEntries)
            return bad(start, "the record holds more than " + std::to_string(maxEntries) +
                                  " entries, more than this program reads");
        entries.push_back(e);
        // The end entry must be the last thing in the body, and it is the only way to succeed: an
        // empty body, or one that stops cleanly between entries, falls through to the error below.
        if (e.kind == EntryKind::End) {
            if (!in.atEnd()) return bad(in.offset(), "more entries after the end");
            return true;
        }
    }
    error = "the entries stop without an end entry";
    return false;
}

}  // namespace

const char* tarvoVersion() { return TARVO_VERSION_STRING; }

std::string encodeHeaderFields(const RecordHeader& header) {
    std::string bytes;
    Out out(bytes);
    encodeHeader(header, out);
    return bytes;
}

// A fresh encoder for the whole list, so the first entry is measured from the same starting state
// the decoder assumes.
std::string encodeEntryBytes(const std::vector<RecordEntry>& entries) {
    std::string bytes;
    EntryEncoder encoder;
    for (const RecordEntry& e : entries) encoder.add(e, bytes);
    return bytes;
}

namespace {

// The file around header fields and a packed frame of rawBytes unpacked bytes.
std::string fileAround(std::string_view header, uint64_t rawBytes, std::string_view packed,
                       uint32_t version) {
    std::string file;
    // The 40 bytes are everything around the two parts: 16 of preamble, 4 of header checksum, 16
    // for the two lengths and 4 for the last checksum.
    file.reserve(header.size() + packed.size() + 40);
    Out out(file);
    out.raw(kRecordMagic, sizeof kRecordMagic);
    out.fixed(version);
    out.fixed(static_cast<uint32_t>(header.size()));
    file += header;
    // The file holds just the preamble and header fields here, so the sum covers the version and
    // header length as well. It is computed before its own bytes are appended.
    out.fixed(crc32Of(file));
    // Marks the two lengths, not the packed bytes, so the second checksum covers the lengths too.
    const std::size_t packedStart = file.size();
    out.fixed(rawBytes);
    out.fixed(static_cast<uint64_t>(packed.size()));
    file += packed;
    out.fixed(crc32Of(std::string_view(file).substr(packedStart)));
    return file;
}

}  // namespace

// Packs an already encoded body in one call, so the frame states its unpacked size, which the
// reader compares with the length in the file. The version is only written down: it does not
// change how the body is encoded.
std::string sealRecord(std::string_view header, std::string_view body, uint32_t version) {
    std::string packed(ZSTD_compressBound(body.size()), '\0');
    const std::size_t n =
        ZSTD_compress(packed.data(), packed.size(), body.data(), body.size(), kZstdLevel);
    // Compressing into a buffer of ZSTD_compressBound bytes cannot fail.
    packed.resize(ZSTD_isError(n) ? 0 : n);
    return fileAround(header, body.size(), packed, version);
}

// Owns the zstd context, which keeps its state from one pack to the next so that all the pieces
// form a single frame.
struct EntryPacker::Stream {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ~Stream() { ZSTD_freeCCtx(ctx); }
};

EntryPacker::EntryPacker() : stream_(std::make_unique<Stream>()) {
    ZSTD_CCtx_setParameter(stream_->ctx, ZSTD_c_compressionLevel, kZstdLevel);
}

EntryPacker::~EntryPacker() = default;

void EntryPacker::add(const RecordEntry& entry) {
    const std::size_t before = raw_.size();
    encoder_.add(entry, raw_);
    // Counts every unpacked byte of the record. raw_ is emptied by each pack, so its size at the
    // end would miss what was packed earlier.
    rawBytes_ += raw_.size() - before;
    // Packing in the middle of a match slows the ticks after it (measured:
    // some 6 % of a 600 s match), so entries wait unpacked; only a match that
    // piles up more (one with a foul on every tick) is packed as it goes.
    if (raw_.size() >= kPackEveryBytes) pack(false);
}

// Feeds the waiting entries to the open frame. With last false, zstd may hold output back for
// later, so the loop ends once the input is taken; with last true it goes on until zstd reports 0
// bytes left to flush, or the frame would lack its end.
void EntryPacker::pack(bool last) {
    ZSTD_inBuffer in{raw_.data(), raw_.size(), 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    char buffer[1 << 16];
    for (;;) {
        ZSTD_outBuffer out{buffer, sizeof buffer, 0};
        const std::size_t left = ZSTD_compressStream2(stream_->ctx, &out, &in, mode);
        packed_.append(buffer, out.pos);
        // Errors cannot come from a valid context and buffers; stop rather than spin.
        if (ZSTD_isError(left)) break;
        if (last ? left == 0 : in.pos == in.size) break;
    }
    // The context has taken these bytes; leaving them would pack them a second time.
    raw_.clear();
}

// Ends the frame even when no entries wait, since earlier packs left it open. Call it once, after
// the last add: packed_ is not emptied, so a second round would append another frame behind the
// first.
std::string EntryPacker::seal(std::string_view headerFields) {
    pack(true);
    return fileAround(headerFields, rawBytes_, packed_, kRecordFormatVersion);
}

// Always writes the current format version, whatever the record's header says.
std::string encodeRecord(const Record& record) {
    return sealRecord(encodeHeaderFields(record.header), encodeEntryBytes(record.entries),
                      kRecordFormatVersion);
}

namespace {

// Checks from the outside in: magic, lengths, checksums, then the fields, so that no length or
// count is relied on before it has been bounded. Everything goes into a local record, and the
// caller's is replaced only on success.
bool decodeRecordBytes(std::string_view bytes, const std::string& name, Record& record,
                       std::size_t maxEntries, std::string& error) {
    const auto fail = [&](const std::string& what) {
        error = name + ": " + what;
        return false;
    };
    const std::string size = std::to_string(bytes.size());
    if (bytes.size() < sizeof kRecordMagic ||
        std::memcmp(bytes.data(), kRecordMagic, sizeof kRecordMagic) != 0)
        return fail(bytes.empty() ? "not a TARVO match record (the file is empty)"
                                  : "not a TARVO match record (it does not start with \"TARVOREC\")");
    In in(bytes);
    char magic[sizeof kRecordMagic];
    in.raw(magic, sizeof magic);
    const uint32_t version = in.fixed<uint32_t>();
    const uint32_t headerBytes = in.fixed<uint32_t>();
    if (!in.ok()) return fail("truncated: the file ends at byte " + size + ", inside the preamble");
    if (headerBytes > kMaxHeaderBytes)
        return fail("damaged: a header of " + std::to_string(headerBytes) +
                    " bytes announced at byte 12");
    const std::size_t headerEnd = kPreambleBytes + headerBytes;
    // With a header of 200 bytes, headerEnd is 216 and the file must reach byte 220 to hold the
    // checksum.
    if (bytes.size() < headerEnd + 4)
        return fail("truncated: the file ends at byte " + size + ", inside the header (bytes 0.." +
                    std::to_string(headerEnd + 4) + ")");
    In crcIn(bytes.substr(headerEnd, 4));
    // Comes before the version test so that a damaged version number is reported as damage, not as
    // a newer format.
    if (crcIn.fixed<uint32_t>() != crc32Of(bytes.substr(0, headerEnd)))
        return fail("damaged: the header's checksum does not match (bytes 0.." +
                    std::to_string(headerEnd) + ")");
    if (version == 0) return fail("format version 0 does not exist");
    if (version > kRecordFormatVersion)
        return fail("format version " + std::to_string(version) +
                    " is newer than this TARVO reads (up to " +
                    std::to_string(kRecordFormatVersion) + ")");

    Record r;
    r.header.formatVersion = version;
    // Limited to the announced header, so a string length that is too large fails here instead of
    // reading on into the checksum or the entries.
    In h(bytes.substr(kPreambleBytes, headerBytes));
    r.header.tarvoVersion = h.str();
    r.header.program = h.str();
    for (RecordedModule* m : {&r.header.team1, &r.header.team2}) {
        m->name = h.str();
        m->file = h.str();
        h.raw(m->sha256.data(), m->sha256.size());
    }
    r.header.ticks = h.fixed<int64_t>();
    // Kept as plain bytes until checked below, so an unknown value never becomes a setting.
    const uint8_t kick = h.u8();
    const uint8_t clock = h.u8();
    r.header.seed = h.fixed<uint64_t>();
    r.header.match = h.fixed<int64_t>();
    // Bytes past the fields known here are left for later writers of this version.
    if (!h.ok())
        return fail("malformed header: it ends at byte " + std::to_string(headerEnd) +
                    ", before its last field");
    if (r.header.ticks < 0)
        return fail("malformed header: a match of " + std::to_string(r.header.ticks) + " ticks");
    if (kick > 1 || clock > 1)
        return fail("malformed header: unknown kick-off or clock setting");
    if (r.header.match < 1)
        return fail("malformed header: match number " + std::to_string(r.header.match));
    r.header.kickOff = kick == 1;
    r.header.clock = static_cast<ClockMode>(clock);

    In sizes(bytes.substr(headerEnd + 4));
    const uint64_t bodyBytes = sizes.fixed<uint64_t>();
    const uint64_t packedBytes = sizes.fixed<uint64_t>();
    const std::size_t packedStart = headerEnd + 4 + 16;
    if (!sizes.ok())
        return fail("truncated: the file ends at byte " + size + ", before the entries (byte " +
                    std::to_string(packedStart) + ")");
    // Bounds both lengths before they are added to offsets, narrowed to size_t or used to allocate
    // the body.
    if (packedBytes > kMaxRecordBodyBytes || bodyBytes > kMaxRecordBodyBytes)
        return fail("damaged: impossible lengths of the entries at byte " +
                    std::to_string(headerEnd + 4));
    // The reads of the lengths succeeded, so the file reaches packedStart and the subtraction
    // cannot wrap; the first test does the same for the second. With packedStart 236 and 1000
    // packed bytes, the entries end at 1236 and the file must have at least 1240 bytes.
    if (packedBytes > bytes.size() - packedStart || bytes.size() - packedStart - packedBytes < 4)
        return fail("truncated: the file ends at byte " + size + ", but its entries end at byte " +
                    std::to_string(packedStart + packedBytes + 4));
    const std::size_t packedEnd = packedStart + static_cast<std::size_t>(packedBytes);
    In crc2(bytes.substr(packedEnd, 4));
    if (crc2.fixed<uint32_t>() != crc32Of(bytes.substr(headerEnd + 4, packedEnd - headerEnd - 4)))
        return fail("damaged: the entries' checksum does not match (bytes " +
                    std::to_string(headerEnd + 4) + ".." + std::to_string(packedEnd) + ")");
    // Neither checksum covers bytes past the end, so they are refused here.
    if (bytes.size() > packedEnd + 4)
        return fail(std::to_string(bytes.size() - packedEnd - 4) +
                    " unexpected bytes after the end of the record, from byte " +
                    std::to_string(packedEnd + 4));

    const std::string_view packed = bytes.substr(packedStart, static_cast<std::size_t>(packedBytes));
    // A frame written in one go states its size; one written as the match
    // went may not.
    const unsigned long long framed = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (framed == ZSTD_CONTENTSIZE_ERROR || (framed != ZSTD_CONTENTSIZE_UNKNOWN && framed != bodyBytes))
        return fail("malformed: the packed entries do not say they hold " +
                    std::to_string(bodyBytes) + " bytes");
    // Up to kMaxRecordBodyBytes are claimed at once; decodeRecord turns a failure to get them into
    // an error.
    std::string body(static_cast<std::size_t>(bodyBytes), '\0');
    const std::size_t n = ZSTD_decompress(body.data(), body.size(), packed.data(), packed.size());
    if (ZSTD_isError(n)) return fail(std::string("malformed: the entries do not unpack (") +
                                     ZSTD_getErrorName(n) + ")");
    // Needed for a frame that does not state its size: it may unpack to fewer bytes than announced
    // and leave zeros at the end of the body.
    if (n != bodyBytes) return fail("malformed: the entries unpack to the wrong length");

    std::string what;
    if (!decodeEntries(body, r.header, r.entries, maxEntries, what)) return fail(what);
    record = std::move(r);
    return true;
}

}  // namespace

bool decodeRecord(std::string_view bytes, const std::string& name, Record& record,
                  std::string& error, std::size_t maxEntries) {
    // A record within every limit may still want more memory than the
    // machine has to give: that is a record this machine cannot read, not a
    // crash.
    try {
        return decodeRecordBytes(bytes, name, record, maxEntries, error);
    } catch (const std::bad_alloc&) {
        error = name + ": too large to read into the memory this process may use";
        return false;
    }
}

namespace {

// Takes over the descriptor and closes it before each return; if memory runs out while reading,
// readRecord closes it.
bool readRecordFile(const std::string& path, int fd, Record& record, std::string& error) {
    // A device or a pipe could feed bytes for ever: records are plain files.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + ": not a TARVO match record (not a regular file)";
        return false;
    }
    // The largest file a reader accepts: the largest header and packed entries.
    constexpr uint64_t kMaxFileBytes = kMaxRecordBodyBytes + kMaxHeaderBytes + 64;
    // Refused by size before anything is read or reserved. The 64 spare bytes in the limit exceed
    // the 40 that surround the header and the entries.
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        close(fd);
        error = path + ": not a TARVO match record (" + std::to_string(st.st_size) +
                " bytes is more than a record can hold)";
        return false;
    }
    std::string bytes;
    // Only a hint: the loop reads until the end of the file, so one that shrinks or grows
    // meanwhile is still taken as it is found.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            const int err = errno;
            close(fd);
            error = path + ": cannot read: " + std::strerror(err);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxFileBytes) {  // it grew while being read
            close(fd);
            error = path + ": not a TARVO match record (more bytes than a record can hold)";
            return false;
        }
    }
    close(fd);
    return decodeRecord(bytes, path, record, error);
}

}  // namespace

bool readRecord(const std::string& path, Record& record, std::string& error) {
    // Not blocking: a fifo with no writer must not stall the reader.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    try {
        return readRecordFile(path, fd, record, error);
    } catch (const std::bad_alloc&) {
        close(fd);  // every other way out of the reader closes it itself
        error = path + ": too large to read into the memory this process may use";
        return false;
    }
}

}  // namespace tarvo

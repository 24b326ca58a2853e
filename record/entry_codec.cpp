// Each kind's fields, encoder beside decoder. A decoder returns "" when the
// fields read, or what is wrong with them; running out of bytes is caught by
// the caller.
#include "record/entry_codec.h"

#include "loader/debug_codec.h"

#include <array>

namespace tarvo {

namespace {

using Encode = void (*)(const RecordEntry&, EntryContext&, ByteWriter&);
using Decode = std::string (*)(ByteReader&, EntryContext&, RecordEntry&);

// Both functions handle only an entry's fields: kind, tick and, from version 2, the byte count are
// coded around them by EntryEncoder::add and EntryDecoder::next. Both get the same EntryContext
// and must change it alike, or later entries decode to other values.
struct KindCodec {
    EntryKind kind;
    const char* name;  // for messages
    Encode encode;
    Decode decode;
};

// Returns "" for a good team. decodeDecide also relies on it before using team - 1 as an index
// into the two lastAnswer slots.
std::string knownTeam(const RecordEntry& e) {
    return e.team == 1 || e.team == 2 ? "" : "unknown team " + std::to_string(e.team);
}

// Interleaves the signs so that small values of either sign give small varints: 0, -1, 1, -2
// become 0, 1, 2, 3. Widening to 32 bits first keeps the doubled value in range, so the extremes
// 32767 and -32768 give 65534 and 65535.
uint64_t zigzag(int16_t v) {
    const int32_t w = v;
    return static_cast<uint64_t>(static_cast<uint32_t>((w << 1) ^ (w >> 31)));
}

// Undoes zigzag: 3 splits into 1 and a set low bit, and 1 ^ -1 is -2. The caller must have limited
// v to 0xFFFF, since the narrowing casts would drop higher bits.
int16_t unzigzag(uint64_t v) {
    return static_cast<int16_t>(static_cast<int32_t>(v >> 1) ^ -static_cast<int32_t>(v & 1));
}

// press: u8 button
void encodePress(const RecordEntry& e, EntryContext&, ByteWriter& out) {
    out.u8(static_cast<uint8_t>(e.control));
}
std::string decodePress(ByteReader& in, EntryContext&, RecordEntry& e) {
    const uint8_t c = in.u8();
    e.control = static_cast<Control>(c);
    // The bounds are the first and last values of Control, so a button added there must widen
    // them, or its records are refused.
    return !in.ok() || (c >= 1 && c <= 4) ? "" : "unknown button " + std::to_string(c);
}

// place: u8 team, i16 restart kind, then x, y, heading (i16) of robots 1..3
void encodePlace(const RecordEntry& e, EntryContext&, ByteWriter& out) {
    out.u8(static_cast<uint8_t>(e.team));
    out.fixed(e.placeKind);
    for (const Placement& p : e.placements) {
        out.fixed(p.x);
        out.fixed(p.y);
        out.fixed(p.heading);
    }
}
std::string decodePlace(ByteReader& in, EntryContext&, RecordEntry& e) {
    e.team = in.u8();
    e.placeKind = in.fixed<int16_t>();
    for (Placement& p : e.placements) {
        p.x = in.fixed<int16_t>();
        p.y = in.fixed<int16_t>();
        p.heading = in.fixed<int16_t>();
    }
    // After a short read the values mean nothing, so they are not judged; the empty answer lets
    // next() report the missing bytes.
    if (!in.ok()) return "";
    if (e.placeKind < PLACE_KICKOFF || e.placeKind > PLACE_TEAM2_AREA_FOUL)
        return "unknown restart kind " + std::to_string(e.placeKind);
    return knownTeam(e);
}

// decide: u8 team, the change mask (version 1: u16, 2: varint), the changed
// fields as zigzag varints.
// Each triple is stored as its change from the one before it (robot 1's from
// the team's last robot 3): a module mostly rewrites one or two outputs, and
// robots often agree.
void encodeDecide(const RecordEntry& e, EntryContext& context, ByteWriter& out) {
    out.u8(static_cast<uint8_t>(e.team));
    // A reference, because the team's slot is rewritten at the end; prev below is a copy that
    // moves from robot to robot.
    Decision& before = context.lastAnswer[e.team == 2 ? 1 : 0];
    uint16_t mask = 0;
    Decision prev = before;
    for (std::size_t n = 0; n < 3; ++n) {
        const Decision& d = e.answers[n];
        const int16_t now[3] = {d.action, d.speed, d.turn};
        const int16_t was[3] = {prev.action, prev.speed, prev.turn};
        // Bit 3 * n + f stands for field f of robot n + 1, so robot 3 has bits 6 to 8. If the
        // team's last triple was {1, 50, 0} and all three robots now answer {1, 50, 10}, only
        // robot 1's turn differs from its predecessor: the mask is 4 and a single value follows.
        for (int f = 0; f < 3; ++f)
            if (now[f] != was[f]) mask = static_cast<uint16_t>(mask | 1u << (3 * n + f));
        prev = d;
    }
    // Version 2: the mask as a varint, one byte while robot 3 keeps its
    // speed and turn.
    if (context.version == 1) {
        out.fixed(mask);
    } else {
        out.varint(mask);
    }
    // A second pass, because the whole mask must precede the values. What is written is the new
    // value itself, not its difference from the old one: a turn going from 0 to 10 is stored as
    // zigzag(10), which is 20.
    for (std::size_t n = 0; n < 3; ++n) {
        const Decision& d = e.answers[n];
        const int16_t now[3] = {d.action, d.speed, d.turn};
        for (int f = 0; f < 3; ++f)
            if (mask & (1u << (3 * n + f))) out.varint(zigzag(now[f]));
    }
    // Must match the last step of decodeDecide: the team's next decision is coded against this
    // triple.
    before = e.answers[2];
}
std::string decodeDecide(ByteReader& in, EntryContext& context, RecordEntry& e) {
    e.team = in.u8();
    uint64_t wide = 0;
    if (context.version == 1) {
        wide = in.fixed<uint16_t>();
    } else if (!in.varint(wide) && in.ok()) {
        return "its change mask does not read";
    }
    if (!in.ok()) return "";
    // Three robots with three fields use nine bits, so 512 and above are refused. The test comes
    // before the cast to 16 bits, which would otherwise silently drop the high bits of a wide
    // varint.
    if (wide >> 9 != 0) return "unknown bits in its change mask";
    const auto mask = static_cast<uint16_t>(wide);
    if (const std::string bad = knownTeam(e); !bad.empty()) return bad;
    // A copy, so an entry that fails halfway leaves the team's stored triple as it was.
    Decision prev = context.lastAnswer[e.team - 1];
    for (std::size_t n = 0; n < 3; ++n) {
        int16_t value[3] = {prev.action, prev.speed, prev.turn};
        for (int f = 0; f < 3; ++f) {
            if (!(mask & (1u << (3 * n + f)))) continue;
            uint64_t v = 0;
            // 0xFFFF is the largest number zigzag can give. Bytes that merely run out return ""
            // here, and next() words that error.
            if (!in.varint(v) || v > 0xFFFF) return in.ok() || v > 0xFFFF ? "an answer does not read" : "";
            value[f] = unzigzag(v);
        }
        e.answers[n] = {value[0], value[1], value[2]};
        // The next robot is decoded against this one's complete triple, including the fields it
        // inherited; an unset bit therefore means "same as the robot before".
        prev = e.answers[n];
    }
    context.lastAnswer[e.team - 1] = e.answers[2];
    return "";
}

// goal: u8 0 the left goal, 1 the right goal
void encodeGoal(const RecordEntry& e, EntryContext&, ByteWriter& out) {
    out.u8(e.goal == Goal::Left ? 0 : 1);
}
std::string decodeGoal(ByteReader& in, EntryContext&, RecordEntry& e) {
    const uint8_t g = in.u8();
    e.goal = g == 0 ? Goal::Left : Goal::Right;
    return !in.ok() || g <= 1 ? "" : "unknown goal " + std::to_string(g);
}

// foul: u8 team
void encodeFoul(const RecordEntry& e, EntryContext&, ByteWriter& out) {
    out.u8(static_cast<uint8_t>(e.team));
}
std::string decodeFoul(ByteReader& in, EntryContext&, RecordEntry& e) {
    e.team = in.u8();
    return in.ok() ? knownTeam(e) : "";
}

// hash: u64, after a running tick that is a multiple of kHashEveryTicks
void encodeHash(const RecordEntry& e, EntryContext&, ByteWriter& out) { out.fixed(e.hash); }
std::string decodeHash(ByteReader& in, EntryContext& context, RecordEntry& e) {
    e.hash = in.fixed<uint64_t>();
    // next() has already advanced context.tick to this entry's own tick. With a hash every 2000
    // ticks, 4000 passes and 2001 does not; 0 needs its own test because its remainder is 0 too.
    if (!in.ok() || (context.tick > 0 && context.tick % kHashEveryTicks == 0)) return "";
    return "a world hash at tick " + std::to_string(context.tick) + ", not a multiple of " +
           std::to_string(kHashEveryTicks) + " above 0";
}

// end: u64 hash, varint overruns of team 1 and of team 2; version 3 on
// then varint drawing frames left out of team 1 and of team 2
void encodeEnd(const RecordEntry& e, EntryContext& context, ByteWriter& out) {
    out.fixed(e.hash);
    out.varint(static_cast<uint64_t>(e.overruns[0]));
    out.varint(static_cast<uint64_t>(e.overruns[1]));
    // Older versions end after the overruns. decodeEnd tests the same constant, so the two must
    // change together.
    if (context.version < kFirstDrawingSealVersion) return;
    out.varint(static_cast<uint64_t>(e.drawingsLeftOut[0]));
    out.varint(static_cast<uint64_t>(e.drawingsLeftOut[1]));
}
std::string readCounts(ByteReader& in, std::array<int64_t, 2>& counts, const char* what) {
    for (int64_t& n : counts) {
        uint64_t v = 0;
        if (!in.varint(v)) return in.ok() ? std::string(what) + " do not read" : "";
        // A larger number would turn negative in the signed count, so it is refused rather than
        // converted.
        if (v > static_cast<uint64_t>(INT64_MAX)) return std::string(what) + " do not read";
        n = static_cast<int64_t>(v);
    }
    return "";
}
std::string decodeEnd(ByteReader& in, EntryContext& context, RecordEntry& e) {
    e.hash = in.fixed<uint64_t>();
    std::string why = readCounts(in, e.overruns, "the overrun counts");
    // Before version 3 drawingsLeftOut keeps the zeros of the fresh entry that next() prepared.
    if (!why.empty() || context.version < kFirstDrawingSealVersion) return why;
    return readCounts(in, e.drawingsLeftOut, "the counts of drawings left out");
}

// forfeit: u8 team, the reason (version 1: at most 65,535 bytes)
void encodeForfeit(const RecordEntry& e, EntryContext& context, ByteWriter& out) {
    out.u8(static_cast<uint8_t>(e.team));
    out.str(context.version, e.reason, forfeitReasonCap(context.version));
}
std::string decodeForfeit(ByteReader& in, EntryContext& context, RecordEntry& e) {
    e.team = in.u8();
    // The limit depends on the version: 4096 bytes from version 3 on, 1 MiB before, so that older
    // records with longer reasons still read.
    e.reason = in.str(context.version, forfeitReasonCap(context.version));
    return in.ok() ? knownTeam(e) : "";
}

// drawing: u8 team, str the frame (loader/debug_codec.h), which must read as one
void encodeDrawing(const RecordEntry& e, EntryContext&, ByteWriter& out) {
    out.u8(static_cast<uint8_t>(e.team));
    out.str(e.drawing);
}
std::string decodeDrawing(ByteReader& in, EntryContext& context, RecordEntry& e) {
    e.team = in.u8();
    e.drawing = in.str(kMaxDebugFrameBytes);
    if (!in.ok()) return "";
    if (const std::string team = knownTeam(e); !team.empty()) return team;
    // Decoded only to check the bytes, then dropped: the entry keeps the frame in its stored form.
    // The team is checked first because decoding takes it as an argument.
    DebugFrame frame;
    return decodeDebugFrame(e.drawing, e.team, context.tick, frame) ? "" : "a drawing that does not read";
}

// module: u8 team, str name, str file, 32 bytes SHA-256
void encodeModule(const RecordEntry& e, EntryContext&, ByteWriter& out) {
    // The module's name, file and digest are packed into the entry's reason and drawing strings,
    // so they are taken apart before being written as separate fields.
    const RecordedModule m = moduleOf(e);
    out.u8(static_cast<uint8_t>(e.team));
    out.str(m.name);
    out.str(m.file);
    out.raw(m.sha256.data(), m.sha256.size());
}
std::string decodeModule(ByteReader& in, EntryContext& context, RecordEntry& e) {
    const int team = in.u8();
    RecordedModule m;
    m.name = in.str(context.version, kMaxRecordStringBytes);
    m.file = in.str(context.version, kMaxRecordStringBytes);
    in.raw(m.sha256.data(), m.sha256.size());
    const int64_t tick = e.tick;
    // This replaces the whole entry, including the tick that next() had set, which is why the tick
    // is passed through.
    e = moduleEntry(tick, team, m);
    return in.ok() ? knownTeam(e) : "";
}

// Raise the size with each added row. Too small does not compile, but too large leaves a zeroed
// row of kind 0 with null functions, which codecOf would find for a kind byte of 0.
constexpr std::array<KindCodec, 10> kCodecs{{
    {EntryKind::Press, "a button press", encodePress, decodePress},
    {EntryKind::Place, "a placement", encodePlace, decodePlace},
    {EntryKind::Decide, "a decision", encodeDecide, decodeDecide},
    {EntryKind::Goal, "a goal", encodeGoal, decodeGoal},
    {EntryKind::Foul, "a foul", encodeFoul, decodeFoul},
    {EntryKind::Hash, "a world hash", encodeHash, decodeHash},
    {EntryKind::End, "the end", encodeEnd, decodeEnd},
    {EntryKind::Forfeit, "a forfeit", encodeForfeit, decodeForfeit},
    {EntryKind::Drawing, "a drawing", encodeDrawing, decodeDrawing},
    {EntryKind::Module, "a module reloaded", encodeModule, decodeModule},
}};

// The codec of a kind, or null for a kind this program does not know.
const KindCodec* codecOf(uint8_t kind) {
    // Compares raw bytes, so a byte read from a record need not be a named EntryKind to be looked
    // up.
    for (const KindCodec& c : kCodecs)
        if (static_cast<uint8_t>(c.kind) == kind) return &c;
    return nullptr;
}

}  // namespace

const char* entryKindName(EntryKind kind) {
    const KindCodec* c = codecOf(static_cast<uint8_t>(kind));
    return c != nullptr ? c->name : "an entry";
}

void EntryEncoder::add(const RecordEntry& e, std::string& bytes) {
    ByteWriter out(bytes);
    out.u8(static_cast<uint8_t>(e.kind));
    // Ticks are stored as the distance from the previous entry: 2003 after 2000 is written as 3.
    // Entries must come in tick order, since a negative distance would become a huge unsigned
    // number.
    out.varint(static_cast<uint64_t>(e.tick - context_.tick));
    context_.tick = e.tick;
    const KindCodec* codec = codecOf(static_cast<uint8_t>(e.kind));
    if (context_.version == 1) {
        if (codec != nullptr) codec->encode(e, context_, out);
        return;
    }
    // The byte count goes before the fields but is known only after encoding them, so they are
    // built in a buffer first. Keeping it as a member lets entries reuse its memory.
    fields_.clear();
    ByteWriter fields(fields_);
    if (codec != nullptr) codec->encode(e, context_, fields);
    out.varint(fields_.size());
    out.raw(fields_);
}

EntryDecoder::EntryDecoder(uint32_t version, int64_t maxTick) : maxTick_(maxTick) {
    context_.version = version;
}

EntryDecoder::Read EntryDecoder::next(ByteReader& in, RecordEntry& e, std::string& why) {
    const uint8_t kind = in.u8();
    uint64_t delta = 0;
    if (!in.varint(delta)) {
        why = "the tick does not read";
        return Read::Bad;
    }
    // Compares the distance with what remains instead of adding first, which could overflow. With
    // a limit of 6000 and a previous tick of 5990, 10 is accepted and 11 refused. The remainder
    // cannot be negative, because accepted ticks stay within the limit.
    if (maxTick_ >= 0 && delta > static_cast<uint64_t>(maxTick_ - context_.tick)) {
        why = "its tick is past the match's " + std::to_string(maxTick_) + " ticks";
        return Read::Bad;
    }
    if (maxTick_ < 0 && delta > static_cast<uint64_t>(INT64_MAX - context_.tick)) {
        why = "the tick does not read";
        return Read::Bad;
    }
    // Advanced before the kind is looked at, so a skipped entry still counts: the next distance is
    // measured from it.
    context_.tick += static_cast<int64_t>(delta);
    // Clears whatever an entry object reused by the caller still held, as decoders set only their
    // own kind's fields.
    e = RecordEntry{};
    e.tick = context_.tick;
    const KindCodec* codec = codecOf(kind);

    if (context_.version == 1) {
        // Without a byte count there is no telling where an unknown entry ends, so version 1 has
        // to stop here where later versions skip.
        if (codec == nullptr) {
            why = "unknown kind " + std::to_string(kind);
            return Read::Bad;
        }
        e.kind = codec->kind;
        why = codec->decode(in, context_, e);
        if (why.empty() && !in.ok()) why = "the unpacked entries end inside it";
        return why.empty() ? Read::Entry : Read::Bad;
    }

    uint64_t length = 0;
    if (!in.varint(length) || length > in.left()) {
        why = "the unpacked entries end inside it";
        return Read::Bad;
    }
    // Taking the fields moves `in` to the next entry whatever happens to them, and the decoder
    // gets a reader that ends with them, so it cannot run into the following entry.
    ByteReader fields(in.take(static_cast<std::size_t>(length)));
    // The entry has its tick but still the default kind, End, so a caller must go by the result
    // and not by e.kind.
    if (codec == nullptr) return Read::Skipped;
    e.kind = codec->kind;
    why = codec->decode(fields, context_, e);
    // Bytes after the fields known here are a newer writer's, and skipped.
    if (why.empty() && !fields.ok()) why = "its fields end before their last one";
    return why.empty() ? Read::Entry : Read::Bad;
}

}  // namespace tarvo

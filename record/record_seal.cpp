// What a record's hash and end entries hold, worked out the same way by the
// writer and by the re-play (docs/record-format.md, "Sealed hashes").
#include <algorithm>

#include "record/entry_codec.h"
#include "record/record.h"
#include "record/record_bytes.h"

namespace tarvo {

namespace {

// What of the header a record binds from version 2 on: what played and the
// options that shaped the match. The recording program and its version are
// left out, so every front end writes the same entries for the same match;
// the length is held by the rule that a match ends at it unless a team
// forfeits.
uint64_t headerKey(const RecordHeader& h) {
    std::string bytes;
    ByteWriter out(bytes);
    for (const RecordedModule* m : {&h.team1, &h.team2}) {
        out.str(2, m->name, kMaxRecordStringBytes);
        out.str(2, m->file, kMaxRecordStringBytes);
        out.raw(m->sha256.data(), m->sha256.size());
    }
    out.u8(h.kickOff ? 1 : 0);
    out.u8(static_cast<uint8_t>(h.clock));
    out.fixed(h.seed);
    out.fixed(h.match);
    // A match from a scenario binds its start too (every other record's key
    // is what it was).
    if (h.scenario) out.str(2, encodeScenarioStart(*h.scenario), kMaxRecordStringBytes);
    return fnv1a(bytes);
}

}  // namespace

RecordSeal::RecordSeal(const RecordHeader& header)
    : version_(header.formatVersion), headerKey_(headerKey(header)) {}

uint64_t RecordSeal::hashEntry(uint64_t worldHash, uint64_t drawingsDigest) const {
    if (version_ < 2) return worldHash;
    std::string bytes;
    ByteWriter out(bytes);
    out.fixed(worldHash);
    out.fixed(headerKey_);
    if (bindsDrawings()) out.fixed(drawingsDigest);
    return fnv1a(bytes);
}

uint64_t RecordSeal::endEntry(uint64_t worldHash, const std::vector<const RecordEntry*>& forfeits,
                              const RecordEntry& end) const {
    if (version_ < 2) return worldHash;
    std::string bytes;
    ByteWriter out(bytes);
    out.fixed(worldHash);
    out.fixed(headerKey_);
    for (const RecordEntry* f : forfeits) {
        out.u8(static_cast<uint8_t>(f->team));
        out.str(2, f->reason, forfeitReasonCap(version_));
    }
    out.fixed(end.overruns[0]);
    out.fixed(end.overruns[1]);
    if (bindsDrawings()) {
        out.fixed(end.drawingsLeftOut[0]);
        out.fixed(end.drawingsLeftOut[1]);
        out.fixed(end.drawingsDigest);
    }
    return fnv1a(bytes);
}

RecordEntry moduleEntry(int64_t tick, int team, const RecordedModule& module) {
    RecordEntry e;
    e.kind = EntryKind::Module;
    e.tick = tick;
    e.team = team;
    e.reason = module.name;
    e.drawing = module.file;
    e.drawing.append(reinterpret_cast<const char*>(module.sha256.data()), module.sha256.size());
    return e;
}

RecordedModule moduleOf(const RecordEntry& e) {
    RecordedModule m;
    m.name = e.reason;
    const std::size_t n = m.sha256.size();
    if (e.drawing.size() < n) return m;
    m.file = e.drawing.substr(0, e.drawing.size() - n);
    std::copy(e.drawing.end() - static_cast<std::ptrdiff_t>(n), e.drawing.end(), m.sha256.begin());
    return m;
}

uint64_t drawingsDigestAfter(uint64_t digest, const RecordEntry& drawing) {
    std::string bytes;
    ByteWriter out(bytes);
    if (drawing.kind == EntryKind::Module) {
        out.u8(static_cast<uint8_t>(EntryKind::Module));
        out.u8(static_cast<uint8_t>(drawing.team));
        out.fixed(drawing.tick);
        const RecordedModule m = moduleOf(drawing);
        out.str(m.name);
        out.str(m.file);
        out.raw(m.sha256.data(), m.sha256.size());
        return fnv1a(bytes, digest == 0 ? kFnvOffsetBasis : digest);
    }
    out.u8(static_cast<uint8_t>(drawing.team));
    out.fixed(drawing.tick);
    out.str(drawing.drawing);
    return fnv1a(bytes, digest == 0 ? kFnvOffsetBasis : digest);
}

}  // namespace tarvo

// The entries of a record, however they were framed: the checks that do not
// depend on the framing, and what a reader holds at most.
#include "record/record_codec.h"
#include "record/record_reading.h"

namespace tarvo {

namespace {

int64_t maxTick(const RecordHeader& h) { return h.formatVersion >= 2 && h.ticks == 0 ? -1 : h.ticks; }

}  // namespace

EntriesReader::EntriesReader(Record& record, ReadLimits limits)
    : record_(record), decoder_(record.header.formatVersion, maxTick(record.header)), limits_(limits) {}

void EntriesReader::taken(std::size_t n) {
    before_ += n;
    drawingBytes_ = 0;
    for (const RecordEntry& e : record_.entries) drawingBytes_ += e.drawing.size();
}

// Version 2 records of a set length end at it unless a team forfeited:
// a shorter one is a cut record dressed as a whole one.
std::string EntriesReader::endsEarly(const RecordEntry& end) const {
    const RecordHeader& h = record_.header;
    if (h.formatVersion < 2 || h.ticks == 0 || end.tick == h.ticks || forfeitAt_ == end.tick) return "";
    return "the match ends at tick " + std::to_string(end.tick) + " of its " + std::to_string(h.ticks) +
           " without a forfeit";
}

// A record's few strings are bounded one by one (entry_codec.cpp); what
// could still add up is bounded here: a writer leaves one forfeit a team at
// most, and keeps no more than kMaxRecordDrawingBytes of drawings.
std::string EntriesReader::refused(const RecordEntry& e) const {
    if (record_.entries.size() >= limits_.entries)
        return "the record holds more than " + std::to_string(limits_.entries) +
               " entries, more than this program reads" +
               (limits_.entries < kMaxRecordEntries ? " between two world hashes" : "");
    if (e.kind == EntryKind::Forfeit && forfeited_[e.team - 1])
        return "a second forfeit of team " + std::to_string(e.team);
    if (e.kind == EntryKind::Drawing && drawingBytes_ + e.drawing.size() > limits_.drawingBytes)
        return "the record's drawings take more than " +
               (limits_.drawingBytes % (1 << 20) == 0 ? std::to_string(limits_.drawingBytes >> 20) + " MiB"
                                                      : std::to_string(limits_.drawingBytes) + " bytes") +
               ", more than this program holds";
    return "";
}

bool EntriesReader::read(std::string_view bytes, std::size_t offset, std::string& error) {
    ByteReader in(bytes);
    while (!in.atEnd()) {
        const std::size_t start = in.offset();
        const auto bad = [&](const std::string& what) {
            error = "malformed entry " + std::to_string(before_ + record_.entries.size() + 1) +
                    at(offset + start) + " of the unpacked entries: " + what;
            return false;
        };
        if (ended_) return bad("more entries after the end");
        RecordEntry e;
        std::string why;
        const EntryDecoder::Read r = decoder_.next(in, e, why);
        if (r == EntryDecoder::Read::Bad) return bad(why);
        if (r == EntryDecoder::Read::Skipped) continue;
        if (const std::string no = refused(e); !no.empty()) return bad(no);
        switch (e.kind) {
            case EntryKind::Forfeit:
                forfeitAt_ = e.tick;
                forfeited_[e.team - 1] = true;
                break;
            case EntryKind::End:
                if (const std::string early = endsEarly(e); !early.empty()) return bad(early);
                ended_ = true;
                e.drawingsDigest = drawingsDigest_;
                break;
            case EntryKind::Hash:
                e.drawingsDigest = drawingsDigest_;
                break;
            case EntryKind::Drawing:
                drawingBytes_ += e.drawing.size();
                drawingsDigest_ = drawingsDigestAfter(drawingsDigest_, e);
                break;
            case EntryKind::Module:
                drawingsDigest_ = drawingsDigestAfter(drawingsDigest_, e);
                break;
            default:
                break;
        }
        record_.entries.push_back(std::move(e));
    }
    return true;
}

std::string encodeEntryBytes(const std::vector<RecordEntry>& entries, uint32_t version) {
    std::string bytes;
    EntryEncoder encoder(version);
    for (const RecordEntry& e : entries) encoder.add(e, bytes);
    return bytes;
}

}  // namespace tarvo

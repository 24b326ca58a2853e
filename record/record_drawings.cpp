/*
 * Decodes a record's drawing entries back into frames, in entry order, either to keep them or to
 * count them by team, and tells when a record's format leaves its drawings unsealed.
 */
#include "record/record_drawings.h"

#include "loader/debug_codec.h"

namespace tarvo {

namespace {

// Calls f with each drawing entry's frame (the reader has checked each reads).
template <class F>
void eachFrame(const Record& record, F&& f) {
    for (const RecordEntry& e : record.entries) {
        if (e.kind != EntryKind::Drawing) continue;
        DebugFrame frame;
        // Team and tick come from the entry's own fields; an entry that fails to decode is skipped
        // without an error.
        if (decodeDebugFrame(e.drawing, e.team, e.tick, frame)) f(std::move(frame));
    }
}

}  // namespace

DebugDrawings drawingsOf(const Record& record) {
    DebugDrawings drawings;
    eachFrame(record, [&drawings](DebugFrame frame) { drawings.add(std::move(frame)); });
    return drawings;
}

std::array<DebugCounts, 2> drawingCounts(const Record& record) {
    // Slot 0 is team 1 and slot 1 is team 2.
    std::array<DebugCounts, 2> counts{};
    eachFrame(record,
              [&counts](const DebugFrame& frame) { countFrame(frame, counts[frame.team == 2 ? 1 : 0]); });
    return counts;
}

bool drawingsUnproven(const Record& record) {
    // The version alone settles it here; an older record still needs at least one drawing to count
    // as unproven.
    if (record.header.formatVersion >= kFirstDrawingSealVersion) return false;
    for (const RecordEntry& e : record.entries)
        if (e.kind == EntryKind::Drawing) return true;
    return false;
}

std::string unprovenDrawingsLine(const RecordHeader& header) {
    return "drawings not proven: a version " + std::to_string(header.formatVersion) +
           " record does not seal them, so anyone could have changed them";
}

}  // namespace tarvo

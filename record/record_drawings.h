// The drawings a record keeps (the modules' debug channel, beside the
// match): every frame, for an overlay of its re-play, and each team's counts.
//
//   const DebugDrawings drawings = drawingsOf(record);
//   if (const DebugFrame* f = drawings.at(1, world.ticks)) ... draw team 1's ...
#pragma once

#include <array>
#include <string>

#include "loader/debug_drawings.h"
#include "record/record.h"

namespace tarvo {

// Every frame the record's drawing entries hold, by team in tick order.
DebugDrawings drawingsOf(const Record& record);
// What each team drew, counted as the match that wrote the record counted it.
std::array<DebugCounts, 2> drawingCounts(const Record& record);
// Whether the record holds drawings that its seals do not bind (a record
// before version 3): a re-play proves nothing of them.
bool drawingsUnproven(const Record& record);
// How the programs say so, in one line: "drawings not proven: ...".
std::string unprovenDrawingsLine(const RecordHeader& header);

}  // namespace tarvo

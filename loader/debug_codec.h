// A debug frame as bytes, and back: how a frame crosses from a module host
// to the simulator and how a record keeps it. The reader trusts nothing: the
// bytes may come from a hostile module (it shares its host's memory), so a
// frame read back holds no more than the channel's caps allow, its texts are
// cleaned again, and any byte out of place refuses the whole frame.
//
// The bytes (little-endian; "str8" is a u8 byte count and the bytes, "str16"
// a u16 count and the bytes):
//   u8 flags (bit 0: drawn for a restart; bit 1: named values follow the
//      marks; the other bits 0)
//   u32 dropped, u32 cut
//   str16 text of robot 1, of robot 2, of robot 3 (empty: none)
//   u8 layer count, then each layer's name as str8
//   u8 shape count, then each shape: u8 kind (1 dot, 2 line, 3 circle,
//      4 label), u8 layer, u8 red, u8 green, u8 blue, i16 x, i16 y, then
//      for a line i16 x2, i16 y2; for a circle i16 radius; for a label str8
//   u8 mark count, then each mark as str8
//   with flags bit 1 only (a frame with named values): u8 value count (at
//      least 1), then each value: its name as str8, f64 (IEEE 754 binary64,
//      finite). A frame without values has neither, so frames written
//      before values existed keep their bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "loader/debug_frame.h"

namespace tarvo {

// The most bytes a frame within the caps takes.
constexpr std::size_t kMaxDebugFrameBytes =
    1 + 8 + 3 * (2 + kDebugTextBytes) + 1 + kDebugLayersPerCycle * (1 + kDebugLayerBytes) + 1 +
    kDebugShapesPerCycle * (9 + 1 + kDebugLabelBytes) + 1 + kDebugMarksPerCycle * (1 + kDebugMarkBytes) + 1 +
    kDebugValuesPerCycle * (1 + kDebugValueNameBytes + 8);

// The frame's bytes (its team and tick are not among them: the carrier says).
std::string encodeDebugFrame(const DebugFrame& frame);
// The same bytes written at `out`, which has room for `room`: their count,
// or 0 (nothing written) when they do not fit.
std::size_t encodeDebugFrame(const DebugFrame& frame, char* out, std::size_t room);
// Reads a frame of team `team` drawn at `tick` from `bytes`; false, leaving
// `frame` alone, for bytes that are not one frame within the caps.
bool decodeDebugFrame(std::string_view bytes, int team, int64_t tick, DebugFrame& frame);

}  // namespace tarvo

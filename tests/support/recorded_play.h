// A match of two teams recorded as a desktop user records one that starts
// at the kick-off: the teams and readouts written through, the kick-off
// pressed, every tick noted, the record finished.
#pragma once

#include <cstdint>
#include <string>

#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo {

// Plays `one` against `two` in `world`, kicked off at once, until tick
// `ticks`, with `writer` noting it; false with why when the record cannot be
// finished.
inline bool recordFromKickOff(RecordWriter& writer, World& world, Team& one, Team& two, int64_t ticks,
                              std::string& error) {
    Readouts nowhere;
    const Teams teams = writer.teams({&one, &two});
    Readouts& out = writer.readouts(nowhere, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    while (world.ticks < ticks) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    return writer.finish(world, error);
}

// The same from the start places into memory, under an empty header.
inline bool recordFromKickOff(Team& one, Team& two, int64_t ticks, Record& record, std::string& error) {
    World world = makeInitialWorld();
    MemoryRecordSink memory(RecordHeader{});
    RecordWriter writer(memory);
    const bool finished = recordFromKickOff(writer, world, one, two, ticks, error);
    record = memory.record();
    return finished;
}

}  // namespace tarvo

// Records a match as it is played. The writer hands out a decorator for each
// team and for the readouts: they pass every call through unchanged and note
// what came back. The host tells it about button presses and ticks; finish()
// adds the final hash and closes the record. Where the entries go is the
// sink's business: a file written as the match goes (RecordFileSink), or
// memory (MemoryRecordSink).
//
//   RecordFileSink file;
//   if (!file.create(path, header, error)) ...          // fails early on a bad path
//   RecordWriter writer(file);
//   Teams teams = writer.teams(inner);                   // give these to the core
//   Readouts& out = writer.readouts(panel, world);
//   writer.pressed(Control::KickOff, world);             // before acting on the press
//   kickOff(world, teams, out);
//   while (...) { tick(world, teams, out); writer.ticked(world); }
//   writer.finish(world, error);
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "loader/debug_frame.h"
#include "record/record.h"
#include "record/record_sink.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class RecordWriter {
public:
    // `sink` must outlive the writer; its header is the record's. It keeps
    // drawing frames up to `maxDrawingBytes` of them (what every reader
    // holds; a test may ask for less), and counts the ones it leaves out.
    explicit RecordWriter(RecordSink& sink, std::size_t maxDrawingBytes = kMaxRecordDrawingBytes);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Decorators around the match's teams and readouts; they live as long as
    // the writer. A null team stays null. `world` is the world the match is
    // played on: events are stamped with its running tick.
    Teams teams(const Teams& inner);
    Readouts& readouts(Readouts& inner, const World& world);

    // What a team's module drew in a cycle (the debug channel), kept beside
    // the match at the frame's tick; a re-play passes over it. Past the
    // drawings' cap it is left out, and counted in the end entry.
    void drawn(const DebugFrame& frame);
    // Team `team` plays `module` from now on (a rebuilt module reloaded),
    // noted beside the match and bound as drawings are.
    void moduleChanged(int team, const RecordedModule& module, const World& world);
    // Each team's frames left out so far.
    const std::array<int64_t, 2>& drawingsLeftOut() const { return leftOut_; }
    // A button press, noted before the host acts on it, stamped with the
    // running ticks played so far.
    void pressed(Control control, const World& world);
    // After every tick (calls for a tick that did not run are harmless):
    // stores the world hash every kHashEveryTicks running ticks.
    void ticked(const World& world) {
        if (world.ticks % kBoundaryEveryTicks == 0) boundary(world);
    }
    // The entries finish() would add now: the world hash if one is due, the
    // forfeit of each team whose failed() is true, and the end (the final
    // hash, each team's overruns()).
    std::vector<RecordEntry> closing(const World& world) const;
    // Adds closing(world) and closes the sink. False with a one-line error
    // if the record could not be kept. Nothing is recorded after it.
    bool finish(const World& world, std::string& error);
    // The host has put its world and the sink back to where they were when
    // `earlier` (a MemoryRecordSink's record()) was taken.
    void rewound(const Record& earlier);

    const RecordHeader& header() const { return sink_.header(); }

private:
    class RecordingTeam;
    class RecordingReadouts;
    // Every decision cycle the sink hears of a boundary (a tick in which
    // fouls pile up costs some 50 bytes, so a sink never waits long).
    static constexpr int64_t kBoundaryEveryTicks = 100;
    void add(const RecordEntry& entry);
    void boundary(const World& world);
    RecordEntry hashEntry(const World& world) const;

    RecordSink& sink_;
    RecordSeal seal_;
    bool finished_ = false;
    int64_t lastHashed_ = 0;
    std::size_t maxDrawingBytes_;
    std::size_t drawingBytes_ = 0;  // of the frames kept
    uint64_t drawingsDigest_ = 0;   // of the drawing entries added
    std::array<int64_t, 2> leftOut_{0, 0};
    std::unique_ptr<RecordingTeam> team1_, team2_;
    std::unique_ptr<RecordingReadouts> readouts_;
};

}  // namespace tarvo

// Records a match as it is played. The writer hands out a decorator for each
// team and for the readouts: they pass every call through unchanged and note
// what came back. The host tells it about button presses and ticks; finish()
// adds the final hash and writes the file.
//
//   RecordWriter writer;
//   if (!writer.open(path, header, error)) ...           // fails early on a bad path
//   Teams teams = writer.teams(inner);                   // give these to the core
//   Readouts& out = writer.readouts(panel, world);
//   writer.pressed(Control::KickOff, world);             // before acting on the press
//   kickOff(world, teams, out);
//   while (...) { tick(world, teams, out); writer.ticked(world); }
//   writer.finish(world, error);
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "record/record.h"
#include "record/record_codec.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class RecordWriter {
public:
    RecordWriter();
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Creates the file PATH.part now, so a path that cannot be written fails
    // before the match; finish() renames it onto path once the record is
    // whole, and a writer destroyed unfinished removes it. Starts a record
    // with this header
    // (header.ticks is the match's length; finish raises it to the ticks
    // played if they are more, so 0 suits a match of no set length). False
    // with a one-line error.
    bool open(const std::string& path, const RecordHeader& header, std::string& error);
    // Starts a record kept in memory only (see record()).
    void start(const RecordHeader& header);

    // Decorators around the match's teams and readouts; they live as long as
    // the writer. A null team stays null. `world` is the world the match is
    // played on: events are stamped with its running tick.
    Teams teams(const Teams& inner);
    Readouts& readouts(Readouts& inner, const World& world);

    // A button press, noted before the host acts on it, stamped with the
    // running ticks played so far.
    void pressed(Control control, const World& world);
    // After every tick (calls for a tick that did not run are harmless):
    // stores the world hash every kHashEveryTicks running ticks.
    void ticked(const World& world) {
        if (world.ticks % kHashEveryTicks == 0) hashAt(world);
    }
    // Ends the record with the forfeit of each team whose failed() is true,
    // each team's overruns() and the final hash and, if open() gave a file, writes
    // it and closes it. False with a one-line error if the file cannot be
    // written. Nothing is recorded after it.
    bool finish(const World& world, std::string& error);

    // Where the record for path is written until it is whole (a process that
    // dies mid-match leaves it there; its host may remove it).
    static std::string partPath(const std::string& path);

    // The record so far: all of it after start(); after open() the header
    // only (the entries go packed to the file).
    const Record& record() const { return record_; }

    // The record finish(world) would write, without ending this one: a match
    // written down part-way through, which then plays on. With start() only
    // (after open() the entries are in the packer, not in record()).
    Record snapshot(const World& world) const;
    // Puts the recording back to an earlier record() (the host has put its
    // world back to the one it had when that copy was taken).
    void restore(const Record& earlier);

private:
    class RecordingTeam;
    class RecordingReadouts;
    void add(const RecordEntry& entry);
    void hashAt(const World& world);
    void abandon();  // closes and removes an unfinished file

    Record record_;
    std::unique_ptr<EntryPacker> packer_;  // after open()
    std::string path_;
    std::FILE* file_ = nullptr;
    bool finished_ = false;
    int64_t lastHashed_ = 0;
    std::unique_ptr<RecordingTeam> team1_, team2_;
    std::unique_ptr<RecordingReadouts> readouts_;
};

}  // namespace tarvo

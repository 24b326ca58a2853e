/*
 * Turns a match in progress into a stream of entries for a sink. The core calls the teams and
 * readouts through decorators, which forward each call and pass an entry to add(), stamped with
 * the world's current tick. World hashes are put between those entries at tick boundaries,
 * together with a running digest of the drawings kept. Entry order matters, because a re-play
 * consumes them in sequence and stops at the first one out of place. finish() appends what
 * closing() computes, and from then on add() drops entries until rewound() reopens the writer.
 */
#include "record/record_writer.h"

#include "loader/debug_codec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "record/entry_codec.h"
#include "record/forwarding_readouts.h"
#include "simulation/world_hash.h"

namespace tarvo {

namespace {

RecordEntry entryAt(EntryKind kind, int64_t tick) {
    RecordEntry e;
    e.kind = kind;
    e.tick = tick;
    return e;
}

// A forfeit reason as a record keeps it: at most `cap` bytes, cut where a
// UTF-8 character starts.
std::string cutReason(std::string reason, std::size_t cap) {
    // Past this line the text is longer than `cap`, so reason[cap] below is a valid index.
    if (reason.size() <= cap) return reason;
    // With cap 4 and "abcé" (5 bytes, é being C3 A9), byte 4 is the continuation A9, so n steps
    // back to 3, where C3 starts a character, and "abc" is kept.
    std::size_t n = cap;
    while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80) --n;
    reason.resize(n);
    return reason;
}

}  // namespace

class RecordWriter::RecordingTeam final : public ForwardingTeam {
public:
    RecordingTeam(RecordWriter& writer, Team& inner, int team)
        : ForwardingTeam(&inner), writer_(writer), team_(team), failed_(inner.failed()) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        // The inner team answers first, since the entry copies `robots` as the call leaves them.
        // An entry is added even when the team failed in this call: the re-play expects one for
        // each placement the core asks for.
        inner_->place(world, kind, robots);
        failed_ = inner_->failed();
        RecordEntry e = entryAt(EntryKind::Place, world.ticks);
        e.team = team_;
        e.placeKind = kind;
        e.placements = robots;
        writer_.add(e);
    }

    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_->decide(world, previous, answers);
        failed_ = inner_->failed();
        RecordEntry e = entryAt(EntryKind::Decide, world.ticks);
        e.team = team_;
        e.answers = answers;
        writer_.add(e);
    }

    void decisionDue(const World& world, const Decision& previous) override {
        inner_->decisionDue(world, previous);
        // No entry is written here, but a team can fail in this call too, so the kept answer is
        // refreshed.
        failed_ = inner_->failed();
    }
    // A team fails only in one of its calls: the match driver asks after
    // every tick, so the answer is kept rather than asked through again.
    bool failed() const override { return failed_; }
    int team() const { return team_; }

private:
    RecordWriter& writer_;
    int team_;
    bool failed_;
};

class RecordWriter::RecordingReadouts final : public ForwardingReadouts {
public:
    RecordingReadouts(RecordWriter& writer, Readouts& inner, const World& world)
        : ForwardingReadouts(inner), writer_(writer), world_(world) {}

    void goalScored(Goal which) override {
        RecordEntry e = entryAt(EntryKind::Goal, world_.ticks);
        e.goal = which;
        writer_.add(e);
        ForwardingReadouts::goalScored(which);
    }
    void foulCommitted(int team) override {
        RecordEntry e = entryAt(EntryKind::Foul, world_.ticks);
        e.team = team;
        writer_.add(e);
        ForwardingReadouts::foulCommitted(team);
    }

private:
    RecordWriter& writer_;
    // The referee's callbacks carry no world, so the running one is held by reference to read the
    // current tick from.
    const World& world_;
};

RecordWriter::RecordWriter(RecordSink& sink, std::size_t maxDrawingBytes)
    : sink_(sink), seal_(sink.header()), maxDrawingBytes_(maxDrawingBytes) {}

// Defined here because the unique_ptr members need the complete decorator classes to destroy them.
RecordWriter::~RecordWriter() = default;

Teams RecordWriter::teams(const Teams& inner) {
    // Calling this again destroys the earlier decorators, so the core must no longer hold the
    // pointers it was given before.
    team1_ = inner.team1 ? std::make_unique<RecordingTeam>(*this, *inner.team1, 1) : nullptr;
    team2_ = inner.team2 ? std::make_unique<RecordingTeam>(*this, *inner.team2, 2) : nullptr;
    return {team1_.get(), team2_.get()};
}

Readouts& RecordWriter::readouts(Readouts& inner, const World& world) {
    readouts_ = std::make_unique<RecordingReadouts>(*this, inner, world);
    return *readouts_;
}

void RecordWriter::add(const RecordEntry& entry) {
    if (!finished_) sink_.add(entry);
}

void RecordWriter::drawn(const DebugFrame& frame) {
    if (finished_) return;
    RecordEntry e = entryAt(EntryKind::Drawing, frame.tick);
    e.team = frame.team;
    e.drawing = encodeDebugFrame(frame);
    // Drawings are the first thing a record stops keeping: past the cap a
    // long match's record would be more than a reader holds.
    if (e.drawing.size() > maxDrawingBytes_ - drawingBytes_) {
        // Only this frame is dropped: with a cap of 1000 and 900 bytes kept, a 150-byte frame is
        // left out, yet an 80-byte one after it still fits. A dropped frame doesn't enter the
        // digest.
        ++leftOut_[frame.team == 2 ? 1 : 0];
        return;
    }
    drawingBytes_ += e.drawing.size();
    drawingsDigest_ = drawingsDigestAfter(drawingsDigest_, e);
    add(e);
}

void RecordWriter::moduleChanged(int team, const RecordedModule& module, const World& world) {
    // A hash due at this tick must go in before the module entry, because that entry changes the
    // digest the hash is sealed with.
    ticked(world);
    RecordEntry e = moduleEntry(world.ticks, team, module);
    drawingsDigest_ = drawingsDigestAfter(drawingsDigest_, e);
    add(e);
}

void RecordWriter::pressed(Control control, const World& world) {
    ticked(world);  // the hash of a tick comes before a press after it
    RecordEntry e = entryAt(EntryKind::Press, world.ticks);
    e.control = control;
    add(e);
}

RecordEntry RecordWriter::hashEntry(const World& world) const {
    RecordEntry e = entryAt(EntryKind::Hash, world.ticks);
    // The digest is stored beside the hash because the re-play doesn't compute it: it feeds this
    // value back into the seal to check the hash.
    e.drawingsDigest = drawingsDigest_;
    e.hash = seal_.hashEntry(worldHash(world), drawingsDigest_);
    return e;
}

void RecordWriter::boundary(const World& world) {
    // pressed() and moduleChanged() also come through here, so one tick can arrive several times.
    // lastHashed_ keeps its hash to a single entry; the re-play takes one per due tick and
    // diverges on a second.
    if (world.ticks % kHashEveryTicks == 0 && world.ticks != lastHashed_ && world.ticks > 0) {
        lastHashed_ = world.ticks;
        add(hashEntry(world));
    }
    if (!finished_) sink_.boundary();
}

std::vector<RecordEntry> RecordWriter::closing(const World& world) const {
    std::vector<RecordEntry> entries;
    if (finished_) return entries;
    // lastHashed_ is left alone, as this only previews the entries. The hash goes first because
    // the re-play checks it right after the tick, before it looks for forfeits or the end.
    if (world.ticks % kHashEveryTicks == 0 && world.ticks != lastHashed_ && world.ticks > 0)
        entries.push_back(hashEntry(world));
    RecordEntry end = entryAt(EntryKind::End, world.ticks);
    std::vector<const RecordEntry*> forfeits;
    // Two teams that failed in one tick go in the order they failed: the
    // re-play takes the first for the one that forfeits, as the match did.
    std::array<const RecordingTeam*, 2> teams{team1_.get(), team2_.get()};
    // If team 1 failed at 500 ns and team 2 at 300 ns, team 2 comes first; on equal times team 1
    // stays first.
    if (teams[0] && teams[1] && teams[0]->failed() && teams[1]->failed() &&
        teams[1]->failedAtNs() < teams[0]->failedAtNs())
        std::swap(teams[0], teams[1]);
    for (const RecordingTeam* team : teams) {
        if (team == nullptr) continue;
        if (team->failed()) {
            RecordEntry f = entryAt(EntryKind::Forfeit, world.ticks);
            f.team = team->team();
            // The reason is cut before sealing, so the end hash is computed from the same text the
            // re-play reads back.
            f.reason = cutReason(team->failure(), forfeitReasonCap(sink_.header().formatVersion));
            entries.push_back(f);
        }
        // Indexed by team number, not loop position, since the two may have been swapped above.
        end.overruns[static_cast<std::size_t>(team->team() - 1)] = team->overruns();
    }
    // Pointers are collected only once the forfeits are all in, because a push_back may reallocate
    // the vector and leave earlier pointers dangling.
    for (const RecordEntry& e : entries)
        if (e.kind == EntryKind::Forfeit) forfeits.push_back(&e);
    end.drawingsLeftOut = leftOut_;
    end.drawingsDigest = drawingsDigest_;
    // The seal takes `end` itself, so its overruns, left-out counts and digest have to be filled
    // in before this call.
    end.hash = seal_.endEntry(worldHash(world), forfeits, end);
    entries.push_back(end);
    return entries;
}

bool RecordWriter::finish(const World& world, std::string& error) {
    if (finished_) return true;
    for (const RecordEntry& e : closing(world)) add(e);
    // Set only after the loop, as add() would otherwise drop the closing entries.
    finished_ = true;
    return sink_.close(error);
}

void RecordWriter::rewound(const Record& earlier) {
    finished_ = false;
    lastHashed_ = 0;
    drawingBytes_ = 0;
    drawingsDigest_ = 0;
    for (const RecordEntry& e : earlier.entries) {
        if (e.kind != EntryKind::Drawing) continue;
        drawingBytes_ += e.drawing.size();
        drawingsDigest_ = drawingsDigestAfter(drawingsDigest_, e);
    }
    // Searches from the back for the latest hash, so that its tick is not hashed again when play
    // resumes there. Without one, lastHashed_ stays 0.
    for (auto it = earlier.entries.rbegin(); it != earlier.entries.rend(); ++it) {
        if (it->kind == EntryKind::Hash) {
            lastHashed_ = it->tick;
            break;
        }
    }
}

}  // namespace tarvo

#include "record/record_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record/forwarding_readouts.h"
#include "record/record_codec.h"
#include "simulation/world_hash.h"

namespace tarvo {

namespace {

RecordEntry entryAt(EntryKind kind, int64_t tick) {
    RecordEntry e;
    e.kind = kind;
    e.tick = tick;
    return e;
}

RecordEntry hashEntry(const World& world) {
    RecordEntry e = entryAt(EntryKind::Hash, world.ticks);
    e.hash = worldHash(world);
    return e;
}

}  // namespace

class RecordWriter::RecordingTeam final : public Team {
public:
    RecordingTeam(RecordWriter& writer, Team& inner, int team) :
        writer_(writer), inner_(inner), team_(team), failed_(inner.failed()) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        inner_.place(world, kind, robots);
        failed_ = inner_.failed();
        RecordEntry e = entryAt(EntryKind::Place, world.ticks);
        e.team = team_;
        e.placeKind = kind;
        e.placements = robots;
        writer_.add(e);
    }

    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_.decide(world, previous, answers);
        failed_ = inner_.failed();
        RecordEntry e = entryAt(EntryKind::Decide, world.ticks);
        e.team = team_;
        e.answers = answers;
        writer_.add(e);
    }

    void decisionDue(const World& world, const Decision& previous) override {
        inner_.decisionDue(world, previous);
        failed_ = inner_.failed();
    }
    // A team fails only in one of its calls: the match driver asks after
    // every tick, so the answer is kept rather than asked through again.
    bool failed() const override { return failed_; }
    std::string failure() const override { return inner_.failure(); }
    int64_t failedAtNs() const override { return inner_.failedAtNs(); }
    int64_t overruns() const override { return inner_.overruns(); }
    int team() const { return team_; }

private:
    RecordWriter& writer_;
    Team& inner_;
    int team_;
    bool failed_;
};

class RecordWriter::RecordingReadouts final : public ForwardingReadouts {
public:
    RecordingReadouts(RecordWriter& writer, Readouts& inner, const World& world) :
        ForwardingReadouts(inner), writer_(writer), world_(world) {}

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
    const World& world_;
};

RecordWriter::RecordWriter() = default;

RecordWriter::~RecordWriter() { abandon(); }

// The record is written to a file of its own beside the target and renamed
// onto it only once whole: a match that fails, is interrupted or crashes
// never leaves a cut record behind, and never empties a good one that a
// previous run left at the same path.
std::string RecordWriter::partPath(const std::string& path) { return path + ".part"; }

void RecordWriter::abandon() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(partPath(path_).c_str());
}

bool RecordWriter::open(const std::string& path, const RecordHeader& header, std::string& error) {
    std::FILE* f = std::fopen(partPath(path).c_str(), "wb");
    if (f == nullptr) {
        error = "cannot write the record " + path + ": " + std::strerror(errno);
        return false;
    }
    abandon();
    file_ = f;
    path_ = path;
    start(header);
    // Entries for a file are packed as they come: a match that fouls on
    // every tick must not hold hundreds of megabytes of entries.
    packer_ = std::make_unique<EntryPacker>();
    return true;
}

void RecordWriter::start(const RecordHeader& header) {
    record_ = Record{};
    record_.header = header;
    record_.header.formatVersion = kRecordFormatVersion;
    packer_.reset();
    finished_ = false;
    lastHashed_ = 0;
}

Teams RecordWriter::teams(const Teams& inner) {
    team1_ = inner.team1 ? std::make_unique<RecordingTeam>(*this, *inner.team1, 1) : nullptr;
    team2_ = inner.team2 ? std::make_unique<RecordingTeam>(*this, *inner.team2, 2) : nullptr;
    return {team1_.get(), team2_.get()};
}

Readouts& RecordWriter::readouts(Readouts& inner, const World& world) {
    readouts_ = std::make_unique<RecordingReadouts>(*this, inner, world);
    return *readouts_;
}

void RecordWriter::add(const RecordEntry& entry) {
    if (finished_) return;
    if (packer_) {
        packer_->add(entry);
    } else {
        record_.entries.push_back(entry);
    }
}

void RecordWriter::pressed(Control control, const World& world) {
    ticked(world);  // the hash of a tick comes before a press after it
    RecordEntry e = entryAt(EntryKind::Press, world.ticks);
    e.control = control;
    add(e);
}

void RecordWriter::hashAt(const World& world) {
    if (world.ticks == lastHashed_) return;
    lastHashed_ = world.ticks;
    add(hashEntry(world));
}

Record RecordWriter::snapshot(const World& world) const {
    Record r = record_;
    if (finished_) return r;
    if (world.ticks % kHashEveryTicks == 0 && world.ticks != lastHashed_)
        r.entries.push_back(hashEntry(world));
    RecordEntry e = entryAt(EntryKind::End, world.ticks);
    for (const RecordingTeam* team : {team1_.get(), team2_.get()}) {
        if (team == nullptr) continue;
        if (team->failed()) {
            RecordEntry f = entryAt(EntryKind::Forfeit, world.ticks);
            f.team = team->team();
            f.reason = team->failure();
            r.entries.push_back(f);
        }
        e.overruns[static_cast<std::size_t>(team->team() - 1)] = team->overruns();
    }
    e.hash = worldHash(world);
    r.entries.push_back(e);
    // A match with no set length (the desktop's) is as long as it was played.
    r.header.ticks = std::max(r.header.ticks, world.ticks);
    return r;
}

void RecordWriter::restore(const Record& earlier) {
    record_ = earlier;
    finished_ = false;
    lastHashed_ = 0;
    for (auto it = record_.entries.rbegin(); it != record_.entries.rend(); ++it) {
        if (it->kind == EntryKind::Hash) {
            lastHashed_ = it->tick;
            break;
        }
    }
}

bool RecordWriter::finish(const World& world, std::string& error) {
    if (finished_) return true;
    Record ended = snapshot(world);
    if (packer_) {
        // Only the closing entries are held here; the rest are packed already.
        for (const RecordEntry& e : ended.entries) packer_->add(e);
        record_.header = ended.header;
    } else {
        record_ = std::move(ended);
    }
    finished_ = true;
    if (file_ == nullptr) return true;

    const std::string bytes = packer_->seal(encodeHeaderFields(record_.header));
    packer_.reset();
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    const int writeErr = errno;
    const bool closed = std::fclose(file_) == 0;
    const int closeErr = errno;
    file_ = nullptr;
    const std::string part = partPath(path_);
    if (!wrote || !closed) {
        std::remove(part.c_str());
        error = "cannot write the record " + path_ + ": " +
                std::strerror(!wrote ? writeErr : closeErr);
        return false;
    }
    if (std::rename(part.c_str(), path_.c_str()) != 0) {
        const int renameErr = errno;
        std::remove(part.c_str());
        error = "cannot write the record " + path_ + ": " + std::strerror(renameErr);
        return false;
    }
    return true;
}

}  // namespace tarvo

#include "record/replay.h"

#include "loader/debug_codec.h"

#include <algorithm>

#include "record/entry_codec.h"
#include "record/forwarding_readouts.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "simulation/world_hash.h"

namespace tarvo {

// A team that answers from the record. When the core asks something the
// record does not hold, it leaves the robots as they are and the player
// notes the divergence.
class RecordPlayer::ReplayTeam final : public Team {
public:
    ReplayTeam(RecordPlayer& player, int team) : player_(player), team_(team) {}

    // The answer is copied out before next_ moves, and next_ moves only on a match, so after a
    // mismatch here position() still points at the entry that did not fit.
    void place(const World&, int16_t kind, TeamPlacements& robots) override {
        const RecordEntry* e = player_.expect(EntryKind::Place);
        if (e == nullptr) return;
        if (e->team != team_ || e->placeKind != kind) {
            player_.diverge("the core asks team " + std::to_string(team_) + " to place for restart kind " +
                            std::to_string(kind) + ", the record has team " + std::to_string(e->team) +
                            " and kind " + std::to_string(e->placeKind));
            return;
        }
        robots = e->placements;
        ++player_.next_;
    }

    void decide(const World&, const Decision&, TeamAnswers& answers) override {
        const RecordEntry* e = player_.expect(EntryKind::Decide);
        if (e == nullptr) return;
        if (e->team != team_) {
            player_.diverge("the core asks team " + std::to_string(team_) +
                            " to decide, the record has team " + std::to_string(e->team));
            return;
        }
        answers = e->answers;
        ++player_.next_;
    }

    // As the recorded team was at the end of its match. Of two teams that
    // failed in one tick the record names the first to fail first: its
    // place among the forfeits stands for the time it failed.
    bool failed() const override { return failed_; }
    std::string failure() const override { return failure_; }
    int64_t failedAtNs() const override { return failedAt_; }
    int64_t overruns() const override { return overruns_; }

    void forfeit(const std::string& reason, int64_t order) {
        failed_ = true;
        failure_ = reason;
        failedAt_ = order;
    }
    void clearForfeit() {
        failed_ = false;
        failure_.clear();
        failedAt_ = 0;
    }
    void setOverruns(int64_t n) { overruns_ = n; }

private:
    RecordPlayer& player_;
    int team_;
    bool failed_ = false;
    std::string failure_;
    int64_t overruns_ = 0;
    int64_t failedAt_ = 0;
};

// Passes everything to the host's readouts and checks the referee's events.
class RecordPlayer::CheckingReadouts final : public ForwardingReadouts {
public:
    CheckingReadouts(RecordPlayer& player, Readouts& inner) : ForwardingReadouts(inner), player_(player) {}

    // The event reaches the host's readouts even when it does not match or the re-play has already
    // diverged, so the host sees what this run did, not what the record says.
    void goalScored(Goal which) override {
        if (const RecordEntry* e = player_.expect(EntryKind::Goal)) {
            if (e->goal != which)
                player_.diverge("a goal in the other goal than the record's");
            else
                ++player_.next_;
        }
        ForwardingReadouts::goalScored(which);
    }
    void foulCommitted(int team) override {
        if (const RecordEntry* e = player_.expect(EntryKind::Foul)) {
            if (e->team != team)
                player_.diverge("a foul of team " + std::to_string(team) + ", the record has team " +
                                std::to_string(e->team));
            else
                ++player_.next_;
        }
        ForwardingReadouts::foulCommitted(team);
    }

private:
    RecordPlayer& player_;
};

RecordPlayer::RecordPlayer(const Record& record, World& world, Readouts& out)
    : entries_(&record.entries),
      complete_(record.complete),
      seal_(record.header),
      world_(world),
      team1_(std::make_unique<ReplayTeam>(*this, 1)),
      team2_(std::make_unique<ReplayTeam>(*this, 2)),
      readouts_(std::make_unique<CheckingReadouts>(*this, out)),
      teams_{team1_.get(), team2_.get()},
      playing_(teams_) {
    startFrom(record.header);
}

RecordPlayer::RecordPlayer(RecordStream& stream, World& world, Readouts& out)
    : stream_(&stream),
      entries_(&window_),
      seal_(stream.header()),
      world_(world),
      team1_(std::make_unique<ReplayTeam>(*this, 1)),
      team2_(std::make_unique<ReplayTeam>(*this, 2)),
      readouts_(std::make_unique<CheckingReadouts>(*this, out)),
      teams_{team1_.get(), team2_.get()},
      playing_(teams_) {
    startFrom(stream.header());
}

// Defined here because the unique_ptr members need the full ReplayTeam and CheckingReadouts types
// to delete them, and the header only declares those.
RecordPlayer::~RecordPlayer() = default;

World recordStartWorld(const RecordHeader& header) {
    return header.scenario ? scenarioWorld(*header.scenario) : makeInitialWorld();
}

void RecordPlayer::startFrom(const RecordHeader& header) {
    // A match from a scenario starts from its world (its first press puts
    // it into play).
    if (!header.scenario) return;
    scenario_ = header.scenario;
    world_ = recordStartWorld(header);
}

Teams RecordPlayer::teams() const { return teams_; }

// Does not interrupt a running tick(): until the core returns, expect() gives null, so the
// recorded teams leave their answer arguments alone and events go unchecked.
void RecordPlayer::diverge(const std::string& what) {
    if (state_ == Step::Diverged) return;  // the first difference is the one that counts
    state_ = Step::Diverged;
    divergedAt_ = world_.ticks;
    divergence_ = what;
}

const RecordEntry* RecordPlayer::peek() {
    // Drawings are notes beside the match that the core never asks for (a
    // viewer reads them with drawingsOf): the player passes over them.
    for (;;) {
        const RecordEntry* e = peekEntry();
        if (e != nullptr && e->kind == EntryKind::Module) {
            // A reload beside the match: which module played from then on.
            modules_.push_back(*e);
            ++next_;
            continue;
        }
        if (e == nullptr || e->kind != EntryKind::Drawing) return e;
        DebugFrame frame;
        if (decodeDebugFrame(e->drawing, e->team, e->tick, frame)) {
            countFrame(frame, drawn_[frame.team == 2 ? 1 : 0]);
            if (onDrawing_) onDrawing_(frame);
        }
        ++next_;
    }
}

// next_ counts from the record's start, while entries_ holds only the entries from base_ on. With
// base_ 1000 and 500 entries in window_, next_ 1200 gives window_[200]; when next_ reaches 1500,
// base_ becomes 1500 and the next chunk is read.
const RecordEntry* RecordPlayer::peekEntry() {
    if (next_ - base_ < entries_->size()) return &(*entries_)[next_ - base_];
    if (stream_ == nullptr) return nullptr;
    while (next_ - base_ >= window_.size()) {
        base_ += window_.size();
        if (!stream_->next(window_, readError_)) {
            complete_ = readError_.empty() && stream_->complete();
            stream_ = nullptr;  // nothing more to read
            if (!readError_.empty()) diverge("the record cannot be read on: " + readError_);
            return nullptr;
        }
    }
    return &window_[next_ - base_];
}

// The returned pointer lasts until a later peek() loads another chunk, so callers copy what they
// need from it. next_ stays on the entry; the caller moves it after checking the other fields.
const RecordEntry* RecordPlayer::expect(EntryKind kind) {
    if (state_ == Step::Diverged) return nullptr;
    const char* what = entryKindName(kind);
    const RecordEntry* next = peek();
    if (next == nullptr) {
        diverge(std::string("the core asks for ") + what + " after the record's end");
        return nullptr;
    }
    const RecordEntry& e = *next;
    if (e.kind != kind || e.tick != world_.ticks) {
        diverge(std::string("the core asks for ") + what + " in tick " + std::to_string(world_.ticks) +
                ", the record has " + entryKindName(e.kind) + " in tick " + std::to_string(e.tick));
        return nullptr;
    }
    return &e;
}

void RecordPlayer::press(Control control) {
    switch (control) {
        case Control::KickOff:
            kickOff(world_, playing_, *readouts_);
            break;
        case Control::PauseToggle:
            world_.running = !world_.running;
            break;
        case Control::ScenarioStart:
            if (!scenario_)
                diverge("the record starts a scenario, but its header holds none");
            else
                restartScenario(world_, playing_, *readouts_, *scenario_);
            break;
        case Control::End:
            break;  // the end entry that follows stops the re-play
    }
}

RecordPlayer::Step RecordPlayer::step() {
    if (state_ != Step::Ticked) return state_;
    // Most ticks hold nothing for the time between ticks: one comparison.
    const RecordEntry* next = peek();
    if (next == nullptr || next->tick <= world_.ticks) {
        if (!betweenTicks()) return state_;
    }
    if (!world_.running) {
        // The record goes on in a tick that cannot run.
        diverge("the record goes on, but the match stands still");
        divergedAt_ = world_.ticks + 1;
        return state_;
    }

    tick(world_, playing_, *readouts_);
    if (state_ == Step::Diverged) return state_;
    if (world_.ticks % kHashEveryTicks == 0) {
        if (const RecordEntry* h = expect(EntryKind::Hash)) {
            if (h->hash != seal_.hashEntry(worldHash(world_), h->drawingsDigest)) {
                diverge(seal_.bindsDrawings() ? "the world hash, or the drawings before it, differ"
                                              : "the world hash differs");
                return state_;
            }
            ++next_;
        }
    }
    return state_;
}

bool RecordPlayer::betweenTicks() {
    const RecordEntry* e = nullptr;

    while ((e = peek()) != nullptr && e->kind == EntryKind::Press && e->tick == world_.ticks) {
        ++next_;
        press(e->control);
        if (state_ == Step::Diverged) return false;
    }
    // A team that could not go on ends the match in the tick it failed.
    // (Copies: a streamed record's next chunk replaces the entries read.)
    std::vector<RecordEntry> forfeitEntries;
    while ((e = peek()) != nullptr && e->kind == EntryKind::Forfeit && e->tick == world_.ticks) {
        forfeitEntries.push_back(*e);
        (e->team == 1 ? team1_ : team2_)->forfeit(e->reason, static_cast<int64_t>(forfeitEntries.size()));
        ++next_;
    }
    std::vector<const RecordEntry*> forfeits;
    for (const RecordEntry& f : forfeitEntries) forfeits.push_back(&f);
    const bool forfeited = !forfeits.empty();
    e = peek();
    if (state_ == Step::Diverged) return false;  // the file could not be read on
    if (e == nullptr) {
        // A record whose writer stopped ends here, verified up to its last
        // world hash; any other has an end entry (the reader sees to it).
        if (!complete_ && !forfeited) {
            state_ = Step::Finished;
            return false;
        }
        diverge("the record stops without an end");
        return false;
    }
    if (e->kind == EntryKind::End && e->tick == world_.ticks) {
        team1_->setOverruns(e->overruns[0]);
        team2_->setOverruns(e->overruns[1]);
        drawingsLeftOut_ = e->drawingsLeftOut;
        if (e->hash != seal_.endEntry(worldHash(world_), forfeits, *e)) {
            diverge(seal_.bindsDrawings() ? "the final world hash, or the drawings before it, differ"
                                          : "the final world hash differs");
            return false;
        }
        ++next_;
        state_ = Step::Finished;
        return false;
    }
    if (forfeited) {
        diverge("the record goes on after a forfeit");
        return false;
    }
    if (e->tick <= world_.ticks) {
        diverge(std::string("the record has ") + entryKindName(e->kind) + " in tick " +
                std::to_string(e->tick) + " that the core never asked for");
        return false;
    }
    return true;
}

// The position indexes entries_ directly, as base_ stays 0 for a whole record; one past the end is
// cut to the end. The world is not touched here.
void RecordPlayer::resume(std::size_t position) {
    next_ = std::min(position, entries_->size());
    state_ = Step::Ticked;
    divergedAt_ = -1;
    divergence_.clear();
    team1_->clearForfeit();
    team2_->clearForfeit();
}

RecordPlayer::Step RecordPlayer::run() {
    while (step() == Step::Ticked) {}
    return state_;
}

}  // namespace tarvo

// Plays a recorded match again with no module loaded: two teams answer from
// the record, the recorded button presses are pressed again at their ticks,
// and every referee event and stored world hash is checked as it comes. The
// first difference stops the re-play as diverged, with the tick it shows in.
//
//   Record record;  readRecord(path, record, error);
//   World world = makeInitialWorld();
//   RecordPlayer player(record, world, readouts);
//   while (player.step() == RecordPlayer::Step::Ticked) { ... draw, trace ... }
//   if (player.diverged()) ... player.divergedAt() ...
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "loader/debug_frame.h"
#include "record/record.h"
#include "record/record_stream.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

// The world a record's match starts from: its scenario's, or the initial one.
World recordStartWorld(const RecordHeader& header);

class RecordPlayer {
public:
    enum class Step {
        Ticked,    // one running tick was played; more follow
        Finished,  // the record's end: every hash matched (an incomplete record:
                   // the end of what its writer wrote, see Record::complete)
        Diverged,  // the match left its record (see divergedAt, divergence)
    };

    // `record`, `world` and `out` must outlive the player. `world` starts as
    // makeInitialWorld() leaves it (the player sets it to the scenario of a
    // record that has one); the player drives it through the core's
    // own kickOff and tick, with `out` seeing everything as in a live match.
    RecordPlayer(const Record& record, World& world, Readouts& out);
    // Plays a record as `stream` reads it, holding only the chunk it is at
    // (position() and resume() are for a whole record only). A file found
    // damaged on the way stops the re-play as diverged, with readError() set.
    RecordPlayer(RecordStream& stream, World& world, Readouts& out);
    ~RecordPlayer();
    RecordPlayer(const RecordPlayer&) = delete;
    RecordPlayer& operator=(const RecordPlayer&) = delete;

    // Presses the buttons recorded for the ticks played so far, then plays
    // one running tick and checks it; at the record's end checks the final
    // hash instead. Once Finished or Diverged, returns that again.
    Step step();
    // Steps until Finished or Diverged.
    Step run();

    bool finished() const { return state_ == Step::Finished; }
    bool diverged() const { return state_ == Step::Diverged; }
    // The running tick in which the re-play first differed from its record.
    int64_t divergedAt() const { return divergedAt_; }
    // What differed, for a developer ("a world hash differs", ...).
    const std::string& divergence() const { return divergence_; }
    // Streamed: the file's fault that stopped the re-play (one line), or empty.
    const std::string& readError() const { return readError_; }
    // Once finished: whether the record ended with its end entry (false: its
    // writer stopped, and the re-play went as far as it holds).
    bool complete() const { return complete_; }

    // The recorded teams, as the player hands them to the core.
    Teams teams() const;
    // What the teams drew (the debug channel), counted as the player passed
    // over it so far; `onDrawing`, if set, sees each frame as it is passed.
    const std::array<DebugCounts, 2>& drawingCounts() const { return drawn_; }
    void onDrawing(std::function<void(const DebugFrame&)> f) { onDrawing_ = std::move(f); }
    // The module reloads passed so far (Module entries, in order): which
    // module file, by its SHA-256, each team played from which tick on.
    const std::vector<RecordEntry>& moduleChanges() const { return modules_; }
    // Once finished: each team's drawing frames its writer left out (the
    // record held all the drawings a record may).
    const std::array<int64_t, 2>& drawingsLeftOut() const { return drawingsLeftOut_; }
    // Whether a finished re-play proves the drawings too: the record's seals
    // bind them (version 3 on). Before, anyone could have changed them.
    bool drawingsProven() const { return seal_.bindsDrawings(); }
    // Has the core call `playing` instead: wrappers around teams() that pass
    // every call on to them (a re-run puts a module beside one of them, to
    // compare its answers with the record's). They must outlive the player.
    void playWith(const Teams& playing) { playing_ = playing; }

    // Where the player stands in the record, to come back to it: resume()
    // with a position taken earlier, after putting the world back to the one
    // the caller saved along with that position, goes on from there (also
    // after the end or a divergence).
    std::size_t position() const { return next_; }
    void resume(std::size_t position);

private:
    class ReplayTeam;
    class CheckingReadouts;
    friend class ReplayTeam;
    friend class CheckingReadouts;

    // The next entry if it is of `kind` and stamped with the current tick;
    // otherwise marks the divergence and returns null.
    const RecordEntry* expect(EntryKind kind);
    // The entry at next_, or null past the last one (streamed: reading the
    // next chunk first).
    const RecordEntry* peek();
    // The same, drawings included (peek() counts them and passes them over).
    const RecordEntry* peekEntry();
    void diverge(const std::string& what);
    void press(Control control);
    // The world a scenario's record starts from (the constructors).
    void startFrom(const RecordHeader& header);
    // The presses, forfeits and end due before the next tick; false once
    // the re-play is over (finished or diverged).
    bool betweenTicks();

    // A whole record (entries_ points into it), or
    RecordStream* stream_ = nullptr;   // one read as it plays
    std::vector<RecordEntry> window_;  // streamed: the entries read, from base_
    const std::vector<RecordEntry>* entries_;
    std::size_t base_ = 0;  // the index in the record of (*entries_)[0]
    bool complete_ = true;
    std::string readError_;
    RecordSeal seal_;
    std::optional<Scenario> scenario_;  // the record's, if it has one
    std::vector<RecordEntry> modules_;  // the module reloads passed
    World& world_;
    std::size_t next_ = 0;
    Step state_ = Step::Ticked;
    int64_t divergedAt_ = -1;
    std::string divergence_;
    std::unique_ptr<ReplayTeam> team1_, team2_;
    std::unique_ptr<CheckingReadouts> readouts_;
    Teams teams_;
    Teams playing_;
    std::array<DebugCounts, 2> drawn_{};
    std::array<int64_t, 2> drawingsLeftOut_{0, 0};
    std::function<void(const DebugFrame&)>
        onDrawing_;  // what the core calls: teams_ unless playWith() said otherwise
};

}  // namespace tarvo

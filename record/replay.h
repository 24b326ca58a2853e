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
#include <cstdint>
#include <memory>
#include <string>

#include "record/record.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class RecordPlayer {
public:
    enum class Step {
        Ticked,    // one running tick was played; more follow
        Finished,  // the record's end: every hash matched (an incomplete record:
                   // the end of what its writer wrote, see Record::complete)
        Diverged,  // the match left its record (see divergedAt, divergence)
    };

    // `record`, `world` and `out` must outlive the player. `world` starts as
    // makeInitialWorld() leaves it; the player drives it through the core's
    // own kickOff and tick, with `out` seeing everything as in a live match.
    RecordPlayer(const Record& record, World& world, Readouts& out);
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

    // The recorded teams, as the player hands them to the core.
    Teams teams() const;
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
    void diverge(const std::string& what);
    void press(Control control);
    // Passes over the drawings at the current entry: notes beside the match
    // that the core never asks for (a viewer reads them with drawingsOf).
    void passDrawings();
    // The presses, forfeits and end due before the next tick; false once
    // the re-play is over (finished or diverged).
    bool betweenTicks();

    const Record& record_;
    RecordSeal seal_;
    World& world_;
    std::size_t next_ = 0;
    Step state_ = Step::Ticked;
    int64_t divergedAt_ = -1;
    std::string divergence_;
    std::unique_ptr<ReplayTeam> team1_, team2_;
    std::unique_ptr<CheckingReadouts> readouts_;
    Teams teams_;
    Teams playing_;  // what the core calls: teams_ unless playWith() said otherwise
};

}  // namespace tarvo

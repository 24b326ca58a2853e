// The live match's last seconds again: every world the live match went
// through in its last kInstantReplayTicks running ticks is kept as it was,
// with the panel's values, each team's decisions and what its module drew,
// so that the instant replay shows exactly what was played (whether a
// record is written or not) and needs no module. The live match waits
// meanwhile, its world kept aside, and goes on from it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "display/play/decision_log.h"
#include "loader/debug_frame.h"

#include "display/play/match_events.h"
#include "display/play/match_source.h"
#include "display/play/panel_values.h"
#include "simulation/match_constants.h"
#include "simulation/world.h"

namespace tarvo {

// How far back an instant replay goes: 30 s of match time.
constexpr int64_t kInstantReplayTicks = 30 * kTicksPerSecond;

// The worlds of the live match's last `span` running ticks, and the one
// before them: from the kick-off while the match is younger.
class MatchHistory {
public:
    struct Moment {
        World world;
        PanelValues panel;
    };
    explicit MatchHistory(int64_t span = kInstantReplayTicks) : span_(span) {}

    // A new match: what was kept is forgotten.
    void clear();
    // The world after a running tick (or a start), with the panel's values then.
    void keep(const World& world, const PanelValues& panel);
    // A team's decision cycle and what its module drew (before the world of its tick is kept).
    void decided(int team, const TeamDecision& decision);
    void drawn(const DebugFrame& frame);

    bool empty() const { return count_ == 0; }
    int64_t firstTick() const { return slot(0).world.ticks; }
    int64_t lastTick() const { return slot(count_ - 1).world.ticks; }
    // The moment of running tick `tick`, clamped to what is kept; not empty.
    const Moment& at(int64_t tick) const;
    // As the live match had them at running tick `tick`: team 1's or 2's
    // last decision, the drawing in force, and the drawing of its decision
    // cycle at `tick` (null for none).
    TeamDecision decisionAt(int team, int64_t tick) const;
    const DebugFrame* drawingAt(int team, int64_t tick) const;
    const DebugFrame* cycleDrawing(int team, int64_t tick) const;

private:
    // Forgets what stood before the first kept world, but the one in force there.
    template <class T>
    void prune(std::deque<T>& kept) const;

    // The `i`th kept moment, from the oldest.
    const Moment& slot(std::size_t i) const { return kept_[(first_ + i) % kept_.size()]; }

    int64_t span_;
    // One moment a running tick, in a ring made once: a tick's world is
    // copied over the oldest, nothing is allocated as the match plays.
    std::vector<Moment> kept_;
    std::size_t first_ = 0;  // the oldest's place in the ring
    std::size_t count_ = 0;
    std::array<std::deque<TeamDecision>, 2> decisions_;
    std::array<std::deque<DebugFrame>, 2> frames_;
};

// The kept worlds as a source the player can seek in: it plays, pauses,
// steps and goes back within them, showing each world as it was, and ends
// where the live match waits.
class InstantReplaySource : public MatchSource {
public:
    // All outlive the source; `history` is not kept during the replay.
    InstantReplaySource(World& world, PanelTracker& panel, const MatchHistory& history,
                        const std::vector<MatchEvent>& events)
        : world_(world), panel_(panel), history_(history), events_(events) {}

    bool playing() const override { return playing_; }
    void setPlaying(bool on) override { playing_ = on; }
    bool tick() override;
    // "Iniciar Simulação" is for the live match: nothing here.
    void kickOff() override {}
    bool canSeek() const override { return true; }
    int64_t lastTick() const override { return history_.lastTick(); }
    void seek(int64_t tick) override { show(tick); }
    // The start of what is kept: 30 s before live, or the kick-off.
    void seekToStart() override { show(history_.firstTick()); }
    const std::vector<MatchEvent>& events() const override { return events_; }
    TeamDecision lastDecision(int team) const override { return history_.decisionAt(team, world_.ticks); }
    const DebugFrame* drawingAt(int team) const override { return history_.drawingAt(team, world_.ticks); }
    const DebugFrame* cycleDrawing(int team, int64_t tick) const override {
        return history_.cycleDrawing(team, tick);
    }

private:
    void show(int64_t tick);

    World& world_;
    PanelTracker& panel_;
    const MatchHistory& history_;
    const std::vector<MatchEvent>& events_;
    bool playing_ = false;
};

}  // namespace tarvo

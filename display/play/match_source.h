// Where the ticks a match player plays come from: a live match played by two
// teams, or a recorded one. The player paces and steps; the source knows how
// a tick, a kick-off and a step are done, and whether it can go back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/play/decision_log.h"
#include "display/play/match_events.h"
#include "loader/debug_frame.h"
#include "simulation/world.h"

namespace tarvo {

class MatchSource {
public:
    virtual ~MatchSource() = default;

    // Whether the match plays on when the player ticks it.
    virtual bool playing() const = 0;
    virtual void setPlaying(bool on) = 0;
    // One running tick. False when none ran (the match stands still, a team
    // stopped it, or the record ended).
    virtual bool tick() = 0;
    // "Iniciar Simulação".
    virtual void kickOff() = 0;
    // A step forward while paused: the player ticks between the two (a
    // source that can seek steps by seeking instead).
    virtual void beginStep() {}
    virtual void endStep() {}
    // "Terminar" or the main window closed.
    virtual void endRequested() {}

    // Whether the source can go anywhere in its match (a record), and where
    // its match ends (running tick; only when it can).
    virtual bool canSeek() const { return false; }
    virtual int64_t lastTick() const { return 0; }
    // Shows running tick `tick` (clamped to the match).
    virtual void seek(int64_t /*tick*/) {}
    // The start of play: the first kick-off's places.
    virtual void seekToStart() {}

    // The goals and fouls so far (a record: all of them).
    virtual const std::vector<MatchEvent>& events() const = 0;

    // What team 1 or 2 was shown at its last decision cycle and what it answered.
    virtual TeamDecision lastDecision(int team) const = 0;

    // What team 1 or 2's module drew for the cycle in force at the tick
    // shown (its drawing stands until its next cycle); null for none.
    virtual const DebugFrame* drawingAt(int /*team*/) const { return nullptr; }
    // What team 1 or 2's module drew in its decision cycle of running tick
    // `tick`, not a restart's placement drawn at the same tick; null for none.
    virtual const DebugFrame* cycleDrawing(int /*team*/, int64_t /*tick*/) const { return nullptr; }

    // A team could not go on; the message the window shows, once. Empty when
    // there is nothing new to say.
    virtual std::string takeFailure() { return {}; }
};

}  // namespace tarvo

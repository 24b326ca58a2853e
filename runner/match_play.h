// One headless match: the kick-off and N running ticks of the core's own tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "loader/match_clock.h"
#include "record/scenario.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"
#include "runner/referee_log.h"
#include "runner/match_result.h"

namespace tarvo {

constexpr int64_t kProgressEveryTicks = 1 << 16;  // ticks between progress reports
// A match also reports at least this often in wall time (looked at every
// kWordCheckTicks ticks): the runner takes a match it has long heard nothing
// of for hung, and a slow but healthy one must not look so.
constexpr int64_t kWordEveryNs = 1'000'000'000;
constexpr int64_t kWordCheckTicks = 256;

// Watches a match from the inside (a recording, a trace): it may put
// decorators around the teams and the readouts, and it hears of the start
// and of every tick. The default of each hook does nothing.
class MatchObserver {
public:
    virtual ~MatchObserver() = default;
    // Before anything happens: may replace teams and out with wrappers that
    // pass every call through (they must outlive the match). `world` is the
    // world the match is played on; the teams it gets are the ones the core
    // calls (on the match clock, already clocked).
    virtual void begin(const World& /*world*/, Teams& /*teams*/, Readouts*& /*out*/) {}
    // Just before the kick-off, or before the world starts running without one.
    virtual void starting(const World& /*world*/, bool /*kickOff*/) {}
    // After each running tick.
    virtual void ticked(const World& /*world*/) {}
    // After the last tick (the match's length, or a forfeit).
    virtual void finished(const World& /*world*/) {}
};

// One match as it goes, tick by tick, on a world of the caller's: what
// playMatch plays to its end in one call, and what the desktop's live match
// plays a few ticks a frame. The observer, if any, wraps the teams and the
// readouts once, here, around the referee log; the teams are asked whether
// they failed only after a tick in which one was called.
class MatchRun {
public:
    // `teams`: the teams the core calls (on the match clock, already
    // clocked). The world, the teams and the observer outlive the run.
    MatchRun(World& world, const Teams& teams, MatchObserver* observer);
    ~MatchRun();
    MatchRun(const MatchRun&) = delete;
    MatchRun& operator=(const MatchRun&) = delete;

    // The start of a match on the world: a scenario's start
    // (restartScenario), the kick-off, or (neither) the world just starts
    // running. Again for a new match on the same world, the ticks played
    // and the forfeit forgotten.
    void start(bool kickOff, const Scenario* scenario);
    // One running tick; false when none ran (the world stands still).
    bool tick();
    // The first team that could no longer play, since the start.
    const std::optional<Forfeit>& forfeit() const { return forfeit_; }
    int64_t played() const { return played_; }
    // After the last tick: the observer hears of the end, and the result
    // (the world's score and clock, the referee's events, the forfeit).
    MatchResult finish();

private:
    class Counted;
    World& world_;
    MatchObserver* observer_;
    RefereeLog referee_;
    Teams teams_;  // the observer's, each counted
    Readouts* out_ = &referee_;
    int64_t calls_ = 0;
    int64_t callsSeen_ = 0;
    std::unique_ptr<Counted> counted1_, counted2_;
    int64_t played_ = 0;
    std::optional<Forfeit> forfeit_;
};

// Ticks a started run until it has played `ticks` or a team forfeits; if
// progress is set it gets the ticks played so far every kProgressEveryTicks
// ticks (and at least about every kWordEveryNs of wall time).
void playOut(MatchRun& run, int64_t ticks, const std::function<void(int64_t)>& progress);

// Plays from makeInitialWorld(): kickOff (unless kickOff is false, then the
// world just starts running) and then `ticks` calls of tick(). On
// ClockMode::Match the modules read the match clock of match number `match`
// (from 1) of clock.seed, served by this process (loader/host_clock.h); the
// result carries the clock and seed. If progress is set it gets the ticks
// played so far every kProgressEveryTicks ticks; an observer, if given, sees
// the match as it goes.
// With a scenario, the match starts from its world and its start instead
// (as "Iniciar Simulação" starts a scenario: restartScenario); kickOff is
// then not looked at.
MatchResult playMatch(const Teams& teams, int64_t ticks, bool kickOff, const MatchClockSetting& clock,
                      int64_t match, const std::function<void(int64_t)>& progress = {},
                      MatchObserver* observer = nullptr, const Scenario* scenario = nullptr);

// The same on the wall clock: the teams are called as they are.
MatchResult playMatch(const Teams& teams, int64_t ticks, bool kickOff,
                      const std::function<void(int64_t)>& progress = {});

// Fills result from the end of a match: the world's score and clock, the
// ticks played, the events the referee log kept (it is left empty) and each
// team's overruns. The forfeit, clock and seed are the caller's.
void collectResult(const World& world, int64_t played, RefereeLog& referee, const Teams& teams,
                   MatchResult& result);

// The first team of `teams` that can no longer play, as a forfeit at `tick`.
std::optional<Forfeit> forfeitOf(const Teams& teams, int64_t tick);

}  // namespace tarvo

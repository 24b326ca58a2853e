// One match as the Python package holds it: the world, its two teams and
// the referee's events, stepped by the core's own tick exactly as the
// headless runner plays a match.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "record/scenario.h"
#include "loader/debug_team.h"
#include "loader/match_clock.h"
#include "record/record.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "simulation/teams.h"
#include "simulation/world.h"
#include "runner/referee_log.h"
#include "runner/match_result.h"

namespace tarvo::python {

// A team as a match owns it, with what the binding needs to know about it.
struct OwnedTeam {
    std::unique_ptr<Team> team;
    bool python = false;  // calls into Python: needs the GIL while the match runs
    std::string label;    // module path or the Python object's type name
};

// Everything that shapes the rest of a match and lives in the match, not in
// its teams: the world, the events so far, and a forfeit if a team failed.
struct MatchState {
    World world;
    RefereeLog events;
    std::optional<Forfeit> forfeit;
    std::array<DebugCounts, 2> debug{};    // what each team drew so far
    std::shared_ptr<const Record> record;  // the record so far, when the match records
};

class MatchCore : public DebugListener {
public:
    // match: the match number (from 1) whose clock the modules read on
    // ClockMode::Match, as tarvo-match numbers the matches of a seed.
    // With `record` set, the match keeps its record (header as given, the
    // teams' answers, events and hashes) for recordBytes().
    // With a scenario the match starts from it, as "Iniciar Simulação" starts
    // one (kickOff is then not looked at), and its record says so.
    MatchCore(OwnedTeam team1, OwnedTeam team2, bool kickOff, MatchClockSetting clock, int64_t match,
              std::optional<RecordHeader> record, std::optional<tarvo::Scenario> scenario = std::nullopt);

    // Plays up to `ticks` running ticks; stops early at a forfeit (a team
    // that can no longer play). A team's failure in Python (TeamFailure)
    // leaves the match failed until restore(): the world stopped inside a tick.
    void step(int64_t ticks);

    const World& world() const { return state_.world; }
    const RefereeLog& events() const { return state_.events; }
    const std::optional<Forfeit>& forfeit() const { return state_.forfeit; }
    // The result as the runner reports it.
    MatchResult result() const;

    MatchState save() const;
    bool recording() const { return writer_ != nullptr; }
    // The .tarvo file of the match so far, as if it ended now.
    std::string recordBytes() const;
    void restore(const MatchState& state);

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    bool needsGil() const { return team1_.python || team2_.python; }
    const OwnedTeam& team(int side) const { return side == 1 ? team1_ : team2_; }
    const MatchClockSetting& clock() const { return clock_; }
    int64_t matchNumber() const { return match_; }

private:
    Teams teams() const { return playing_; }
    void checkForfeit();
    // The debug channel, counted as the runner counts it.
    void drawn(DebugFrame frame) override;
    bool wantsFrames() const override { return writer_ != nullptr; }  // a record keeps the drawings
    void counted(int team, const DebugCounts& frame) override;

    OwnedTeam team1_;
    OwnedTeam team2_;
    MatchClockSetting clock_;
    int64_t match_;
    std::unique_ptr<Team> served1_, served2_;  // team1_/team2_ behind their clock
    MatchState state_;
    std::unique_ptr<MemoryRecordSink> memory_;  // when recording
    std::unique_ptr<RecordWriter> writer_;
    std::optional<DebugTeam> debug1_, debug2_;
    Readouts* out_ = nullptr;  // the events, through the writer when recording
    Teams playing_;            // what the core calls
    std::string failure_;
};

}  // namespace tarvo::python

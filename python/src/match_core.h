// One match as the Python package holds it: the world, its two teams and
// the referee's events, stepped by the core's own tick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "simulation/teams.h"
#include "simulation/world.h"
#include "tools/match_recorder.h"
#include "tools/match_result.h"

namespace tarvo::python {

// A team as a match owns it, with what the binding needs to know about it.
struct OwnedTeam {
    std::unique_ptr<Team> team;
    bool python = false;  // calls into Python: needs the GIL while the match runs
    std::string label;    // module path or the Python object's type name
};

// Everything that shapes the rest of a match and lives in the match, not in
// its teams: the world and the events so far.
struct MatchState {
    World world;
    MatchRecorder events;
};

class MatchCore {
public:
    MatchCore(OwnedTeam team1, OwnedTeam team2, bool kickOff);

    // Plays `ticks` running ticks. A team's failure (TeamFailure) leaves the
    // match failed until restore(): the world stopped inside a tick.
    void step(int64_t ticks);

    const World& world() const { return state_.world; }
    const MatchRecorder& events() const { return state_.events; }
    MatchResult result() const;

    MatchState save() const { return state_; }
    void restore(const MatchState& state);

    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    bool needsGil() const { return team1_.python || team2_.python; }
    const OwnedTeam& team(int side) const { return side == 1 ? team1_ : team2_; }

private:
    Teams teams() const { return {team1_.team.get(), team2_.team.get()}; }

    OwnedTeam team1_;
    OwnedTeam team2_;
    MatchState state_;
    std::string failure_;
};

}  // namespace tarvo::python

#include "match_core.h"

#include "python_team.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo::python {

MatchCore::MatchCore(OwnedTeam team1, OwnedTeam team2, bool kickOff) :
    team1_(std::move(team1)), team2_(std::move(team2)) {
    // As the runner plays a match: a fresh world, then the kick-off as tick 0
    // (or, without one, the world simply starts running).
    state_.world = makeInitialWorld();
    state_.events.setTick(0);
    try {
        if (kickOff) {
            tarvo::kickOff(state_.world, teams(), state_.events);
        } else {
            state_.world.running = true;
        }
    } catch (const TeamFailure& f) {
        failure_ = f.what();
        throw;
    }
}

void MatchCore::step(int64_t ticks) {
    const Teams t = teams();
    World& world = state_.world;
    try {
        for (int64_t i = 0; i < ticks; ++i) {
            state_.events.setTick(world.ticks + 1);
            tick(world, t, state_.events);
        }
    } catch (const TeamFailure& f) {
        failure_ = f.what();
        throw;
    }
}

MatchResult MatchCore::result() const {
    MatchResult r;
    r.scoreLeft = state_.world.scoreLeftGoal;
    r.scoreRight = state_.world.scoreRightGoal;
    r.ticks = state_.world.ticks;
    r.matchMs = state_.world.matchClock;
    r.goals = state_.events.goals();
    r.fouls = state_.events.fouls();
    return r;
}

void MatchCore::restore(const MatchState& state) {
    state_ = state;
    failure_.clear();
}

}  // namespace tarvo::python

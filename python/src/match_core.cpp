#include "match_core.h"

#include "python_team.h"
#include "served_clock.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo::python {

MatchCore::MatchCore(OwnedTeam team1, OwnedTeam team2, bool kickOff, MatchClockSetting clock,
                     int64_t match) :
    team1_(std::move(team1)), team2_(std::move(team2)), clock_(clock), match_(match) {
    served1_ = servedClock(team1_.team.get(), clock_, match_);
    served2_ = servedClock(team2_.team.get(), clock_, match_);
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
    checkForfeit();
}

void MatchCore::checkForfeit() {
    const Teams t = teams();
    for (int side = 1; side <= 2 && !state_.forfeit; ++side) {
        const Team* team = side == 1 ? t.team1 : t.team2;
        if (team != nullptr && team->failed())
            state_.forfeit = Forfeit{side, state_.world.ticks, team->failure()};
    }
}

void MatchCore::step(int64_t ticks) {
    const Teams t = teams();
    World& world = state_.world;
    try {
        for (int64_t i = 0; i < ticks && !state_.forfeit; ++i) {
            state_.events.setTick(world.ticks + 1);
            tick(world, t, state_.events);
            checkForfeit();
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
    r.goalsLeftOut = state_.events.goalsLeftOut();
    r.foulsLeftOut = state_.events.foulsLeftOut();
    r.forfeit = state_.forfeit;
    if (team1_.team) r.overruns[0] = team1_.team->overruns();
    if (team2_.team) r.overruns[1] = team2_.team->overruns();
    r.clock = clock_.mode;
    if (clock_.mode == ClockMode::Match) r.seed = clock_.seed;
    return r;
}

void MatchCore::restore(const MatchState& state) {
    state_ = state;
    failure_.clear();
}

}  // namespace tarvo::python

#include "env_core.h"

#include "python_team.h"
#include "served_clock.h"
#include "simulation/decisions.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo::python {

namespace {
constexpr int64_t kDecisionPeriod = 100;
}

void buildView(const World& world, BodyView out[7]) {
    // As runDecisionCycle builds worldView: robots' headings reduced keeping
    // their sign, the ball's heading its direction of motion.
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = world.bodies[i];
        BodyView& v = out[i + 3];
        v.heading = static_cast<int16_t>(b.heading % 360);
        v.x = b.x;
        v.y = b.y;
        v.vx = b.vx;
        v.vy = b.vy;
    }
    out[3].heading = ballDirectionDegrees(world.bodies[kBall]);
}

EnvCore::EnvCore(int matches, int agentSide, const TeamFactory& opponent,
                 const TeamFactory& placement, int64_t limitTicks) :
    side_(agentSide), limit_(limitTicks), opponentFactory_(opponent), placementFactory_(placement) {
    const auto n = static_cast<std::size_t>(matches);
    for (std::size_t i = 0; i < n; ++i) {
        auto s = std::make_unique<Slot>();
        s->opponent = opponent();
        s->placement = placement();
        s->agent.placement = s->placement.team.get();
        python_ = python_ || s->opponent.python || s->placement.python;
        slots_.push_back(std::move(s));
    }
    obs_.resize(n * 7);
    finalObs_.resize(n * 7);
    scored_.resize(n);
    conceded_.resize(n);
    truncated_.resize(n);
    terminated_.resize(n);
    wasReset_.resize(n);
}

Teams EnvCore::teamsOf(Slot& s) const { return {s.served1.get(), s.served2.get()}; }

bool EnvCore::checkForfeit(Slot& s) {
    // A module in a host of its own that can no longer play ends the match.
    const Teams t = teamsOf(s);
    for (int side = 1; side <= 2 && !s.forfeit; ++side) {
        const Team* team = side == 1 ? t.team1 : t.team2;
        if (team != nullptr && team->failed()) s.forfeit = Forfeit{side, s.world.ticks, team->failure()};
    }
    return s.forfeit.has_value();
}

void EnvCore::playToDecisionPoint(Slot& s) {
    // The next tick is a decision tick when the countdown stands at 1.
    const Teams t = teamsOf(s);
    try {
        if (checkForfeit(s)) return;
        do {
            s.events.setTick(s.world.ticks + 1);
            tick(s.world, t, s.events);
            if (checkForfeit(s)) return;
        } while (s.world.decisionCountdown != 1);
    } catch (...) {
        s.failed = true;
        throw;
    }
}

void EnvCore::restart(Slot& s) {
    // A team that failed stays failed: a new match gets a new one.
    if (s.opponent.team && s.opponent.team->failed()) s.opponent = opponentFactory_();
    if (s.placement.team && s.placement.team->failed()) {
        s.placement = placementFactory_();
        s.agent.placement = s.placement.team.get();
    }
    s.forfeit.reset();
    s.match = nextMatch_++;
    Team* agent = &s.agent;
    Team* opponent = s.opponent.team.get();
    s.served1 = servedClock(side_ == 1 ? agent : opponent, clock_, s.match);
    s.served2 = servedClock(side_ == 1 ? opponent : agent, clock_, s.match);
    s.world = makeInitialWorld();
    s.events = RefereeLog();
    s.events.setTick(0);
    s.failed = false;
    try {
        kickOff(s.world, teamsOf(s), s.events);
    } catch (...) {
        s.failed = true;
        throw;
    }
    playToDecisionPoint(s);
}

void EnvCore::reset(int i) {
    restart(*slots_[static_cast<std::size_t>(i)]);
    buildView(world(i), obs(i));
    wasReset_[static_cast<std::size_t>(i)] = 0;
    scored_[static_cast<std::size_t>(i)] = 0;
    conceded_[static_cast<std::size_t>(i)] = 0;
    truncated_[static_cast<std::size_t>(i)] = 0;
    Slot& s = *slots_[static_cast<std::size_t>(i)];
    s.lastForfeit = s.forfeit;
    terminated_[static_cast<std::size_t>(i)] = s.forfeit.has_value();
}

void EnvCore::step(const int16_t* actions, bool autoReset) {
    for (int i = 0; i < size(); ++i) {
        Slot& s = *slots_[static_cast<std::size_t>(i)];
        for (std::size_t r = 0; r < 3; ++r) {
            const int16_t* a = actions + (static_cast<std::size_t>(i) * 3 + r) * 3;
            s.agent.actions[r] = {a[0], a[1], a[2]};
        }
        const int16_t left = s.world.scoreLeftGoal, right = s.world.scoreRightGoal;
        playToDecisionPoint(s);
        // Team 1 attacks the left goal, team 2 the right one.
        const int16_t dl = static_cast<int16_t>(s.world.scoreLeftGoal - left);
        const int16_t dr = static_cast<int16_t>(s.world.scoreRightGoal - right);
        scored_[static_cast<std::size_t>(i)] = side_ == 1 ? dl : dr;
        conceded_[static_cast<std::size_t>(i)] = side_ == 1 ? dr : dl;
        // Truncated at the last decision point before the limit: one more
        // cycle would play past it.
        const bool ended = s.forfeit.has_value();
        const bool done = !ended && s.world.ticks + kDecisionPeriod > limit_;
        truncated_[static_cast<std::size_t>(i)] = done;
        terminated_[static_cast<std::size_t>(i)] = ended;
        s.lastForfeit = s.forfeit;
        wasReset_[static_cast<std::size_t>(i)] = 0;
        buildView(s.world, obs(i));
        if ((done || ended) && autoReset) {
            std::copy(obs(i), obs(i) + 7, finalObs(i));
            wasReset_[static_cast<std::size_t>(i)] = 1;
            restart(s);
            buildView(s.world, obs(i));
        }
    }
}

}  // namespace tarvo::python

// How the core reaches a team: one small interface, whatever plays behind it
// (a module bound in this process, a module in a process of its own, the
// answers of a recorded match, a strategy scripted from another language).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "simulation/world.h"
#include "tarvo_strategy.h"

namespace tarvo {

// A module's two entry points as the loader binds them.
struct StrategyModule {
    TarvoPosicionaFn posiciona = nullptr;
    TarvoAcaoroboFn acaorobo = nullptr;
};

// Where a team puts one robot for a restart.
struct Placement {
    int16_t x = 0;
    int16_t y = 0;
    int16_t heading = 0;
    bool operator==(const Placement&) const = default;
};

using TeamPlacements = std::array<Placement, 3>;  // robots 1, 2, 3
using TeamAnswers = std::array<Decision, 3>;      // the triple after robot 1's, 2's, 3's call

// One team. The core calls it once per restart and once per decision cycle;
// the three robots of a team always see the same world, so a team answers
// for all three at once (one round trip for a team in another process).
class Team {
public:
    virtual ~Team() = default;

    // Places robots 1..3 for a restart of `kind` (PLACE_*). Each entry comes in
    // holding the robot's current place, which is what a robot keeps where the
    // team writes nothing.
    virtual void place(const World& world, int16_t kind, TeamPlacements& robots) = 0;

    // Decides for robots 1..3 from world.worldView. `previous` is the team's
    // answer triple as the last call left it: an output the team does not
    // write keeps that value, and answers[n-1] is the triple as robot n's call
    // left it. The core applies answers[n-1] to robot n and keeps answers[2].
    virtual void decide(const World& world, const Decision& previous, TeamAnswers& answers) = 0;

    // Said at the start of a decision cycle, for both teams, before either is
    // asked: decide() with this world's view and this previous triple comes
    // next (team 1's first). A team in another process starts on it at once,
    // so both teams think at the same time; the answers are the same as
    // without the hint, and a team bound in this process ignores it.
    virtual void decisionDue(const World& /*world*/, const Decision& /*previous*/) {}

    // A team whose module plays in a process of its own can stop being able to
    // play: the module crashed, exited, hung past the hard limit or broke its
    // sandbox. Its last call then wrote nothing, failed() turns true for good,
    // and failure() says in one line what happened. The match driver ends the
    // match at that tick and the team forfeits it. A module bound in this
    // process never fails this way (a crash takes the process with it).
    virtual bool failed() const { return false; }
    virtual std::string failure() const { return {}; }
    // When it failed, on the monotonic clock (ns), so that of two teams
    // failing in one tick the one that failed first forfeits.
    virtual int64_t failedAtNs() const { return 0; }
    // Answers that came after the time budget and were thrown away.
    virtual int64_t overruns() const { return 0; }
};

// A team that hands every question on to another: the base of the wrappers
// that watch or change part of what goes through (the clock, the sides, the
// debug channel, the call count). What a wrapper does not override reaches
// the inner team, so no question (failedAtNs, say) is lost on the way.
class ForwardingTeam : public Team {
public:
    explicit ForwardingTeam(Team* inner) : inner_(inner) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        inner_->place(world, kind, robots);
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        inner_->decide(world, previous, answers);
    }
    void decisionDue(const World& world, const Decision& previous) override {
        inner_->decisionDue(world, previous);
    }
    bool failed() const override { return inner_->failed(); }
    std::string failure() const override { return inner_->failure(); }
    int64_t failedAtNs() const override { return inner_->failedAtNs(); }
    int64_t overruns() const override { return inner_->overruns(); }

protected:
    Team* inner_;  // outlives this
};

// The two teams of a match. A null team is asked nothing: its robots keep
// their places at restarts and are never given an answer.
struct Teams {
    Team* team1 = nullptr;  // plays bodies +1..+3
    Team* team2 = nullptr;  // plays bodies -1..-3
};

}  // namespace tarvo

// N matches stepped decision cycle by decision cycle, for training: one side
// answers from an array the agent fills, the other is a module or a Python
// team. Each match pauses just before the tick of its next decision cycle,
// where the agent sees what that cycle's snapshot will show.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "loader/match_clock.h"
#include "match_core.h"
#include "simulation/teams.h"
#include "simulation/world.h"
#include "runner/referee_log.h"

namespace tarvo::python {

// Action bounds of one robot: action 0..1, speed -2000..2000 (faster than 2000
// moves no faster), turn -360..360 degrees.
constexpr int16_t kMaxAgentSpeed = 2000;
constexpr int16_t kMaxAgentTurn = 360;

// The agent's side: answers the stored actions; placements come from a
// placement team (a module, or a Python team) so restarts stay the contract's.
class AgentTeam : public Team {
public:
    Team* placement = nullptr;
    TeamAnswers actions{};

    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        if (placement != nullptr) placement->place(world, kind, robots);
    }
    void decide(const World&, const Decision&, TeamAnswers& answers) override { answers = actions; }
};

// The strategy snapshot a decision cycle would build from the world as it
// stands, in the worldView layout (7 x heading, x, y, vx, vy).
void buildView(const World& world, BodyView out[7]);

class EnvCore {
public:
    // One factory call per match for the opponent and for the agent's
    // placements, so that Python teams get a wrapper each.
    using TeamFactory = std::function<OwnedTeam()>;

    EnvCore(int matches, int agentSide, const TeamFactory& opponent, const TeamFactory& placement,
            int64_t limitTicks);

    int size() const { return static_cast<int>(slots_.size()); }
    int agentSide() const { return side_; }
    bool needsGil() const { return python_; }

    // The clock of the matches started from now on; match numbers count
    // from 1 again, one per match started, in the order they start.
    void setClock(const MatchClockSetting& clock) {
        clock_ = clock;
        nextMatch_ = 1;
    }
    const MatchClockSetting& clock() const { return clock_; }
    int64_t matchNumber(int i) const { return slots_[static_cast<std::size_t>(i)]->match; }

    // A fresh match in slot i, kicked off and played to its first decision
    // point; its observation goes to obs(i).
    void reset(int i);
    // Applies actions (matches x 3 robots x (action, speed, turn), already
    // within bounds) and plays every match to its next decision point. With
    // autoReset, a truncated match leaves its last observation in finalObs
    // and starts afresh. reset(i) is the caller's when autoReset is off.
    void step(const int16_t* actions, bool autoReset);

    BodyView* obs(int i) { return &obs_[static_cast<std::size_t>(i) * 7]; }
    BodyView* finalObs(int i) { return &finalObs_[static_cast<std::size_t>(i) * 7]; }
    int16_t* scored() { return scored_.data(); }
    int16_t* conceded() { return conceded_.data(); }
    uint8_t* truncated() { return truncated_.data(); }
    // The match ended before its time: a team forfeited (see forfeit(i)).
    uint8_t* terminated() { return terminated_.data(); }
    const std::optional<Forfeit>& forfeit(int i) const {
        return slots_[static_cast<std::size_t>(i)]->lastForfeit;
    }
    uint8_t* reset_flags() { return wasReset_.data(); }

    const World& world(int i) const { return slots_[static_cast<std::size_t>(i)]->world; }
    const RefereeLog& events(int i) const { return slots_[static_cast<std::size_t>(i)]->events; }
    int64_t limitTicks() const { return limit_; }
    // Set when a team failed in slot i (cleared by reset(i)).
    bool failed(int i) const { return slots_[static_cast<std::size_t>(i)]->failed; }

private:
    struct Slot {
        World world;
        RefereeLog events;
        AgentTeam agent;
        OwnedTeam opponent;
        OwnedTeam placement;
        bool failed = false;
        int64_t match = 0;                          // its number on the clock
        std::optional<Forfeit> forfeit;             // a team that could no longer play
        std::optional<Forfeit> lastForfeit;         // the forfeit the last step or reset ended in
        std::unique_ptr<Team> served1, served2;     // the two teams behind the clock
    };
    Teams teamsOf(Slot& s) const;
    void playToDecisionPoint(Slot& s);
    void restart(Slot& s);
    bool checkForfeit(Slot& s);

    int side_;
    int64_t limit_;
    MatchClockSetting clock_;
    int64_t nextMatch_ = 1;
    bool python_ = false;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<BodyView> obs_, finalObs_;
    std::vector<int16_t> scored_, conceded_;
    std::vector<uint8_t> truncated_, terminated_, wasReset_;
    TeamFactory opponentFactory_, placementFactory_;
};

}  // namespace tarvo::python

// What each team's module was shown at its last decision cycle and what it
// answered, for the decision window. A live match keeps it through a thin
// decorator around each team; a replay fills it from the record.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

struct TeamDecision {
    int64_t tick = -1;           // running tick of the cycle; -1 before the first
    BodyTable<BodyView> view{};  // the view the module was handed
    Decision previous;           // the triple as the cycle before left it
    bool cycleBefore = false;    // there was a cycle before this one: `previous` is robot 3's answer in it
    TeamAnswers answers{};       // the triple after robot 1's, 2's and 3's call
    bool operator==(const TeamDecision&) const = default;
};

class DecisionLog {
public:
    DecisionLog();
    ~DecisionLog();
    DecisionLog(const DecisionLog&) = delete;
    DecisionLog& operator=(const DecisionLog&) = delete;

    // Decorators around both teams that note every decision and change
    // nothing; they live as long as the log. A null team stays null.
    Teams wrap(const Teams& inner);

    // Team 1 or 2.
    const TeamDecision& last(int team) const { return last_[team == 1 ? 0 : 1]; }
    void set(int team, const TeamDecision& decision) { last_[team == 1 ? 0 : 1] = decision; }

private:
    class LoggedTeam;
    std::array<TeamDecision, 2> last_{};
    std::unique_ptr<LoggedTeam> team1_, team2_;
};

}  // namespace tarvo

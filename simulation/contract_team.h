// A team played by a module's two entry points, called in this process one
// robot at a time, exactly as the module contract describes.
#pragma once

#include "simulation/teams.h"

namespace tarvo {

class ContractTeam : public Team {
public:
    ContractTeam() = default;
    explicit ContractTeam(StrategyModule module) : module_(module) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;

    const StrategyModule& module() const { return module_; }

private:
    StrategyModule module_;
};

// Two contract teams that stand in for Teams, for callers that hold plain
// entry points (tests, benchmarks).
struct ContractTeams {
    ContractTeam one;
    ContractTeam two;
    ContractTeams(StrategyModule team1, StrategyModule team2) : one(team1), two(team2) {}
    ContractTeams(const ContractTeams&) = delete;
    ContractTeams& operator=(const ContractTeams&) = delete;
    operator Teams() { return {&one, &two}; }
};

}  // namespace tarvo

#include "runner/leg_teams.h"

#include <optional>

namespace tarvo {

namespace {

class BoundLegTeams final : public LegTeams {
public:
    BoundLegTeams(StrategyModule a, StrategyModule b) : a_(a), b_(b) {}
    Team* teamOf(int module, int) override { return module == 0 ? &a_ : &b_; }

private:
    ContractTeam a_, b_;
};

class HostedLegTeams final : public LegTeams {
public:
    // Both hosts load their modules at the same time.
    HostedLegTeams(int leg, const std::string& pathA, const std::string& pathB,
                   IsolationSettings settings) {
        settings.startOnly = true;
        a_.emplace(leg == 1 ? 1 : 2, pathA, settings);
        b_.emplace(leg == 1 ? 2 : 1, pathB, settings);
        a_->awaitReady();
        b_->awaitReady();
    }
    Team* teamOf(int module, int) override { return module == 0 ? &*a_ : &*b_; }

private:
    std::optional<IsolatedTeam> a_, b_;
};

}  // namespace

LegTeamsFn boundLegTeams(StrategyModule a, StrategyModule b) {
    return [a, b](int, std::string&) -> std::unique_ptr<LegTeams> {
        return std::make_unique<BoundLegTeams>(a, b);
    };
}

LegTeamsFn hostedLegTeams(std::string pathA, std::string pathB, IsolationSettings settings) {
    return [pathA = std::move(pathA), pathB = std::move(pathB), settings](
               int leg, std::string&) -> std::unique_ptr<LegTeams> {
        return std::make_unique<HostedLegTeams>(leg, pathA, pathB, settings);
    };
}

}  // namespace tarvo

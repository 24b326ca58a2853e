/*
 * Supplies the two teams of a leg, looked up by module (0 for A, otherwise B) rather than by side.
 * The factories capture modules, paths and settings by value, so each call can build a fresh
 * LegTeams after the caller's own arguments are gone.
 */
#include "runner/leg_teams.h"

#include "runner/team_setup.h"

namespace tarvo {

namespace {

class BoundLegTeams final : public LegTeams {
public:
    BoundLegTeams(StrategyModule a, StrategyModule b) : a_(a), b_(b) {}
    Team* teamOf(int module) override { return module == 0 ? &a_ : &b_; }

private:
    ContractTeam a_, b_;
};

class HostedLegTeams final : public LegTeams {
public:
    // Both hosts load their modules at the same time.
    HostedLegTeams(int leg, const std::string& pathA, const std::string& pathB,
                   const IsolationSettings& settings, int fdA, int fdB)
        : leg_(leg),
          hosts_(leg == 1 ? pathA : pathB, leg == 1 ? pathB : pathA, settings, leg == 1 ? fdA : fdB,
                 leg == 1 ? fdB : fdA) {}
    // Must mirror the constructor, which swaps paths and descriptors for any leg but 1. For module
    // 1 in leg 2 both comparisons are false, hence equal, and the result is team 1, where the
    // constructor put pathB.
    Team* teamOf(int module) override {
        // Leg 1: A on team 1; leg 2: B on team 1.
        const int team = (module == 0) == (leg_ == 1) ? 1 : 2;
        return &hosts_.team(team);
    }

private:
    int leg_;
    HostedTeams<IsolatedTeam> hosts_;
};

}  // namespace

LegTeamsFn boundLegTeams(StrategyModule a, StrategyModule b) {
    return [a, b](int, std::string&) -> std::unique_ptr<LegTeams> {
        return std::make_unique<BoundLegTeams>(a, b);
    };
}

LegTeamsFn hostedLegTeams(std::string pathA, std::string pathB, IsolationSettings settings, int fdA,
                          int fdB) {
    return [pathA = std::move(pathA), pathB = std::move(pathB), settings, fdA, fdB](
               int leg, std::string&) -> std::unique_ptr<LegTeams> {
        return std::make_unique<HostedLegTeams>(leg, pathA, pathB, settings, fdA, fdB);
    };
}

}  // namespace tarvo

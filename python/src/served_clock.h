// What time of day the modules of one match read, served before each call:
// the match clock of (seed, match number), exactly as the runner serves it,
// or the real clock. Every call of every match in this process goes through
// one of these, so matches on either clock can be interleaved.
#pragma once

#include <memory>
#include <string>

#include "loader/clocked_team.h"
#include "loader/host_clock.h"
#include "loader/match_clock.h"
#include "simulation/teams.h"

namespace tarvo::python {

class WallClockTeam : public Team {
public:
    explicit WallClockTeam(Team* inner) : inner_(inner) {}
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        setHostWallClock();
        inner_->place(world, kind, robots);
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        setHostWallClock();
        inner_->decide(world, previous, answers);
    }
    bool failed() const override { return inner_->failed(); }
    std::string failure() const override { return inner_->failure(); }
    int64_t failedAtNs() const override { return inner_->failedAtNs(); }
    int64_t overruns() const override { return inner_->overruns(); }

private:
    Team* inner_;
};

// A team wrapped to serve its match's clock; null stays null.
inline std::unique_ptr<Team> servedClock(Team* inner, const MatchClockSetting& clock, int64_t match) {
    if (inner == nullptr) return nullptr;
    if (clock.mode == ClockMode::Match)
        return std::make_unique<ClockedTeam>(inner, matchStartTimeOfDay(clock.seed, match));
    return std::make_unique<WallClockTeam>(inner);
}

}  // namespace tarvo::python

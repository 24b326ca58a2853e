// A team whose modules read the match clock: before every placement and every
// decision it sets the time of day this process serves from the world's
// match clock, then hands the call on. Wrap the teams of a match in it when
// the match plays on ClockMode::Match; a team that calls its module in
// another process reads hostTimeOfDay() and has that process serve the same.
#pragma once

#include <cstdint>
#include <string>

#include "simulation/teams.h"

namespace tarvo {

class ClockedTeam : public ForwardingTeam {
public:
    // start: the match's start time of day (matchStartTimeOfDay).
    ClockedTeam(Team* inner, int32_t start) : ForwardingTeam(inner), start_(start) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;
    void decisionDue(const World& world, const Decision& previous) override {
        serve(world);
        inner_->decisionDue(world, previous);
    }

private:
    void serve(const World& world) const;
    int32_t start_;
};

// Both teams of a match on the match clock; a null team stays null.
struct ClockedTeams {
    ClockedTeam one;
    ClockedTeam two;
    Teams teams;
    ClockedTeams(const Teams& inner, int32_t start)
        : one(inner.team1, start),
          two(inner.team2, start),
          teams{inner.team1 ? &one : nullptr, inner.team2 ? &two : nullptr} {}
    ClockedTeams(const ClockedTeams&) = delete;
    ClockedTeams& operator=(const ClockedTeams&) = delete;
};

}  // namespace tarvo

// A team whose modules read the match clock: before every placement and every
// decision it sets the time of day this process serves from the world's
// match clock, then hands the call on. Wrap the teams of a match in it when
// the match plays on ClockMode::Match; a team that calls its module in
// another process reads hostTimeOfDay() and has that process serve the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "loader/match_clock.h"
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

// A team whose modules read the real clock, in a process whose matches may
// be on either clock: before every call (decisionDue too, which a host reads
// the time of day of) it puts this process back on the wall clock.
class WallClockTeam : public ForwardingTeam {
public:
    explicit WallClockTeam(Team* inner) : ForwardingTeam(inner) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;
    void decisionDue(const World& world, const Decision& previous) override;
};

// A team wrapped to serve the clock of match number `match` of `clock`
// (ClockedTeam or WallClockTeam), for a program that interleaves matches on
// either clock; null stays null.
std::unique_ptr<Team> servedClock(Team* inner, const MatchClockSetting& clock, int64_t match);

}  // namespace tarvo

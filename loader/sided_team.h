// A team on a side of the match, which may not be the side its module was
// written for: before every call it serves both sides through
// tarvo_host_sides (a team in a module host sends them along with the
// call), and a team playing the other side sees the mirrored field
// (simulation/mirrored_team.h).
#pragma once

#include <memory>
#include <optional>

#include "loader/host_sides.h"
#include "simulation/mirrored_team.h"
#include "simulation/teams.h"

namespace tarvo {

class SidedTeam : public ForwardingTeam {
public:
    // inner must outlive this; sides.playing is the slot the team takes.
    SidedTeam(Team* inner, HostSides sides);

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;
    void decisionDue(const World& world, const Decision& previous) override;

    bool mirrored() const { return mirror_.has_value(); }

private:
    Team* called();
    HostSides sides_;
    std::optional<MirroredTeam> mirror_;
};

// Both teams of a match on their sides; a null team stays null.
struct SidedTeams {
    std::optional<SidedTeam> one;
    std::optional<SidedTeam> two;
    Teams teams;
    // own1, own2: the sides the modules playing team 1 and team 2 were written for.
    SidedTeams(const Teams& inner, int own1, int own2) {
        if (inner.team1 != nullptr) teams.team1 = &one.emplace(inner.team1, HostSides{1, own1});
        if (inner.team2 != nullptr) teams.team2 = &two.emplace(inner.team2, HostSides{2, own2});
    }
    SidedTeams(const SidedTeams&) = delete;
    SidedTeams& operator=(const SidedTeams&) = delete;
};

}  // namespace tarvo

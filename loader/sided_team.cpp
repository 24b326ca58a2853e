#include "loader/sided_team.h"

namespace tarvo {

namespace {

// Serves the sides for the length of one call, so that a module called
// outside a sided team (a later match of the old kind) hears nothing.
class ServedSides {
public:
    explicit ServedSides(HostSides sides) { setHostSides(sides); }
    ~ServedSides() { clearHostSides(); }
    ServedSides(const ServedSides&) = delete;
    ServedSides& operator=(const ServedSides&) = delete;
};

}  // namespace

SidedTeam::SidedTeam(Team* inner, HostSides sides) : ForwardingTeam(inner), sides_(sides) {
    if (sides.playing != sides.own) mirror_.emplace(inner);
}

Team* SidedTeam::called() { return mirror_ ? static_cast<Team*>(&*mirror_) : inner_; }

void SidedTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    const ServedSides served(sides_);
    called()->place(world, kind, robots);
}

void SidedTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    const ServedSides served(sides_);
    called()->decide(world, previous, answers);
}

void SidedTeam::decisionDue(const World& world, const Decision& previous) {
    const ServedSides served(sides_);
    called()->decisionDue(world, previous);
}

}  // namespace tarvo

// A team that plays the side it was not written for. Every module is written
// for one side (team 1 defends the right goal, team 2 the left one); played
// on the other side it is shown the field mirrored across the centre line
// x = 650, with the two teams' body numbers exchanged, and what it answers is
// mirrored back. The module so sees exactly what it would see on its own
// side, and the rules it relies on (which goal it attacks, where its keeper
// stands, which restart is its own foul) mirror with the field.
//
// The mirror, on 16-bit values (wrapping as the contract's numbers do, so
// that mirroring twice gives back every value exactly):
//   body i            -> body -i (the ball stays body 0)
//   x                 -> 1300 - x           y, vy -> unchanged
//   vx                -> -vx
//   heading h         -> 180 - h (a robot's view heading is the remainder of
//                        its mirrored stored heading, as the core builds it;
//                        the ball's is the direction of (-vx, vy))
//   turnLeft, turn    -> negated (a clockwise turn is counter-clockwise in
//                        the mirror); action and speed are unchanged
//   placement kind    -> after a left goal <-> after a right goal,
//                        team 1's foul <-> team 2's foul; kick-off unchanged
//   score             -> left goal <-> right goal; team 1's and team 2's
//                        answer triples exchange
#pragma once

#include "simulation/teams.h"

namespace tarvo {

// The world as a team of the other side sees it.
World mirroredWorld(const World& world);
// One body seen across the centre line (its index is the caller's).
Body mirroredBody(const Body& body);
// A robot's place, and an answer triple, across the centre line.
Placement mirroredPlacement(const Placement& p);
Decision mirroredDecision(const Decision& d);
// The restart kind as the other side sees it.
int16_t mirroredKind(int16_t kind);

class MirroredTeam : public Team {
public:
    // inner: the team as written for the other side; it must outlive this.
    explicit MirroredTeam(Team* inner) : inner_(inner) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;
    void decisionDue(const World& world, const Decision& previous) override;
    bool failed() const override { return inner_->failed(); }
    std::string failure() const override { return inner_->failure(); }
    int64_t overruns() const override { return inner_->overruns(); }

private:
    Team* inner_;
};

}  // namespace tarvo

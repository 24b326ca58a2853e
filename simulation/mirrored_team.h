// A team that plays the side it was not written for. Every module is written
// for one side (team 1 defends the right goal, team 2 the left one); played
// on the other side it is shown the field turned half a turn about the
// centre spot (650, 450), which brings each end where the other was, with the
// two teams' body numbers exchanged; what it answers is turned back. The
// module so sees exactly what it would see on its own side, and the rules it
// relies on (which goal it attacks, where its keeper stands, which restart is
// its own foul) come with the field.
//
// Why a half turn and not a reflection in the centre line: robots turn only
// clockwise. In a reflection every clockwise turn would be a
// counter-clockwise one, which no answer can give; the half turn swaps the
// ends just as well and keeps the sense of rotation, so a module's turn is
// the same turn on either side.
//
// What changes, on 16-bit values (seeing twice gives back every value; for
// headings, every one from -32760 to 32759):
//   body i            -> body -i (the ball stays body 0)
//   x, y              -> 1300 - x, 900 - y
//   vx, vy            -> -vx, -vy
//   stored heading h  -> h + 180 if h lies in 0..179, 360..539, -360..-181
//                        and so on (an even block of 180 degrees from 0),
//                        else h - 180 (0..359 and its turn: h + 180 mod 360,
//                        a negative heading from a placement keeps its sign
//                        where it can); a robot's view
//                        heading is the core's remainder of that, the ball's
//                        the direction of (-vx, -vy), -90..270 as always
//   placement kind    -> after a left goal <-> after a right goal,
//                        team 1's foul <-> team 2's foul; kick-off unchanged
//   score             -> left goal <-> right goal; team 1's and team 2's
//                        answer triples exchange
//   answers, turnLeft -> unchanged (a drive is along the robot's own heading,
//                        a turn is clockwise on either side)
#pragma once

#include "simulation/teams.h"

namespace tarvo {

// The world as a team of the other side sees it.
World mirroredWorld(const World& world);
// One body seen across the centre line (its index is the caller's).
Body mirroredBody(const Body& body);
// A robot's place as the other side sees it.
Placement mirroredPlacement(const Placement& p);
// The restart kind as the other side sees it.
int16_t mirroredKind(int16_t kind);

class MirroredTeam : public ForwardingTeam {
public:
    // inner: the team as written for the other side; it must outlive this.
    explicit MirroredTeam(Team* inner) : ForwardingTeam(inner) {}

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;
    void decisionDue(const World& world, const Decision& previous) override;
};

}  // namespace tarvo

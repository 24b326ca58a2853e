#include "simulation/decisions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "simulation/contacts.h"
#include "simulation/match_constants.h"
#include "simulation/exact_trig.h"
#include "simulation/library_trig.h"

namespace tarvo {

namespace {

inline int16_t clampToInt16(double v) { return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0)); }

void askTeam(Team* team, Decision& decision, World& world, int side) {
    if (team == nullptr) return;
    TeamAnswers answers;
    team->decide(world, decision, answers);
    // The view is a snapshot, so applying all three answers after the three
    // calls is the same as applying each right after its call.
    for (int n = 1; n <= 3; ++n)
        applyDecision(world.bodies[side * n], answers[static_cast<std::size_t>(n - 1)]);
    decision = answers[2];
}

}  // namespace

int16_t ballDirectionDegrees(const Body& ball) {
    checkBallVelocity(ball.vx, ball.vy);
    const double d = directionOf(ball.vy, ball.vx);
    return static_cast<int16_t>(std::nearbyint(d * 180 / std::numbers::pi));
}

void applyDecision(Body& body, const Decision& decision) {
    if (decision.action == ACTION_TURN) {
        body.turnLeft = decision.turn;
        body.vx = 0;
        body.vy = 0;
    } else if (decision.action == ACTION_DRIVE) {
        const HeadingTrig t = headingTrig(body.heading);
        // A module may answer any speed; a product outside 16 bits is held at the limit.
        body.vx = clampToInt16(std::nearbyint(t.cos * decision.speed));
        body.vy = clampToInt16(std::nearbyint(t.sin * decision.speed));
        body.turnLeft = 0;
    }
    // Any other code leaves the robot as it was.
}

void runDecisionCycle(World& world, const Teams& teams, Readouts& out) {
    if (--world.decisionCountdown > 0) return;
    world.decisionCountdown = kDecisionPeriod;

    // One snapshot for all six calls: answers change bodies, not the view.
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = world.bodies[i];
        BodyView& v = world.worldView[i];
        v.heading = static_cast<int16_t>(b.heading % 360);  // sign of the heading
        v.x = b.x;
        v.y = b.y;
        v.vx = b.vx;
        v.vy = b.vy;
    }
    world.worldView[kBall].heading = ballDirectionDegrees(world.bodies[kBall]);
    out.showBallDirection(world.worldView[kBall].heading);

    // Team 2's triple and the view stay as they are while team 1's answers
    // are applied, so both teams may start thinking now.
    if (teams.team1 != nullptr) teams.team1->decisionDue(world, world.team1Decision);
    if (teams.team2 != nullptr) teams.team2->decisionDue(world, world.team2Decision);
    askTeam(teams.team1, world.team1Decision, world, +1);
    askTeam(teams.team2, world.team2Decision, world, -1);
}

}  // namespace tarvo

#include "simulation/mirrored_team.h"

#include "simulation/decisions.h"

namespace tarvo {

namespace {

// Mirror arithmetic wraps in 16 bits, so that it is its own inverse on every
// value a module can write.
inline int16_t wrap(int v) { return static_cast<int16_t>(v); }
inline int16_t acrossX(int16_t x) { return wrap(kFieldWidth - x); }
inline int16_t acrossHeading(int16_t h) { return wrap(180 - h); }
inline int16_t negated(int16_t v) { return wrap(-v); }

// The view entry of a mirrored robot: the core's remainder of its mirrored
// stored heading (the stored heading does not change within a decision
// cycle, so the body's is the snapshot's), and the snapshot's position and
// velocity across the line.
BodyView mirroredRobotView(const BodyView& v, const Body& body) {
    BodyView m = v;
    m.heading = static_cast<int16_t>(acrossHeading(body.heading) % 360);
    m.x = acrossX(v.x);
    m.vx = negated(v.vx);
    return m;
}

BodyView mirroredBallView(const BodyView& v) {
    BodyView m = v;
    m.x = acrossX(v.x);
    m.vx = negated(v.vx);
    Body moving;
    moving.vx = m.vx;
    moving.vy = m.vy;
    m.heading = ballDirectionDegrees(moving);
    return m;
}

}  // namespace

Body mirroredBody(const Body& body) {
    Body m = body;
    m.heading = acrossHeading(body.heading);
    m.turnLeft = negated(body.turnLeft);
    m.x = acrossX(body.x);
    m.vx = negated(body.vx);
    return m;
}

Placement mirroredPlacement(const Placement& p) {
    return Placement{acrossX(p.x), p.y, acrossHeading(p.heading)};
}

Decision mirroredDecision(const Decision& d) { return Decision{d.action, d.speed, negated(d.turn)}; }

int16_t mirroredKind(int16_t kind) {
    switch (kind) {
    case PLACE_AFTER_LEFT_GOAL: return PLACE_AFTER_RIGHT_GOAL;
    case PLACE_AFTER_RIGHT_GOAL: return PLACE_AFTER_LEFT_GOAL;
    case PLACE_TEAM1_AREA_FOUL: return PLACE_TEAM2_AREA_FOUL;
    case PLACE_TEAM2_AREA_FOUL: return PLACE_TEAM1_AREA_FOUL;
    default: return kind;
    }
}

World mirroredWorld(const World& world) {
    World m = world;
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        m.bodies[-i] = mirroredBody(world.bodies[i]);
        m.worldView[-i] = i == kBall ? mirroredBallView(world.worldView[i])
                                     : mirroredRobotView(world.worldView[i], world.bodies[i]);
    }
    m.scoreLeftGoal = world.scoreRightGoal;
    m.scoreRightGoal = world.scoreLeftGoal;
    m.team1Decision = mirroredDecision(world.team2Decision);
    m.team2Decision = mirroredDecision(world.team1Decision);
    return m;
}

void MirroredTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    TeamPlacements seen;
    for (std::size_t n = 0; n < robots.size(); ++n) seen[n] = mirroredPlacement(robots[n]);
    inner_->place(mirroredWorld(world), mirroredKind(kind), seen);
    for (std::size_t n = 0; n < robots.size(); ++n) robots[n] = mirroredPlacement(seen[n]);
}

void MirroredTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    TeamAnswers seen;
    inner_->decide(mirroredWorld(world), mirroredDecision(previous), seen);
    for (std::size_t n = 0; n < answers.size(); ++n) answers[n] = mirroredDecision(seen[n]);
}

void MirroredTeam::decisionDue(const World& world, const Decision& previous) {
    inner_->decisionDue(mirroredWorld(world), mirroredDecision(previous));
}

}  // namespace tarvo

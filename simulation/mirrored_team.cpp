#include "simulation/mirrored_team.h"

#include "simulation/decisions.h"

namespace tarvo {

namespace {

// The half turn about the centre spot: x and y through the centre, headings
// half a turn on. Headings fall in blocks of 180 degrees from 0 (0..179,
// 180..359, -180..-1, ...); one in an even block gains 180 and one in an odd
// block loses 180, so that seeing twice gives back the heading and a heading
// that counts up one degree a tick counts up on the other side too.
inline int16_t wrap(int v) { return static_cast<int16_t>(v); }
inline int16_t acrossX(int16_t x) { return wrap(kFieldWidth - x); }
inline int16_t acrossY(int16_t y) { return wrap(kFieldHeight - y); }
inline int16_t acrossHeading(int16_t h) {
    const int block = h >= 0 ? h / 180 : (h - 179) / 180;  // rounded down
    return wrap(block % 2 == 0 ? h + 180 : h - 180);
}
inline int16_t negated(int16_t v) { return wrap(-v); }

// The view entry of a robot on the other side: the core's remainder of its
// seen stored heading (the stored heading does not change within a decision
// cycle, so the body's is the snapshot's), and the snapshot's position and
// velocity turned about the centre.
BodyView mirroredRobotView(const BodyView& v, const Body& body) {
    BodyView m;
    m.heading = static_cast<int16_t>(acrossHeading(body.heading) % 360);
    m.x = acrossX(v.x);
    m.y = acrossY(v.y);
    m.vx = negated(v.vx);
    m.vy = negated(v.vy);
    return m;
}

BodyView mirroredBallView(const BodyView& v) {
    BodyView m;
    m.x = acrossX(v.x);
    m.y = acrossY(v.y);
    m.vx = negated(v.vx);
    m.vy = negated(v.vy);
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
    m.x = acrossX(body.x);
    m.y = acrossY(body.y);
    m.vx = negated(body.vx);
    m.vy = negated(body.vy);
    return m;
}

Placement mirroredPlacement(const Placement& p) {
    return Placement{acrossX(p.x), acrossY(p.y), acrossHeading(p.heading)};
}

int16_t mirroredKind(int16_t kind) {
    switch (kind) {
        case PLACE_AFTER_LEFT_GOAL:
            return PLACE_AFTER_RIGHT_GOAL;
        case PLACE_AFTER_RIGHT_GOAL:
            return PLACE_AFTER_LEFT_GOAL;
        case PLACE_TEAM1_AREA_FOUL:
            return PLACE_TEAM2_AREA_FOUL;
        case PLACE_TEAM2_AREA_FOUL:
            return PLACE_TEAM1_AREA_FOUL;
        default:
            return kind;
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
    m.team1Decision = world.team2Decision;
    m.team2Decision = world.team1Decision;
    return m;
}

void MirroredTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    TeamPlacements seen;
    for (std::size_t n = 0; n < robots.size(); ++n) seen[n] = mirroredPlacement(robots[n]);
    inner_->place(mirroredWorld(world), mirroredKind(kind), seen);
    for (std::size_t n = 0; n < robots.size(); ++n) robots[n] = mirroredPlacement(seen[n]);
}

void MirroredTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    // Answers need no turning: a drive is along the robot's own heading and
    // a turn is clockwise on either side.
    inner_->decide(mirroredWorld(world), previous, answers);
}

void MirroredTeam::decisionDue(const World& world, const Decision& previous) {
    inner_->decisionDue(mirroredWorld(world), previous);
}

}  // namespace tarvo

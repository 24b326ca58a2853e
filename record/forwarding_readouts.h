// Readouts that pass every report on to the host's own readouts: the base of
// the writer's and the re-play's readouts, which each watch the referee's
// events on the way through and forward the rest untouched.
#pragma once

#include <cstdint>

#include "simulation/readouts.h"

namespace tarvo {

class ForwardingReadouts : public Readouts {
public:
    explicit ForwardingReadouts(Readouts& inner) : inner_(inner) {}

    void showScore(int16_t left, int16_t right) override { inner_.showScore(left, right); }
    void showBallDirection(int16_t degrees) override { inner_.showBallDirection(degrees); }
    void showBallSpeed(int32_t speed) override { inner_.showBallSpeed(speed); }
    void showClock(int32_t tenths) override { inner_.showClock(tenths); }
    void redrawMovedBodies(const World& world) override { inner_.redrawMovedBodies(world); }
    void goalScored(Goal which) override { inner_.goalScored(which); }
    void foulCommitted(int team) override { inner_.foulCommitted(team); }
    void ballTouched(int robot) override { inner_.ballTouched(robot); }

private:
    Readouts& inner_;
};

}  // namespace tarvo

// Builds worldView snapshots for the strategy tests. Every entry starts as a
// decoy body far from anything a case sets up, so a strategy that reads the
// wrong entry gives a different answer.
#pragma once

#include <array>
#include <cstdint>

#include "tarvo_strategy.h"

namespace tarvo::testing {

// Outputs are preset to this before a call; a value still equal to it was not written.
constexpr int16_t kUnwritten = -12345;

class WorldViewBuilder {
public:
    WorldViewBuilder() {
        for (BodyView& e : entries_) {
            e = BodyView{123, 13, 17, 7, -7};
        }
    }
    // Sets entry i (-3..3): heading (degrees), x, y (field units).
    WorldViewBuilder& body(int i, int16_t heading, int16_t x, int16_t y) {
        BodyView& e = entries_[i + 3];
        e.heading = heading;
        e.x = x;
        e.y = y;
        return *this;
    }
    // Sets entry i's velocity (1/2000 unit per tick).
    WorldViewBuilder& velocity(int i, int16_t vx, int16_t vy) {
        entries_[i + 3].vx = vx;
        entries_[i + 3].vy = vy;
        return *this;
    }
    // The ball (entry 0) at (x, y) with the given direction and velocity.
    WorldViewBuilder& ball(int16_t heading, int16_t x, int16_t y, int16_t vx, int16_t vy) {
        return body(0, heading, x, y).velocity(0, vx, vy);
    }
    // Pointer to entry -3, the way the simulator hands the snapshot over.
    const BodyView* view() const { return entries_.data(); }

private:
    std::array<BodyView, TARVO_WORLD_VIEW_ENTRIES> entries_{};
};

// The three outputs of one ACAOROBO call, preset to kUnwritten.
struct Decision {
    int16_t action = kUnwritten;
    int16_t speed = kUnwritten;
    int16_t turn = kUnwritten;
};

// Calls an ACAOROBO-shaped function with outputs preset to kUnwritten.
inline Decision decide(TarvoAcaoroboFn fn, int16_t robotNumber, const WorldViewBuilder& world) {
    Decision d;
    fn(robotNumber, world.view(), &d.action, &d.speed, &d.turn);
    return d;
}

}  // namespace tarvo::testing

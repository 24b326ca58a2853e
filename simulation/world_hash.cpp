/*
 * Feeds a world's fields one by one into a running byte hash, so the result depends on their order
 * and integer widths as well as their values.
 */
#include "simulation/world_hash.h"

#include <type_traits>

namespace tarvo {

namespace {

class Fnv1a {
public:
    // Each value feeds sizeof(T) bytes: an int16_t of -1 becomes 0xFFFF and goes in as two 0xFF
    // bytes.
    template <class T>
    void add(T value) {
        // Byte by byte from the least significant end: the same on every host.
        auto bits = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            hash_ = (hash_ ^ (bits & 0xFF)) * 0x100000001B3ull;
            bits >>= 8;
        }
    }
    // std::make_unsigned does not accept bool, so flags take this overload and feed one byte, 0 or
    // 1.
    void add(bool value) { add(static_cast<uint8_t>(value ? 1 : 0)); }
    uint64_t value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ull;
};

}  // namespace

uint64_t worldHash(const World& w) {
    Fnv1a h;
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = w.bodies[i];
        h.add(b.heading);
        h.add(b.turnLeft);
        h.add(b.size);
        h.add(b.x);
        h.add(b.y);
        h.add(b.vx);
        h.add(b.vy);
        h.add(b.accX);
        h.add(b.accY);
        h.add(b.color);
    }
    h.add(w.running);
    h.add(w.scoreLeftGoal);
    h.add(w.scoreRightGoal);
    h.add(w.matchClock);
    h.add(w.clockRemainder);
    h.add(w.frictionCountdown);
    h.add(w.readoutCountdown);
    h.add(w.decisionCountdown);
    h.add(w.ticks);
    // An output a module leaves unwritten keeps its previous value, so old decisions can still
    // affect later play.
    for (const Decision* d : {&w.team1Decision, &w.team2Decision}) {
        h.add(d->action);
        h.add(d->speed);
        h.add(d->turn);
    }
    return h.value();
}

}  // namespace tarvo

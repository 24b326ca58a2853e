// A 64-bit fingerprint of everything in a world that shapes the rest of its
// match: two worlds with the same hash play on alike. Records store it to
// prove that a re-play follows the original; tests pin whole matches with it.
#pragma once

#include <cstdint>

#include "simulation/world.h"

namespace tarvo {

// FNV-1a over the bodies (every field), running, both scores, the match clock
// and its remainder, the three countdowns, the tick count and both decision
// triples, each as little-endian bytes in that order. The strategy view is
// left out: it is rebuilt before every use.
uint64_t worldHash(const World& world);

}  // namespace tarvo

// A pace clock that stands still until a test moves it, so that what the
// player does between two of its reads is the test's to choose.
#pragma once

#include <chrono>

#include "display/play/match_pacer.h"

namespace tarvo {

struct FakeClock : PaceClock {
    std::chrono::nanoseconds t{std::chrono::seconds(1)};
    std::chrono::nanoseconds now() const override { return t; }
};

}  // namespace tarvo

// One headless match: the kick-off and N running ticks of the core's own tick.
#pragma once

#include <cstdint>
#include <functional>

#include "simulation/teams.h"
#include "tools/match_result.h"

namespace tarvo {

constexpr int64_t kProgressEveryTicks = 1 << 16;  // ticks between progress reports

// Plays from makeInitialWorld(): kickOff (unless kickOff is false, then the
// world just starts running) and then `ticks` calls of tick(). If progress is
// set it gets the ticks played so far every kProgressEveryTicks ticks.
MatchResult playMatch(const Teams& teams, int64_t ticks, bool kickOff,
                      const std::function<void(int64_t)>& progress = {});

}  // namespace tarvo

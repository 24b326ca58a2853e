// One headless match: the kick-off and N running ticks of the core's own tick.
#pragma once

#include <cstdint>
#include <functional>

#include "loader/match_clock.h"
#include "simulation/teams.h"
#include "tools/match_result.h"

namespace tarvo {

constexpr int64_t kProgressEveryTicks = 1 << 16;  // ticks between progress reports

// Plays from makeInitialWorld(): kickOff (unless kickOff is false, then the
// world just starts running) and then `ticks` calls of tick(). On
// ClockMode::Match the modules read the match clock of match number `match`
// (from 1) of clock.seed, served by this process (loader/host_clock.h); the
// result carries the clock and seed. If progress is set it gets the ticks
// played so far every kProgressEveryTicks ticks.
MatchResult playMatch(const Teams& teams, int64_t ticks, bool kickOff,
                      const MatchClockSetting& clock, int64_t match,
                      const std::function<void(int64_t)>& progress = {});

// The same on the wall clock: the teams are called as they are.
MatchResult playMatch(const Teams& teams, int64_t ticks, bool kickOff,
                      const std::function<void(int64_t)>& progress = {});

}  // namespace tarvo

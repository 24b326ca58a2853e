// The numbers that fix what a match is, shared by the core and every front
// end (the desktop, the runner, the records and the Python package), so that
// none of them spells one out again.
#pragma once

#include <cstdint>

namespace tarvo {

constexpr int64_t kTicksPerSecond = 2000;  // one running tick is 0.5 ms of match time
constexpr int16_t kDecisionPeriod = 100;   // running ticks between the teams' decision cycles
// The longest match, in running ticks: the match clock counts milliseconds in
// 32 bits, and a longer match would wrap it.
constexpr int64_t kMaxTicks = 2 * int64_t{INT32_MAX};
constexpr int64_t kDefaultTicks = 60 * kTicksPerSecond;  // one minute of match time

// A module host's limits: the wall time a team's call may take before its
// answer is dropped, and the wall time past which the host is killed and the
// team forfeits; both at most an hour.
constexpr int64_t kDefaultBudgetMs = 50;
constexpr int64_t kDefaultHardLimitMs = 1000;
constexpr int64_t kMaxLimitMs = 3600 * 1000;

}  // namespace tarvo

// What the parts of IsolatedTeam share (isolated_team.cpp: the host's
// process; team_requests.cpp: the page's requests and answers;
// call_charges.cpp: what a call costs and what ends a team;
// team_drawings.cpp: the debug channel's drawings).
#pragma once

#include <cstdint>
#include <string>

#include "isolation/channel.h"

namespace tarvo::isolated {

// The simulator spins this long for an answer before it sleeps: a module
// host that is awake answers in a few microseconds. Measured best both
// when the hosts spin between requests and when they sleep (every core has
// a match to play).
inline constexpr int64_t kSpinNs = 20'000;
// Where the simulator and its hosts keep to one processor, it gives the
// processor away at each look for this long before it sleeps: a host
// answers a decision in microseconds once it runs.
inline constexpr int64_t kYieldWaitNs = 100'000;
// While it sleeps it looks after the host and its output this often.
inline constexpr int64_t kSliceNs = 1'000'000;
// A round trip every so often also passes on what the module printed.
inline constexpr int64_t kDrainEveryRoundTrips = 64;
// Loading a module gets the hard limit and this much more.
inline constexpr int64_t kLoadGraceMs = 1000;
// How long a host that was told to quit gets before it is killed.
inline constexpr int64_t kQuitGraceNs = 50'000'000;
// A gap this long between two looks while waiting means the simulator itself
// was not running (a stalled machine); the host is not charged for it.
inline constexpr int64_t kStallNs = 100'000'000;
// Processor time a host may use between calls: what an honest host spends
// spinning for the next request, with room. One that keeps its processor
// busy while it has nothing to do (its waiting altered by its module) is
// stopped.
inline constexpr int64_t kIdleCpuPerGapNs = 20'000'000;
inline constexpr int64_t kIdleCpuFreeNs = 2'000'000'000;
inline constexpr int64_t kIdleCpuPerCallNs = 500'000;
// Processor time beyond the budgets of the calls made, for loading and the
// host's own work.
inline constexpr int64_t kCpuAllowanceNs = 2'000'000'000;
inline constexpr int64_t kNsPerTick = 500'000;
inline constexpr int64_t kNsPerMs = 1'000'000;

inline int64_t nowNs() { return host::monotonicNs(); }

inline std::string millis(int64_t ns) { return std::to_string(ns / kNsPerMs) + " ms"; }

}  // namespace tarvo::isolated

// What share of the machine a batch of isolated matches may take: the
// processors this process may run on (its affinity and its cgroup's CPU
// quota, not the machine's cores), how many of them are free now, and the
// memory each module host may map so that the hosts together fit.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo {

// Processors this process may use: the affinity mask, lowered to the CPU
// quota of its cgroup (and the cgroups above it) where one is set. At least 1.
int64_t usableProcessors();

// The processors a cgroup's cpu.max line ("QUOTA PERIOD", or "max PERIOD")
// allows, rounded up; 0 when it sets no quota or cannot be read.
int64_t quotaProcessors(const std::string& cpuMax);

// Whether the hosts of `jobs` matches at once may spin while they wait: a
// spinning host keeps a processor busy, so only while the processors free
// now (usable ones not running other tasks) leave room for it.
bool hostsMaySpin(int64_t jobs);

// The address space in MiB each host may map when `jobs` matches (two hosts
// each) share `memoryBytes`: three quarters of it shared out, at most
// 1024 MiB and at least 256 MiB a host.
int64_t hostAddressSpaceMb(int64_t memoryBytes, int64_t jobs);

// Keeps this match process, and the module hosts it starts from now on, on
// one of the processors it may use, the (match - 1)-th modulo their number:
// the matches running at once then each have a processor of their own. Only
// speed depends on it, so a refusal is ignored.
void keepOnOneProcessor(int64_t match);

// The memory this process may use: the machine's, lowered to its cgroup's
// memory.max where one is set; 0 when unknown.
int64_t usableMemoryBytes();

}  // namespace tarvo

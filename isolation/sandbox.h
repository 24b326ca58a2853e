// The module host's sandbox, built from the kernel's own means. Each step
// returns the SandboxPart bits of what the kernel refused (0 when all went
// in) and adds a few words on each refusal to `details`; the host goes on
// either way and reports the gaps, and the simulator decides what they mean.
#pragma once

#include <cstdint>
#include <string>

#include "isolation/host_page.h"

namespace tarvo::host {

struct SandboxLimits {
    uint64_t addressSpaceBytes = 0;  // 0: no address-space limit
};

// Address space, no new processes, no file growth, no core files.
uint32_t setResourceLimits(const SandboxLimits& limits, std::string& details);

// The calling thread's processor time, limited to `seconds` (0: none): it
// then gets SIGXCPU, and SIGKILL a second later. Each thread of the host
// sets its own before its module runs on it.
uint32_t limitThreadProcessorTime(uint64_t seconds, std::string& details);

// No new privileges for this process or anything it could start.
uint32_t forbidNewPrivileges(std::string& details);

// The filter in force while the module is loaded (seccomp_policy.h's
// loading table): what the loader and a module's constructors need, nothing
// that starts a process, opens a socket or writes a file.
uint32_t installLoadingFilter(std::string& details);

// The loading filter for every thread of the process at once, the kernel
// preparing it once for all; false (nothing installed, nothing noted) when
// the kernel will not, and each thread then installs its own.
bool installLoadingFilterOnAllThreads();

// The filter in force from the first call on, on top of the first one
// (the decision table): only what a decision needs.
uint32_t installDecisionFilter(std::string& details);

// In a template host, before any host is forked from it: compiles both
// filters and makes the file rules for a module reached through its sealed
// copy, so that each forked host only installs them. A part that cannot be
// made ahead is made by each host as a host started alone makes it.
void prepareSandboxAhead();

// After the last thread of a forked host has restricted its file access:
// the prepared rules' descriptor goes, before any module code runs.
void forgetPreparedFileRules();
// The prepared rules' descriptor, which a forked host keeps until then; -1.
int preparedFileRulesFd();

// A refused system call ends the host with kExitRefusedCall after noting the
// call's number on the page, so the simulator can name it.
void catchRefusedCalls(Page* page);

}  // namespace tarvo::host

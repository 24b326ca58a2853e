#include "isolation/sandbox.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "isolation/landlock.h"
#include "isolation/seccomp_policy.h"

namespace tarvo::host {

namespace {

Page* refusedCallPage = nullptr;

// What a template host made ahead for the hosts it forks.
struct Ahead {
    bool loading = false, decision = false;
    CompiledFilter loadingFilter, decisionFilter;
};
Ahead ahead;

void onRefusedCall(int, siginfo_t* info, void*) {
    if (refusedCallPage != nullptr) refusedCallPage->refusedCall.store(info->si_syscall);
    syscall(SYS_exit_group, kExitRefusedCall);
}

void note(std::string& details, const std::string& what, int err) {
    if (!details.empty()) details += "; ";
    details += what + " (" + std::strerror(err) + ")";
}

uint32_t install(bool loading, std::string& details) {
    const char* which = loading ? "seccomp filter for loading" : "seccomp filter for decisions";
    const bool compiled = loading ? ahead.loading : ahead.decision;
    const int rc = compiled ? loadCompiledFilter(loading ? ahead.loadingFilter : ahead.decisionFilter)
                            : loadFilter(loading ? loadingRules() : decisionRules());
    if (rc == 0) return 0;
    note(details, which, -rc);
    return kSeccompFilter;
}

bool limit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit value{soft, hard};
    return setrlimit(resource, &value) == 0;
}

}  // namespace

uint32_t setResourceLimits(const SandboxLimits& limits, std::string& details) {
    uint32_t gaps = 0;
    const auto check = [&](bool ok, const char* what) {
        if (!ok) {
            note(details, what, errno);
            gaps |= kResourceLimits;
        }
    };
    if (limits.addressSpaceBytes > 0)
        check(limit(RLIMIT_AS, limits.addressSpaceBytes, limits.addressSpaceBytes), "address-space limit");
    check(limit(RLIMIT_NPROC, 0, 0), "process limit");
    check(limit(RLIMIT_FSIZE, 0, 0), "file-size limit");
    check(limit(RLIMIT_CORE, 0, 0), "core-file limit");
    return gaps;
}

// A timer on the thread's own clock, not the kernel's CPU-time limit on the
// process: a limit on the process makes the kernel count the process's clock
// (clock(), CLOCK_PROCESS_CPUTIME_ID) only at its ticks, 4 ms apart at 250 Hz,
// and a module that times its thinking by that clock would overshoot its
// budget by as much. The module cannot remove the timer: neither filter lets
// it touch timers.
uint32_t limitThreadProcessorTime(uint64_t seconds, std::string& details) {
    if (seconds == 0) return 0;
    const auto arm = [](int signal, uint64_t after) {
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = signal;
        timer_t timer{};
        if (timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer) != 0) return false;
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(after);
        return timer_settime(timer, 0, &when, nullptr) == 0;
    };
    if (arm(SIGXCPU, seconds) && arm(SIGKILL, seconds + 1)) return 0;
    note(details, "CPU-time limit", errno);
    return kResourceLimits;
}

uint32_t forbidNewPrivileges(std::string& details) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) return 0;
    note(details, "no-new-privileges", errno);
    return kNoNewPrivileges;
}

uint32_t installLoadingFilter(std::string& details) { return install(true, details); }

bool installLoadingFilterOnAllThreads() {
    const int rc =
        ahead.loading ? loadCompiledFilter(ahead.loadingFilter, true) : loadFilter(loadingRules(), true);
    return rc == 0;
}

uint32_t installDecisionFilter(std::string& details) { return install(false, details); }

void prepareSandboxAhead() {
    ahead.loading = compileFilter(loadingRules(), ahead.loadingFilter) == 0;
    ahead.decision = compileFilter(decisionRules(), ahead.decisionFilter) == 0;
    prepareFileRulesAhead();
}

void forgetPreparedFileRules() { forgetFileRulesAhead(); }

int preparedFileRulesFd() { return fileRulesAheadFd(); }

void catchRefusedCalls(Page* page) {
    refusedCallPage = page;
    struct sigaction action {};
    action.sa_sigaction = onRefusedCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);
}

}  // namespace tarvo::host

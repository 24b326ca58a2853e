#include "isolation/sandbox.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace tarvo::host {

namespace {

Page* refusedCallPage = nullptr;

void onRefusedCall(int, siginfo_t* info, void*) {
    if (refusedCallPage != nullptr) refusedCallPage->refusedCall.store(info->si_syscall);
    syscall(SYS_exit_group, kExitRefusedCall);
}

void note(std::string& details, const std::string& what, int err) {
    if (!details.empty()) details += "; ";
    details += what + " (" + std::strerror(err) + ")";
}

// Calls every decision needs, in both filters.
bool allowDecisionCalls(scmp_filter_ctx ctx) {
    const auto self = static_cast<scmp_datum_t>(getpid());
    int rc = 0;
    for (const int call :
         {SCMP_SYS(futex), SCMP_SYS(mmap), SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk),
          SCMP_SYS(mprotect), SCMP_SYS(madvise), SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres),
          SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
          SCMP_SYS(sched_yield), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(getrandom),
          SCMP_SYS(exit), SCMP_SYS(exit_group), SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigprocmask),
          SCMP_SYS(sigaltstack), SCMP_SYS(restart_syscall), SCMP_SYS(fstat), SCMP_SYS(getrusage)})
        rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    // Writing to stdout and stderr only; both lead to the simulator's prefixer.
    for (const scmp_datum_t fd : {scmp_datum_t{STDOUT_FILENO}, scmp_datum_t{STDERR_FILENO}}) {
        rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(write), 1, SCMP_A0(SCMP_CMP_EQ, fd));
        rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(writev), 1, SCMP_A0(SCMP_CMP_EQ, fd));
    }
    // The C library asks whether a stream is a terminal, and looks at an open
    // descriptor itself (fstat through newfstatat with an empty path).
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, SCMP_A1(SCMP_CMP_EQ, TCGETS));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 1,
                           SCMP_A3(SCMP_CMP_MASKED_EQ, AT_EMPTY_PATH, AT_EMPTY_PATH));
    // Signals: any handler but the one that reports a refused call; abort()
    // and raise() signal this process only.
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(rt_sigaction), 1,
                           SCMP_A0(SCMP_CMP_NE, SIGSYS));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_KILL_PROCESS, SCMP_SYS(rt_sigaction), 1,
                           SCMP_A0(SCMP_CMP_EQ, SIGSYS));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    return rc == 0;
}

// What the loader and the module's constructors need besides.
bool allowLoadingCalls(scmp_filter_ctx ctx) {
    int rc = 0;
    for (const int call :
         {SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(close), SCMP_SYS(statx), SCMP_SYS(lseek),
          SCMP_SYS(readlink), SCMP_SYS(readlinkat), SCMP_SYS(access), SCMP_SYS(faccessat),
          SCMP_SYS(faccessat2), SCMP_SYS(fcntl), SCMP_SYS(getdents64), SCMP_SYS(getcwd),
          SCMP_SYS(uname), SCMP_SYS(getuid), SCMP_SYS(geteuid), SCMP_SYS(getgid),
          SCMP_SYS(getegid), SCMP_SYS(stat), SCMP_SYS(lstat)})
        rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(newfstatat), 0);
    // Files for reading only: no creating, truncating, appending or writing.
    const scmp_datum_t writeFlags = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, writeFlags, O_RDONLY));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(open), 1,
                           SCMP_A1(SCMP_CMP_MASKED_EQ, writeFlags, O_RDONLY));
    // Reading a resource limit, never setting one.
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, SCMP_A0(SCMP_CMP_EQ, 0),
                           SCMP_A2(SCMP_CMP_EQ, 0));
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(getrlimit), 0);
    // The host's own second filter goes on top of this one (a filter can
    // only ever narrow what is allowed).
    rc |= seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(seccomp), 0);
    return rc == 0;
}

uint32_t install(bool loading, std::string& details) {
    const char* which = loading ? "seccomp filter for loading" : "seccomp filter for decisions";
    // Whatever is not allowed traps, and the trap ends the host.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_TRAP);
    if (ctx == nullptr) {
        note(details, which, ENOMEM);
        return kSeccompFilter;
    }
    // The no-new-privileges bit is set on its own step, so that a kernel that
    // refuses it is told apart from one without seccomp.
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0);
    bool ok = allowDecisionCalls(ctx);
    if (loading) ok = allowLoadingCalls(ctx) && ok;
    if (!ok) {
        seccomp_release(ctx);
        note(details, which, EINVAL);
        return kSeccompFilter;
    }
    const int rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) {
        note(details, which, -rc);
        return kSeccompFilter;
    }
    return 0;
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
        check(limit(RLIMIT_AS, limits.addressSpaceBytes, limits.addressSpaceBytes),
              "address-space limit");
    // The soft limit sends SIGXCPU, the hard one a second later SIGKILL.
    if (limits.cpuSeconds > 0)
        check(limit(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 1), "CPU-time limit");
    check(limit(RLIMIT_NPROC, 0, 0), "process limit");
    check(limit(RLIMIT_FSIZE, 0, 0), "file-size limit");
    check(limit(RLIMIT_CORE, 0, 0), "core-file limit");
    return gaps;
}

uint32_t forbidNewPrivileges(std::string& details) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) return 0;
    note(details, "no-new-privileges", errno);
    return kNoNewPrivileges;
}

uint32_t installLoadingFilter(std::string& details) { return install(true, details); }

uint32_t installDecisionFilter(std::string& details) { return install(false, details); }

void catchRefusedCalls(Page* page) {
    refusedCallPage = page;
    struct sigaction action {};
    action.sa_sigaction = onRefusedCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSYS, &action, nullptr);
}

}  // namespace tarvo::host

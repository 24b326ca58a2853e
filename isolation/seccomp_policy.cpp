/*
 * Turns two tables of system call rules into seccomp filters and puts them in force. The tables
 * share a common base; one adds what loading a module needs, the other a single refusal. A table
 * takes one of two paths: built by libseccomp and loaded at once with the caller's own process id,
 * or compiled ahead into a plain instruction array, with the places for the id noted, which a
 * later process patches and loads. Both paths go through the same context builder, so they decide
 * alike. No-new-privileges must be set beforehand, or the kernel turns an unprivileged process's
 * filter away with EACCES.
 */
#include "isolation/seccomp_policy.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarvo::host {

namespace {

ArgTest equal(unsigned arg, uint64_t value) { return {arg, SCMP_CMP_EQ, value, 0}; }

CallRule allow(int call, const char* why) { return {call, {}, Verdict::Allow, why}; }

// The tests of one row must all hold, so alternatives need rows of their own: write to descriptor
// 1 and write to descriptor 2 are two rows.
CallRule allowWhen(int call, std::vector<ArgTest> when, const char* why) {
    return {call, std::move(when), Verdict::Allow, why};
}

// Rows both filters share: what every decision needs.
std::vector<CallRule> decisionCalls() {
    // The two rt_sigaction rows split on the same argument, so exactly one matches: SIGSYS kills,
    // another signal number passes. Rows naming kSelfProcess hold a marker here, and the real id
    // goes in when the filter is built or loaded.
    return {
        allow(SCMP_SYS(futex), "waiting and waking on the shared page; locks"),
        allow(SCMP_SYS(mmap), "memory for the module (malloc)"),
        allow(SCMP_SYS(munmap), "memory for the module (free)"),
        allow(SCMP_SYS(mremap), "memory for the module (realloc)"),
        allow(SCMP_SYS(brk), "memory for the module (malloc)"),
        allow(SCMP_SYS(mprotect), "memory for the module; the loader's read-only relocations"),
        allow(SCMP_SYS(madvise), "memory returned by free"),
        allow(SCMP_SYS(clock_gettime), "the clock (the time of day comes from the page)"),
        allow(SCMP_SYS(clock_getres), "the clock"),
        allow(SCMP_SYS(gettimeofday), "the clock"),
        allow(SCMP_SYS(time), "the clock"),
        allow(SCMP_SYS(nanosleep), "a module may wait; its budget and hard limit still run"),
        allow(SCMP_SYS(clock_nanosleep), "a module may wait; its budget and hard limit still run"),
        allow(SCMP_SYS(sched_yield), "spinning politely"),
        allow(SCMP_SYS(getpid), "raise() and abort() signal this process"),
        allow(SCMP_SYS(gettid), "raise() and abort() signal this thread"),
        allow(SCMP_SYS(getrandom), "seeding a module's own random numbers"),
        allow(SCMP_SYS(exit), "the end of a thread"),
        allow(SCMP_SYS(exit_group), "the host's end, or a module's exit()"),
        allow(SCMP_SYS(rt_sigreturn), "returning from a signal handler"),
        allow(SCMP_SYS(rt_sigprocmask), "abort() blocks signals"),
        allow(SCMP_SYS(sigaltstack), "a module's own signal stack"),
        allow(SCMP_SYS(restart_syscall), "a sleep interrupted by a signal goes on"),
        allow(SCMP_SYS(fstat), "looking at an open descriptor (only the standard streams are open)"),
        allow(SCMP_SYS(getrusage), "a module timing itself"),
        allowWhen(SCMP_SYS(write), {equal(0, STDOUT_FILENO)},
                  "printing; it reaches the simulator's prefixer"),
        allowWhen(SCMP_SYS(write), {equal(0, STDERR_FILENO)},
                  "printing; it reaches the simulator's prefixer"),
        allowWhen(SCMP_SYS(writev), {equal(0, STDOUT_FILENO)},
                  "printing; it reaches the simulator's prefixer"),
        allowWhen(SCMP_SYS(writev), {equal(0, STDERR_FILENO)},
                  "printing; it reaches the simulator's prefixer"),
        allowWhen(SCMP_SYS(ioctl), {equal(1, TCGETS)}, "the C library asks whether a stream is a terminal"),
        allowWhen(SCMP_SYS(rt_sigaction), {{0, SCMP_CMP_NE, SIGSYS, 0}}, "a module's own signal handlers"),
        {SCMP_SYS(rt_sigaction),
         {equal(0, SIGSYS)},
         Verdict::Kill,
         "the handler that reports a refused call is the host's"},
        allowWhen(SCMP_SYS(tgkill), {equal(0, kSelfProcess)}, "raise() and abort(): this process only"),
        allowWhen(SCMP_SYS(tkill), {equal(0, kSelfProcess)}, "raise(): this process only"),
        allowWhen(SCMP_SYS(kill), {equal(0, kSelfProcess)}, "kill(getpid()): this process only"),
    };
}

std::vector<CallRule> makeDecisionRules() {
    std::vector<CallRule> rules = decisionCalls();
    // fstat() goes through newfstatat with an empty path; with a path it
    // would tell a module the size, owner and times of any file. Refused, not
    // trapped: the C library may ask for a stream's descriptor.
    rules.push_back({SCMP_SYS(newfstatat),
                     {},
                     Verdict::Refuse,
                     "nothing: a path's details are none of a decision's business"});
    return rules;
}

std::vector<CallRule> makeLoadingRules() {
    std::vector<CallRule> rules = decisionCalls();
    // O_RDONLY is 0, so the masked test below asks that none of these bits be set. O_RDONLY |
    // O_CLOEXEC passes, as O_CLOEXEC is outside the mask; O_WRONLY | O_CREAT leaves bits standing,
    // matches no row and traps.
    const uint64_t writeFlags = O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND;
    // newfstatat passes here with any arguments though the decision table refuses it: with both
    // filters in force the kernel takes the stricter answer, so the refusal wins from then on. The
    // seccomp row has to stay, or installing the decision filter would itself trap. For prlimit64,
    // argument 0 being 0 means the calling process and argument 2 being 0 means no new limit is
    // passed.
    const std::vector<CallRule> loading = {
        allow(SCMP_SYS(read), "the loader reads the module and its libraries"),
        allow(SCMP_SYS(pread64), "the loader reads the module's headers"),
        allow(SCMP_SYS(close), "the loader closes what it opened"),
        allow(SCMP_SYS(statx), "the loader looks at its files (Landlock limits what it finds)"),
        allow(SCMP_SYS(newfstatat), "the loader looks at its files (Landlock limits what it finds)"),
        allow(SCMP_SYS(stat), "the loader looks at its files"),
        allow(SCMP_SYS(lstat), "the loader looks at its files"),
        allow(SCMP_SYS(lseek), "the loader reads its files"),
        allow(SCMP_SYS(readlink), "the loader resolves its files"),
        allow(SCMP_SYS(readlinkat), "the loader resolves its files"),
        allow(SCMP_SYS(access), "the loader looks for its files"),
        allow(SCMP_SYS(faccessat), "the loader looks for its files"),
        allow(SCMP_SYS(faccessat2), "the loader looks for its files"),
        allow(SCMP_SYS(fcntl), "the loader's descriptors"),
        allow(SCMP_SYS(getdents64), "a constructor listing a library folder"),
        allow(SCMP_SYS(getcwd), "the loader's relative paths"),
        allow(SCMP_SYS(uname), "the C library's start-up in a constructor"),
        allow(SCMP_SYS(getuid), "the C library's start-up in a constructor"),
        allow(SCMP_SYS(geteuid), "the C library's start-up in a constructor"),
        allow(SCMP_SYS(getgid), "the C library's start-up in a constructor"),
        allow(SCMP_SYS(getegid), "the C library's start-up in a constructor"),
        allowWhen(SCMP_SYS(openat), {{2, SCMP_CMP_MASKED_EQ, O_RDONLY, writeFlags}},
                  "files for reading only: no creating, truncating, appending or writing"),
        allowWhen(SCMP_SYS(open), {{1, SCMP_CMP_MASKED_EQ, O_RDONLY, writeFlags}},
                  "files for reading only: no creating, truncating, appending or writing"),
        allowWhen(SCMP_SYS(prlimit64), {equal(0, 0), equal(2, 0)},
                  "reading a resource limit of this process, never setting one"),
        allow(SCMP_SYS(getrlimit), "reading a resource limit"),
        allow(SCMP_SYS(seccomp), "the host's decision filter goes on top (a filter only narrows)"),
    };
    rules.insert(rules.end(), loading.begin(), loading.end());
    return rules;
}

// The marker is all 64 bits set, so a row cannot test for that number itself.
scmp_datum_t valueOf(uint64_t value, scmp_datum_t self) { return value == kSelfProcess ? self : value; }

// The filter context of `rules`, with `self` for this process's id; 0 or a
// negative errno.
int buildContext(const std::vector<CallRule>& rules, scmp_datum_t self, scmp_filter_ctx& out) {
    // The default action: a call that no row matches, by number or by arguments, raises SIGSYS,
    // which the handler set by catchRefusedCalls turns into a noted call number and an exit.
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_TRAP);
    if (ctx == nullptr) return -ENOMEM;
    // No-new-privileges is set as a step of its own, so that a kernel that
    // refuses it is told apart from one without seccomp.
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 0);
    // A binary tree of the system call numbers instead of a list: the kernel
    // runs the filter for every call number once when it is loaded, to cache
    // which calls are always allowed, and a list made that the larger part
    // of a host's start. The tree allows and refuses exactly the same calls.
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    // Holds the latest failure while the loop runs on, so one bad row makes the whole build fail
    // rather than yield a filter with a row left out.
    int rc = 0;
    for (const CallRule& r : rules) {
        // Refuse makes the call return EACCES without running it. Kill ends the whole process
        // without a signal handler getting to run, unlike the default trap.
        const uint32_t action = r.verdict == Verdict::Allow    ? SCMP_ACT_ALLOW
                                : r.verdict == Verdict::Refuse ? SCMP_ACT_ERRNO(EACCES)
                                                               : SCMP_ACT_KILL_PROCESS;
        std::vector<scmp_arg_cmp> tests;
        for (const ArgTest& t : r.when) {
            scmp_arg_cmp c{};
            c.arg = t.arg;
            c.op = t.compare;
            // libseccomp takes the operands of a masked test as mask first, then value; other
            // comparisons have their value in the first. For openat that gives datum_a =
            // writeFlags and datum_b = 0.
            if (t.compare == SCMP_CMP_MASKED_EQ) {
                c.datum_a = t.mask;
                c.datum_b = valueOf(t.value, self);
            } else {
                c.datum_a = valueOf(t.value, self);
            }
            tests.push_back(c);
        }
        const int added =
            seccomp_rule_add_array(ctx, action, r.call, static_cast<unsigned>(tests.size()), tests.data());
        if (added != 0) rc = added;
    }
    if (rc != 0) {
        seccomp_release(ctx);
        return rc;
    }
    // The context now belongs to the caller, who must release it; on the error paths `out` is left
    // untouched.
    out = ctx;
    return 0;
}

// The program of `rules` with `self` for the id, as the kernel gets it.
int exportProgram(const std::vector<CallRule>& rules, scmp_datum_t self, std::vector<sock_filter>& out) {
    // Must run before either filter is in force in this process: memfd_create is in neither table
    // and would trap.
    scmp_filter_ctx ctx = nullptr;
    int rc = buildContext(rules, self, ctx);
    if (rc != 0) return rc;
    const int fd = memfd_create("tarvo-filter", MFD_CLOEXEC);
    if (fd < 0) {
        // errno is saved before the release, which may change it.
        rc = -errno;
        seccomp_release(ctx);
        return rc;
    }
    rc = seccomp_export_bpf(ctx, fd);
    seccomp_release(ctx);
    // The end offset is the program's size in bytes; a failed lseek gives -1 and is caught with
    // the empty and uneven sizes below. 800 bytes, for instance, make 100 instructions of 8 bytes.
    const off_t size = rc == 0 ? lseek(fd, 0, SEEK_END) : -1;
    if (rc == 0 && (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0)) rc = -EINVAL;
    if (rc == 0) {
        out.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
        // pread with offset 0, because the descriptor's own offset stands at the end by now. A
        // short read counts as a failure.
        if (pread(fd, out.data(), static_cast<std::size_t>(size), 0) != size) rc = -EIO;
    }
    close(fd);
    return rc;
}

}  // namespace

const std::vector<CallRule>& loadingRules() {
    // Built on first use and kept for the life of the process, so the reference stays valid.
    static const std::vector<CallRule> rules = makeLoadingRules();
    return rules;
}

const std::vector<CallRule>& decisionRules() {
    static const std::vector<CallRule> rules = makeDecisionRules();
    return rules;
}

// Compares rows as written and does not reason about what tests imply: an outer row with a
// different but wider test still leaves the inner row reported. Refuse and Kill rows of `inner`
// are skipped, since they let nothing through. A call with two uncovered rows is listed twice.
std::vector<std::string> callsNotCovered(const std::vector<CallRule>& inner,
                                         const std::vector<CallRule>& outer) {
    std::vector<std::string> missing;
    for (const CallRule& r : inner) {
        if (r.verdict != Verdict::Allow) continue;
        bool covered = false;
        for (const CallRule& o : outer)
            covered = covered || (o.call == r.call && o.verdict == Verdict::Allow &&
                                  (o.when.empty() || o.when == r.when));
        if (covered) continue;
        char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, r.call);
        missing.push_back(name != nullptr ? name : std::to_string(r.call));
        // The resolved name is allocated for the caller to free; for an unknown number it is null,
        // which free accepts.
        std::free(name);
    }
    return missing;
}

int loadFilter(const std::vector<CallRule>& rules, bool allThreads) {
    scmp_filter_ctx ctx = nullptr;
    // The id is read at load time, so this must run in the process the filter is for: a filter
    // loaded before a fork would hold the parent's id in the child.
    int rc = buildContext(rules, static_cast<scmp_datum_t>(getpid()), ctx);
    if (rc != 0) return rc;
    if (allThreads) seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1);
    rc = seccomp_load(ctx);
    seccomp_release(ctx);
    return rc;
}

// `out` is usable only after a return of 0, since a failure can leave it partly changed.
int compileFilter(const std::vector<CallRule>& rules, CompiledFilter& out) {
    static_assert(sizeof(sock_filter) == sizeof(uint64_t));
    // Two stand-ins no other constant of the tables is: ids fit in 31 bits,
    // so either compiles to the same shape as a real id would.
    constexpr uint32_t kStandInA = 0x5a5a5a5a, kStandInB = 0x3c3c3c3c;
    std::vector<sock_filter> a, b;
    int rc = exportProgram(rules, kStandInA, a);
    if (rc == 0) rc = exportProgram(rules, kStandInB, b);
    if (rc != 0) return rc;
    if (a.size() != b.size()) return -EINVAL;
    out.selfIds.clear();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof a[i]) == 0) {
            if (a[i].k == kStandInA || a[i].k == kStandInB) return -EINVAL;  // a constant that is no id
            continue;
        }
        if (a[i].code != b[i].code || a[i].jt != b[i].jt || a[i].jf != b[i].jf || a[i].k != kStandInA ||
            b[i].k != kStandInB)
            return -EINVAL;
        out.selfIds.push_back(i);
    }
    out.program.resize(a.size());
    std::memcpy(out.program.data(), a.data(), a.size() * sizeof(sock_filter));
    return 0;
}

int loadCompiledFilter(CompiledFilter& filter, bool allThreads) {
    auto* program = reinterpret_cast<sock_filter*>(filter.program.data());
    const auto self = static_cast<uint32_t>(getpid());
    // Written in place, which is why `filter` is not const. The positions are kept, so a later
    // load simply writes the id again.
    for (const std::size_t i : filter.selfIds) program[i].k = self;
    sock_fprog fprog{};
    fprog.len = static_cast<unsigned short>(filter.program.size());
    fprog.filter = program;
    // Checked before the kernel sees the length, which was narrowed to 16 bits above: 70000
    // instructions would have become 4464, but are turned away here.
    if (filter.program.empty() || filter.program.size() > BPF_MAXINSNS) return -EINVAL;
    const long rc =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, allThreads ? SECCOMP_FILTER_FLAG_TSYNC : 0, &fprog);
    // A positive result is a thread's id and means nothing was installed, so callers must test for
    // 0 and not merely for a value that is not negative.
    if (rc < 0) return -errno;
    return static_cast<int>(rc);  // with TSYNC, a thread that could not take it
}

}  // namespace tarvo::host

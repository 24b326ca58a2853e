#include "isolation/sandbox.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <utility>
#include <vector>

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

// Landlock's rights newer than the system's headers may be; the values are
// the kernel's, which never change them.
constexpr uint64_t kAccessFsTruncate = 1ull << 14;   // ABI 3
constexpr uint64_t kAccessFsIoctlDev = 1ull << 15;   // ABI 5
constexpr uint64_t kAccessNetBindTcp = 1ull << 0;    // ABI 4
constexpr uint64_t kAccessNetConnectTcp = 1ull << 1; // ABI 4
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr uint64_t kScopeSignal = 1ull << 1;              // ABI 6

// The kernel's landlock_ruleset_attr as of ABI 6; an older kernel is given
// only the part it knows.
struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

// Every file-system right the running ABI knows: all of them are handled,
// so whatever no rule allows is refused.
uint64_t handledFileRights(long abi) {
    uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                      LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR |
                      LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                      LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                      LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                      LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                      LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= kAccessFsTruncate;
    if (abi >= 5) rights |= kAccessFsIoctlDev;
    return rights;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// A whole small file (nothing when it cannot be read or passes `limit`).
std::string readWhole(const char* path, std::size_t limit) {
    std::string bytes;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        for (ssize_t n; got < bytes.size() && (n = read(fd, &bytes[got], bytes.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        bytes.resize(got);
    }
    close(fd);
    return bytes;
}

// The folders ld.so.conf names, following its includes as ldconfig does.
void addConfiguredFolders(const std::string& file, int depth, std::vector<std::string>& folders) {
    if (depth > 8) return;  // a file that includes itself
    std::istringstream in(readWhole(file.c_str(), 1 << 20));
    for (std::string line; std::getline(in, line);) {
        line.erase(std::find(line.begin(), line.end(), '#'), line.end());
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "include") {
            for (std::string pattern; words >> pattern;) {
                if (pattern[0] != '/') pattern = folderOf(file) + "/" + pattern;
                glob_t found{};
                if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
                    for (std::size_t i = 0; i < found.gl_pathc; ++i)
                        addConfiguredFolders(found.gl_pathv[i], depth + 1, folders);
                globfree(&found);
            }
        } else if (word[0] == '/') {
            folders.push_back(word.substr(0, word.find('=')));  // old ones say "DIR=TYPE"
        }
    }
}

// The folders of the libraries in the loader's cache, which is what the
// loader goes by (ldconfig's format: a 48-byte header, the number of
// entries at byte 20, then 24-byte entries whose path is a file offset at
// byte 8). A cache in any other format adds nothing.
void addCachedFolders(const char* file, std::vector<std::string>& folders) {
    const std::string bytes = readWhole(file, 64 << 20);
    static constexpr char kMagic[] = "glibc-ld.so.cache1.1";
    constexpr std::size_t kHeader = 48, kEntry = 24;
    if (bytes.size() < kHeader || bytes.compare(0, sizeof kMagic - 1, kMagic) != 0) return;
    uint32_t entries = 0;
    std::memcpy(&entries, bytes.data() + 20, sizeof entries);
    if (entries > (bytes.size() - kHeader) / kEntry) return;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + kHeader + i * kEntry + 8, sizeof value);
        if (value >= bytes.size()) continue;
        const std::size_t end = bytes.find('\0', value);
        if (end == std::string::npos) continue;
        if (bytes[value] != '/') continue;
        // Entries of one folder mostly come together.
        std::string folder = folderOf(bytes.substr(value, end - value));
        if (folders.empty() || folder != folders.back()) folders.push_back(std::move(folder));
    }
}

// Allows `access` beneath `path` (a folder) or on it (a file); a path that
// is missing or of the other kind is left out.
void allowPath(int ruleset, const std::string& path, bool folder, uint64_t access) {
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = access;
        rule.parent_fd = fd;
        syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
    }
    close(fd);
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

uint32_t restrictFileAccess(const char* modulePath, std::string& details) {
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        note(details, "Landlock", errno);
        return kFileAccess;
    }
    RulesetAttr attr{};
    std::size_t size = offsetof(RulesetAttr, handledAccessNet);
    attr.handledAccessFs = handledFileRights(abi);
    // No network either, nor reaching sockets or signalling processes
    // outside the sandbox, where the kernel knows how to say so.
    if (abi >= 4) {
        attr.handledAccessNet = kAccessNetBindTcp | kAccessNetConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attr;
    }
    const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0) {
        note(details, "Landlock ruleset", errno);
        return kFileAccess;
    }
    // Reading is all the loader does with a library: it maps what it has
    // opened for reading, and executing a file is a right it never uses.
    const uint64_t readFile = LANDLOCK_ACCESS_FS_READ_FILE;
    const uint64_t readFolder = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    // The module file alone, not its folder: a rival's module or the
    // organiser's files may lie beside it.
    allowPath(ruleset, modulePath, false, readFile);
    allowPath(ruleset, "/etc/ld.so.cache", false, readFile);
    std::vector<std::string> folders = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"};
    addConfiguredFolders("/etc/ld.so.conf", 0, folders);
    addCachedFolders("/etc/ld.so.cache", folders);
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) allowPath(ruleset, folder, true, readFolder);

    const bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    const int err = errno;
    close(ruleset);
    if (restricted) return 0;
    note(details, "Landlock restriction", err);
    return kFileAccess;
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

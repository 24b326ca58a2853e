#include "isolation/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "isolation/host_page.h"
#include "isolation/library_folders.h"

namespace tarvo::host {

namespace {

// Landlock's rights newer than the system's headers may be; the values are
// the kernel's, which never change them.
constexpr uint64_t kAccessFsTruncate = 1ull << 14;        // kLandlockAbiTruncate
constexpr uint64_t kAccessFsIoctlDev = 1ull << 15;        // kLandlockAbiIoctlDev
constexpr uint64_t kAccessNetBindTcp = 1ull << 0;         // kLandlockAbiNetwork
constexpr uint64_t kAccessNetConnectTcp = 1ull << 1;      // kLandlockAbiNetwork
constexpr uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // kLandlockAbiScopes
constexpr uint64_t kScopeSignal = 1ull << 1;              // kLandlockAbiScopes

// The kernel's landlock_ruleset_attr as of kLandlockAbiScopes; an older
// kernel is given only the part it knows.
struct RulesetAttr {
    uint64_t handledAccessFs;
    uint64_t handledAccessNet;
    uint64_t scoped;
};

void note(std::string& details, const std::string& what, int err) {
    if (!details.empty()) details += "; ";
    details += what + " (" + std::strerror(err) + ")";
}

// Every file-system right the running ABI knows: all of them are handled,
// so whatever no rule allows is refused.
uint64_t handledFileRights(long abi) {
    uint64_t rights =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
        LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
        LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
        LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
        LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= kLandlockAbiRefer) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= kLandlockAbiTruncate) rights |= kAccessFsTruncate;
    if (abi >= kLandlockAbiIoctlDev) rights |= kAccessFsIoctlDev;
    return rights;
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

// The rules: reading the module file (if any), the loader's cache and the
// library folders. Returns the ruleset's descriptor, or -1 with errno set
// and `what` naming the step.
int makeRuleset(const char* modulePath, const char*& what) {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) {
        what = "Landlock";
        return -1;
    }
    RulesetAttr attr{};
    std::size_t size = offsetof(RulesetAttr, handledAccessNet);
    attr.handledAccessFs = handledFileRights(abi);
    // No network either, nor reaching sockets or signalling processes
    // outside the sandbox, where the kernel knows how to say so.
    if (abi >= kLandlockAbiNetwork) {
        attr.handledAccessNet = kAccessNetBindTcp | kAccessNetConnectTcp;
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= kLandlockAbiScopes) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size = sizeof attr;
    }
    const int ruleset = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0) {
        what = "Landlock ruleset";
        return -1;
    }
    // Reading is all the loader does with a library: it maps what it has
    // opened for reading, and executing a file is a right it never uses.
    const uint64_t readFile = LANDLOCK_ACCESS_FS_READ_FILE;
    const uint64_t readFolder = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    // The module file alone, not its folder: a rival's module or the
    // organiser's files may lie beside it.
    if (modulePath != nullptr) allowPath(ruleset, modulePath, false, readFile);
    allowPath(ruleset, "/etc/ld.so.cache", false, readFile);
    // Looked up once a host: both of its threads close themselves in alike.
    static const std::vector<std::string> folders = systemLibraryFolders();
    for (const std::string& folder : folders) allowPath(ruleset, folder, true, readFolder);
    return ruleset;
}

// The rules made ahead for no module file, or -1.
int rulesAhead = -1;

}  // namespace

uint32_t restrictFileAccess(const char* modulePath, std::string& details) {
    const char* what = nullptr;
    const bool made = modulePath != nullptr || rulesAhead < 0;
    const int ruleset = made ? makeRuleset(modulePath, what) : rulesAhead;
    if (ruleset < 0) {
        note(details, what, errno);
        return kFileAccess;
    }
    const bool restricted = syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
    const int err = errno;
    if (made) close(ruleset);
    if (restricted) return 0;
    note(details, "Landlock restriction", err);
    return kFileAccess;
}

void prepareFileRulesAhead() {
    const char* what = nullptr;
    if (rulesAhead < 0) rulesAhead = makeRuleset(nullptr, what);
}

int fileRulesAheadFd() { return rulesAhead; }

void forgetFileRulesAhead() {
    if (rulesAhead >= 0) close(rulesAhead);
    rulesAhead = -1;
}

}  // namespace tarvo::host

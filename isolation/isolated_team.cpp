// IsolatedTeam's host process: starting it on its page, with its output
// pipe and its sandbox report; waiting until it is ready; ending it.
#include "isolation/isolated_team.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "isolation/channel.h"
#include "isolation/host_page.h"
#include "isolation/host_spawn.h"
#include "isolation/isolated_team_parts.h"
#include "isolation/terminal_text.h"
#include "loader/module_loader.h"

namespace tarvo {

using namespace host;
using namespace isolated;

namespace {

// What /proc says of a process: its threads and its seccomp state.
struct KernelView {
    int threads = -1;
    int seccompFilters = -1;
    int noNewPrivs = -1;
};

KernelView kernelView(pid_t pid) {
    KernelView view;
    // Read whole with one read (the file is a few hundred bytes): this runs
    // for every host a match starts.
    char text[8192];
    const int fd = open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return view;
    std::size_t got = 0;
    for (ssize_t n; got < sizeof text - 1 && (n = read(fd, text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    close(fd);
    text[got] = '\0';
    const auto value = [&](const char* key, int& out) {
        const char* at = std::strstr(text, key);
        if (at != nullptr && (at == text || at[-1] == '\n')) out = std::atoi(at + std::strlen(key));
    };
    value("Threads:", view.threads);
    value("Seccomp_filters:", view.seccompFilters);
    value("NoNewPrivs:", view.noNewPrivs);
    return view;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string gapNames(uint32_t gaps) {
    std::string text;
    const auto add = [&](uint32_t bit, const char* what) {
        if ((gaps & bit) == 0) return;
        if (!text.empty()) text += ", ";
        text += what;
    };
    add(kNoNewPrivileges, "no-new-privileges");
    add(kSeccompFilter, "seccomp filter");
    add(kResourceLimits, "resource limits");
    add(kDeathSignal, "death signal");
    add(kClosingDescriptors, "closing descriptors");
    add(kFileAccess, "Landlock file access");
    return text;
}

// A descriptor at 10 or above, so that moving it to 0..3 in the host never
// meets itself.
int highDescriptor(int fd) {
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    close(fd);
    return high;
}

}  // namespace

int64_t hostCpuBackstopSeconds(const IsolationSettings& settings, int64_t ticks) {
    const int64_t matchSeconds = (ticks * kNsPerTick + 999'999'999) / 1'000'000'000;
    const int64_t factor = settings.wallFactor > 0 ? settings.wallFactor : 10;
    return factor * matchSeconds + settings.wallGraceMs / 1000 + kCpuAllowanceNs / 1'000'000'000 + 10;
}

bool sayOnce(const std::string& line) {
    static std::mutex lock;
    static std::set<std::string> said;
    const std::lock_guard<std::mutex> guard(lock);
    return said.insert(line).second;
}

IsolatedTeam::IsolatedTeam(int team, std::string modulePath, const IsolationSettings& settings, int moduleFd)
    : team_(team),
      modulePath_(std::move(modulePath)),
      moduleFd_(moduleFd),
      settings_(settings),
      output_("team " + std::to_string(team) + " (" + terminalText(baseName(modulePath_)) + "): ",
              settings.stderrCapBytes) {
    start();
    if (!settings.startOnly) awaitReady();
}

RestartableTeam::RestartableTeam(int team, std::string modulePath, const IsolationSettings& settings,
                                 int moduleFd)
    : ForwardingTeam(nullptr),
      team_(team),
      modulePath_(std::move(modulePath)),
      moduleFd_(moduleFd),
      settings_(settings),
      current_(std::make_unique<IsolatedTeam>(team_, modulePath_, settings_, moduleFd_)) {
    inner_ = current_.get();
}

RestartableTeam::~RestartableTeam() {
    if (partner_ != nullptr) partner_->partner_ = nullptr;
}

void RestartableTeam::restart() {
    current_.reset();  // the old host ends before the new one starts
    IsolationSettings settings = settings_;
    settings.startOnly = false;
    current_ = std::make_unique<IsolatedTeam>(team_, modulePath_, settings, moduleFd_);
    inner_ = current_.get();
    // The old host's pairing ended with it.
    if (partner_ != nullptr) current_->watchAlongside(partner_->current());
}

void RestartableTeam::watchAlongside(RestartableTeam& other) {
    partner_ = &other;
    other.partner_ = this;
    current_->watchAlongside(other.current());
}

IsolatedTeam::~IsolatedTeam() {
    if (sibling_ != nullptr) sibling_->sibling_ = nullptr;
    if (pid_ > 0 && !reaped_ && page_ != nullptr) {
        page_->op = kOpQuit;
        Channel(page_->request, page_->hostSleeping).post(++sequence_);
        const int64_t until = nowNs() + kQuitGraceNs;
        int status = 0;
        while (!hostExited(status) && nowNs() < until) {
            const timespec pause{0, 200'000};
            nanosleep(&pause, nullptr);
        }
    }
    stopHost();
    endTemplateHost(templated_);  // the template may reap it now
    drainOutput(true);
    if (page_ != nullptr) munmap(page_, kPageBytes);
    if (outputFd_ >= 0) close(outputFd_);
}

void IsolatedTeam::watchAlongside(IsolatedTeam& other) {
    sibling_ = &other;
    other.sibling_ = this;
    if (other.share_ == nullptr || other.share_ == share_) return;
    if (share_ != nullptr && pid_ > 0 && !reaped_) {
        share_->removeHost(pid_);
        other.share_->addHost(pid_);
    }
    share_ = other.share_;
}

std::string IsolatedTeam::label() const {
    return "team " + std::to_string(team_) + " (module " + modulePath_ + ")";
}

void IsolatedTeam::start() {
    std::string why;
    // A sealed copy was looked at when it was made; the path may name
    // something else by now.
    if (moduleFd_ < 0 && !isRegularFile(modulePath_, why)) {
        // Nothing is opened or started for a pipe, a device or a missing file.
        refuseLoad(why);
        started_ = true;
        return;
    }
    const std::string hostPath =
        settings_.hostPath.empty() ? shippedDirectory() + "/tarvo-module-host" : settings_.hostPath;
    share_ = std::make_shared<MatchShare>(settings_.spin, settings_.machineJobs);
    int pageFd = -1, outputWrite = -1;
    bool ok = (pageFd = createPage(why)) >= 0 && createOutputPipe(outputWrite, why);
    // From the module's template where a batch runs one; started afresh
    // where none runs, or where it takes no requests.
    if (ok) {
        const HostRequestResult r = hostFromTemplate(hostPath, pageFd, outputWrite, why);
        ok = r == HostRequestResult::Forked ||
             (r == HostRequestResult::NoTemplate && spawnHost(hostPath, pageFd, outputWrite, why));
    }
    if (pageFd >= 0) close(pageFd);
    if (outputWrite >= 0) close(outputWrite);
    if (ok) return;
    started_ = true;
    failed_ = true;
    failure_ = label() + " cannot be started at tick 0: " + why;
}

// The shared page, sealed at its size: the host can neither shrink it under
// the simulator's feet nor grow it. Returns its descriptor, or -1.
int IsolatedTeam::createPage(std::string& why) {
    int pageFd = memfd_create("tarvo-team-page", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (pageFd >= 0) pageFd = highDescriptor(pageFd);
    if (pageFd < 0 || ftruncate(pageFd, static_cast<off_t>(kPageBytes)) != 0 ||
        fcntl(pageFd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        why = std::string("no shared memory: ") + std::strerror(errno);
        if (pageFd >= 0) close(pageFd);
        return -1;
    }
    void* shared = mmap(nullptr, kPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, pageFd, 0);
    if (shared == MAP_FAILED) {
        why = std::string("no shared memory: ") + std::strerror(errno);
        close(pageFd);
        return -1;
    }
    page_ = static_cast<Page*>(shared);
    // The host's start-up report counts as the first round trip.
    page_->request.store(kReadySequence);
    page_->hostMaySpin.store(share_->hostsSpin() ? 1 : 0, std::memory_order_relaxed);
    toldToSpin_ = share_->hostsSpin();
    return pageFd;
}

bool IsolatedTeam::createOutputPipe(int& writeEnd, std::string& why) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) {
        why = std::string("no pipe for its output: ") + std::strerror(errno);
        return false;
    }
    outputFd_ = highDescriptor(output[0]);
    writeEnd = highDescriptor(output[1]);
    if (outputFd_ < 0 || writeEnd < 0) {
        why = std::string("no pipe for its output: ") + std::strerror(errno);
        return false;
    }
    fcntl(outputFd_, F_SETFL, O_NONBLOCK);
    fcntl(outputFd_, F_SETPIPE_SZ, 1 << 20);  // room for a chatty module between drains
    return true;
}

bool IsolatedTeam::spawnHost(const std::string& hostPath, int pageFd, int outputWrite, std::string& why) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputWrite, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pageFd, 3);
    // The module's sealed copy, if any, on descriptor 4 (kHostModuleFd), by
    // way of a number above the ones the host is given, so that neither
    // move overwrites the other.
    const int moduleSource = moduleFd_ >= 0 ? fcntl(moduleFd_, F_DUPFD_CLOEXEC, 10) : -1;
    if (moduleFd_ >= 0 && moduleSource < 0) {
        why = std::string("cannot hand over its module: ") + std::strerror(errno);
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    if (moduleSource >= 0) posix_spawn_file_actions_adddup2(&actions, moduleSource, kHostModuleFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, moduleFd_ >= 0 ? kHostModuleFd + 1 : 3 + 1);
    // Its own signal mask and dispositions, not the simulator's.
    posix_spawnattr_t attributes;
    initHostSignals(attributes);

    const std::string parent = std::to_string(getpid());
    const std::string cpu = std::to_string(settings_.cpuSeconds);
    const std::string memory = std::to_string(settings_.addressSpaceMb);
    std::vector<char*> argv = {const_cast<char*>(hostPath.c_str()),
                               const_cast<char*>(modulePath_.c_str()),
                               const_cast<char*>(parent.c_str()),
                               const_cast<char*>(cpu.c_str()),
                               const_cast<char*>(memory.c_str()),
                               nullptr,
                               nullptr};
    const std::string fdArgument = std::to_string(kHostModuleFd);
    if (moduleFd_ >= 0) argv[5] = const_cast<char*>(fdArgument.c_str());
    const HostEnvironment environment;

    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, hostPath.c_str(), &actions, &attributes, argv.data(), environment.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (moduleSource >= 0) close(moduleSource);
    if (rc != 0) {
        why = "cannot run " + hostPath + ": " + std::strerror(rc);
        return false;
    }
    hostStarted(pid);
    return true;
}

HostRequestResult IsolatedTeam::hostFromTemplate(const std::string& hostPath, int pageFd, int outputWrite,
                                                 std::string& why) {
    const uint64_t cpu = settings_.cpuSeconds > 0 ? static_cast<uint64_t>(settings_.cpuSeconds) : 0;
    const uint64_t memory =
        settings_.addressSpaceMb > 0 ? static_cast<uint64_t>(settings_.addressSpaceMb) : 0;
    const HostRequestResult r =
        requestHost(hostPath, moduleFd_, pageFd, outputWrite, cpu, memory, templated_, why);
    if (r == HostRequestResult::Forked) hostStarted(templated_.pid);
    return r;
}

void IsolatedTeam::hostStarted(pid_t pid) {
    pid_ = pid;
    share_->addHost(pid_);
    sequence_ = kReadySequence;
    // Any process's clock can be read by its id, a child's or not.
    haveCpuClock_ = clock_getcpuclockid(pid_, &cpuClock_) == 0;
}

bool IsolatedTeam::awaitReady() {
    if (started_) return !failed_;
    started_ = true;
    if (failed_) return false;
    const int64_t loadLimitMs = settings_.hardLimitMs + kLoadGraceMs;
    const int64_t deadline = nowNs() + loadLimitMs * kNsPerMs;
    std::string why;
    for (;;) {
        const Wait wait = waitForAnswer(kReadySequence, deadline);
        if (wait == Wait::Dead) {
            fail(describeDeath(reapedStatus_), 0);
            return false;
        }
        if (wait == Wait::HardLimit) {
            fail(why.empty() ? "did not finish loading within " + std::to_string(loadLimitMs) + " ms" : why,
                 0);
            return false;
        }
        if (page_->state.load() == kLoadFailed) {
            refuseLoad(std::string(page_->message, strnlen(page_->message, kMessageBytes)));
            stopHost();
            return false;
        }
        if (hostIsReady(why)) break;
        if (nowNs() >= deadline) {
            fail(why, 0);
            return false;
        }
        // A report from before the host had finished loading: wait for the
        // host's own, or the deadline.
        const timespec pause{0, 1'000'000};
        nanosleep(&pause, nullptr);
    }
    readSandboxGaps();
    answeredCpuNs_ = hostCpuNs();
    return true;
}

// The report on the page counts only once the host's loading thread is
// gone: until then the report may be the module's own, written by a
// constructor that means to answer the requests itself, outside the
// decision filter.
bool IsolatedTeam::hostIsReady(std::string& why) {
    const KernelView view = kernelView(pid_);
    // What the sandbox is, read with it: filters are never removed, nor is
    // no-new-privileges, so a host alone on its thread stays as seen here.
    readyFilters_ = view.seccompFilters;
    readyNoNewPrivs_ = view.noNewPrivs;
    if (view.threads == -1 || view.threads == 1) return true;  // no /proc: the page's word
    why = "said it was ready before its module had finished loading";
    return false;
}

void IsolatedTeam::readSandboxGaps() {
    uint32_t gaps = page_->sandboxGaps.load();
    // The kernel's word on what it enforces, where it gives it, over the
    // page's: as read when the host was found ready.
    // The host inherits this process's filters (read once a process: it
    // adds none) and adds its two.
    static std::mutex lock;
    static pid_t readFor = 0;
    static int inheritedFilters = 0;
    int inherited = 0;
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (readFor != getpid()) {
            inheritedFilters = std::max(kernelView(getpid()).seccompFilters, 0);
            readFor = getpid();
        }
        inherited = inheritedFilters;
    }
    if (readyFilters_ >= 0) {
        gaps = readyFilters_ >= inherited + 2 ? gaps & ~kSeccompFilter : gaps | kSeccompFilter;
    }
    if (readyNoNewPrivs_ >= 0) {
        gaps = readyNoNewPrivs_ == 1 ? gaps & ~kNoNewPrivileges : gaps | kNoNewPrivileges;
    }
    oneThread_ = (gaps & kSeccompFilter) == 0;
    if (gaps != 0) {
        sandboxGaps_ = gapNames(gaps);
        const std::string details(page_->message, strnlen(page_->message, kMessageBytes));
        if (!details.empty()) sandboxGaps_ += " (" + details + ")";
    }
}

bool IsolatedTeam::hostExited(int& status) {
    if (pid_ <= 0 || reaped_) return reaped_;
    const bool ended = templated_.connection >= 0 ? templateHostEnded(templated_, false, status)
                                                  : waitpid(pid_, &status, WNOHANG) == pid_;
    if (ended) {
        reaped_ = true;
        reapedStatus_ = status;
        if (share_ != nullptr) share_->removeHost(pid_);
    }
    return reaped_;
}

void IsolatedTeam::stopHost() {
    if (pid_ <= 0 || reaped_) return;
    if (templated_.connection >= 0) {
        endTemplateHost(templated_);
    } else {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
    reaped_ = true;
    if (share_ != nullptr) share_->removeHost(pid_);
}

void IsolatedTeam::drainOutput(bool final) {
    if (outputFd_ >= 0) {
        char buffer[8192];
        for (;;) {
            const ssize_t n = read(outputFd_, buffer, sizeof buffer);
            if (n > 0) {
                if (settings_.passOutput) output_.add(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
    }
    if (final && settings_.passOutput) output_.finish();
}

}  // namespace tarvo

#include "isolation/isolated_team.h"

#include "loader/debug_codec.h"
#include "loader/host_debug.h"

#include <fcntl.h>
#include <seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <fstream>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "isolation/channel.h"
#include "isolation/host_page.h"
#include "isolation/terminal_text.h"
#include "loader/host_clock.h"
#include "loader/host_sides.h"
#include "loader/module_loader.h"

namespace tarvo {

namespace {

using namespace host;

// The simulator spins this long for an answer before it sleeps: a module
// host that is awake answers in a few microseconds. Measured best both
// when the hosts spin between requests and when they sleep (every core has
// a match to play).
constexpr int64_t kSpinNs = 20'000;
// While it sleeps it looks after the host and its output this often.
constexpr int64_t kSliceNs = 1'000'000;
// A round trip every so often also passes on what the module printed.
constexpr int64_t kDrainEveryRoundTrips = 64;
// Loading a module gets the hard limit and this much more.
constexpr int64_t kLoadGraceMs = 1000;
// How long a host that was told to quit gets before it is killed.
constexpr int64_t kQuitGraceNs = 50'000'000;
// A gap this long between two looks while waiting means the simulator itself
// was not running (a stalled machine); the host is not charged for it.
constexpr int64_t kStallNs = 100'000'000;
// Processor time a host may use between calls: what an honest host spends
// spinning for the next request, with room. One that keeps its processor
// busy while it has nothing to do (its waiting altered by its module) is
// stopped.
constexpr int64_t kIdleCpuPerGapNs = 20'000'000;
constexpr int64_t kIdleCpuFreeNs = 2'000'000'000;
constexpr int64_t kIdleCpuPerCallNs = 500'000;
// Processor time beyond the budgets of the calls made, for loading and the
// host's own work.
constexpr int64_t kCpuAllowanceNs = 2'000'000'000;
constexpr int64_t kNsPerTick = 500'000;
constexpr int64_t kNsPerMs = 1'000'000;

int64_t nowNs() { return monotonicNs(); }

std::string millis(int64_t ns) { return std::to_string(ns / kNsPerMs) + " ms"; }

// What /proc says of a process: its threads and its seccomp state.
struct KernelView {
    int threads = -1;
    int seccompFilters = -1;
    int noNewPrivs = -1;
};

KernelView kernelView(pid_t pid) {
    KernelView view;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        const auto value = [&](const char* key, int& out) {
            const std::size_t n = std::strlen(key);
            if (line.compare(0, n, key) == 0) out = std::atoi(line.c_str() + n);
        };
        value("Threads:", view.threads);
        value("Seccomp_filters:", view.seccompFilters);
        value("NoNewPrivs:", view.noNewPrivs);
    }
    return view;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string signalName(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string callName(int number) {
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
    std::string text = name != nullptr ? name : "system call " + std::to_string(number);
    std::free(name);
    return text;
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
    drainOutput(true);
    if (page_ != nullptr) munmap(page_, kPageBytes);
    if (outputFd_ >= 0) close(outputFd_);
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
        settings_.hostPath.empty() ? executableDirectory() + "/tarvo-module-host" : settings_.hostPath;
    int pageFd = -1, outputWrite = -1;
    const bool ok = (pageFd = createPage(why)) >= 0 && createOutputPipe(outputWrite, why) &&
                    spawnHost(hostPath, pageFd, outputWrite, why);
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
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string parent = std::to_string(getpid());
    const std::string cpu = std::to_string(settings_.cpuSeconds);
    const std::string memory = std::to_string(settings_.addressSpaceMb);
    std::vector<char*> argv = {const_cast<char*>(hostPath.c_str()),
                               const_cast<char*>(modulePath_.c_str()),
                               const_cast<char*>(parent.c_str()),
                               const_cast<char*>(cpu.c_str()),
                               const_cast<char*>(memory.c_str()),
                               const_cast<char*>(settings_.spin ? "spin" : "sleep"),
                               nullptr,
                               nullptr};
    const std::string fdArgument = std::to_string(kHostModuleFd);
    if (moduleFd_ >= 0) argv[6] = const_cast<char*>(fdArgument.c_str());
    // A clean environment: nothing of the simulator's settings reaches the
    // module but the time zone, so that its local time is the user's.
    std::string tz;
    std::vector<char*> envp;
    if (const char* zone = std::getenv("TZ")) {
        tz = std::string("TZ=") + zone;
        envp.push_back(tz.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, hostPath.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (moduleSource >= 0) close(moduleSource);
    if (rc != 0) {
        why = "cannot run " + hostPath + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    sequence_ = kReadySequence;
    haveCpuClock_ = clock_getcpuclockid(pid_, &cpuClock_) == 0;
    return true;
}

int64_t IsolatedTeam::hostCpuNs() const {
    timespec t{};
    if (!haveCpuClock_ || clock_gettime(cpuClock_, &t) != 0) return 0;
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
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
    if (view.threads == -1 || view.threads == 1) return true;  // no /proc: the page's word
    why = "said it was ready before its module had finished loading";
    return false;
}

void IsolatedTeam::readSandboxGaps() {
    uint32_t gaps = page_->sandboxGaps.load();
    // The kernel's word on what it enforces, where it gives it, over the page's.
    const KernelView view = kernelView(pid_);
    // The host inherits this process's filters and adds its two.
    const int inherited = std::max(kernelView(getpid()).seccompFilters, 0);
    if (view.seccompFilters >= 0) {
        gaps = view.seccompFilters >= inherited + 2 ? gaps & ~kSeccompFilter : gaps | kSeccompFilter;
    }
    if (view.noNewPrivs >= 0) {
        gaps = view.noNewPrivs == 1 ? gaps & ~kNoNewPrivileges : gaps | kNoNewPrivileges;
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
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        reapedStatus_ = status;
    }
    return reaped_;
}

void IsolatedTeam::watchFromOutside(int64_t now) {
    if (page_ == nullptr || failed_ || reaped_) return;
    if (arrivedAtNs_ == 0 && sequence_ > kReadySequence &&
        page_->answer.load(std::memory_order_acquire) == sequence_)
        arrivedAtNs_ = now;
    int status = 0;
    if (deathSeenNs_ == 0 && hostExited(status)) deathSeenNs_ = now;
}

IsolatedTeam::Wait IsolatedTeam::waitForAnswer(uint32_t sequence, int64_t deadlineNs) {
    Channel answers(page_->answer, page_->simulatorSleeping);
    const SpinPolicy spin{kSpinNs, -1};
    int64_t last = nowNs();
    bool extended = false;
    for (bool first = true;; first = false) {
        const uint32_t seen = answers.load();
        if (seen == sequence) return Wait::Answered;
        const int64_t slice = std::min(deadlineNs, nowNs() + kSliceNs);
        if (answers.wait(seen, first ? spin : SpinPolicy{}, slice) == sequence) return Wait::Answered;
        int status = 0;
        if (hostExited(status)) return Wait::Dead;
        const int64_t now = nowNs();
        if (sibling_ != nullptr) sibling_->watchFromOutside(now);
        drainOutput(false);
        // Time the simulator was not running is not the host's.
        if (now - last > kStallNs) deadlineNs += now - last;
        last = now;
        if (now < deadlineNs) continue;
        // A host that has not run at all since the request (the machine,
        // not the module) gets the hard limit once more.
        if (!extended && sequence > kReadySequence && page_->phase.load() == kPhaseWaiting &&
            hostCpuNs() == postedCpuNs_) {
            extended = true;
            deadlineNs = now + settings_.hardLimitMs * kNsPerMs;
            continue;
        }
        return Wait::HardLimit;
    }
}

void IsolatedTeam::post(int32_t op, const World& world) {
    (void)world;
    page_->op = op;
    // The time of day this process would serve a module called here; the
    // host serves its module the same for the length of the call.
    const std::optional<int32_t> clock = hostTimeOfDay();
    page_->clockKnown = clock ? 1 : 0;
    page_->clockHundredths = clock.value_or(0);
    const std::optional<HostSides> sides = hostSides();
    page_->sidesKnown = sides ? 1 : 0;
    page_->playingSide = sides ? sides->playing : 0;
    page_->ownSide = sides ? sides->own : 0;
    const uint32_t sequence = ++sequence_;
    postedCpuNs_ = hostCpuNs();
    idleCpuNs_ += postedCpuNs_ - answeredCpuNs_;
    const int64_t gapCpu = postedCpuNs_ - answeredCpuNs_;
    arrivedAtNs_ = 0;
    postedAtNs_ = nowNs();
    Channel(page_->request, page_->hostSleeping).post(sequence);
    if (gapCpu > kIdleCpuPerGapNs || idleCpuNs_ > kIdleCpuFreeNs + kIdleCpuPerCallNs * calls_) {
        charge_ = "kept a processor busy between calls (" + millis(idleCpuNs_) +
                  " of processor time while it had nothing to do)";
    }
}

IsolatedTeam::Wait IsolatedTeam::await(const World& world) {
    Wait wait = waitForAnswer(sequence_, postedAtNs_ + settings_.hardLimitMs * kNsPerMs);
    if (wait == Wait::Answered) wait = judgeCall(world);
    if (++roundTrips_ % kDrainEveryRoundTrips == 0) drainOutput(false);
    return wait;
}

// An answer came: was it in time, and may the team go on?
IsolatedTeam::Wait IsolatedTeam::judgeCall(const World& world) {
    const int64_t arrived = arrivedAtNs_ != 0 ? arrivedAtNs_ : nowNs();
    const int64_t cpu = hostCpuNs();
    // A host under its filters serves on one thread (neither lets it start
    // another), so a call cannot have used more processor time than the wall
    // time from its request to its answer. The kernel's count, read from
    // outside, now and then says more: time the host ran just before the
    // request (its wait, or interrupts served on its processor) is counted
    // only when the kernel next brings a running task's count up to date.
    // Such time is not the call's.
    const int64_t callCpu =
        oneThread_ ? std::min(cpu - postedCpuNs_, arrived - postedAtNs_) : cpu - postedCpuNs_;
    answeredCpuNs_ = cpu;
    callWallNs_ += arrived - postedAtNs_;
    ++calls_;
    if (!charge_.empty()) return Wait::Charged;
    const int64_t budgetNs = settings_.budgetMs * kNsPerMs;
    const int64_t cpuLimit = kCpuAllowanceNs + budgetNs * calls_;
    if (haveCpuClock_ && cpu > cpuLimit) {
        charge_ = "used up its processor time (" + millis(cpu) + " in " + std::to_string(calls_) +
                  " calls, where the budget allows " + millis(cpuLimit) + ")";
        return Wait::Charged;
    }
    const int64_t playedNs = world.ticks * kNsPerTick;
    if (settings_.wallFactor > 0 &&
        callWallNs_ > settings_.wallFactor * playedNs + settings_.wallGraceMs * kNsPerMs) {
        charge_ = "took " + millis(callWallNs_) + " of wall time in its calls for " + millis(playedNs) +
                  " of match time (the limit is " + std::to_string(settings_.wallFactor) +
                  " times the match time and " + std::to_string(settings_.wallGraceMs) + " ms more)";
        return Wait::Charged;
    }
    // Late: the host spent more processor time on the call than the budget.
    if ((haveCpuClock_ ? callCpu : arrived - postedAtNs_) <= budgetNs) return Wait::Answered;
    ++overruns_;
    if (settings_.overrunPercent < 100 && calls_ >= settings_.overrunMinCalls &&
        overruns_ * 100 > settings_.overrunPercent * calls_) {
        charge_ = "overran its budget of " + std::to_string(settings_.budgetMs) + " ms in " +
                  std::to_string(overruns_) + " of its " + std::to_string(calls_) + " calls (the limit is " +
                  std::to_string(settings_.overrunPercent) + " %)";
        return Wait::Charged;
    }
    return Wait::Late;
}

void IsolatedTeam::handleFailure(Wait wait, int64_t tick) {
    if (wait == Wait::Dead) {
        if (deathSeenNs_ != 0) failedAtNs_ = deathSeenNs_;
        fail(describeDeath(reapedStatus_), tick);
    } else if (wait == Wait::HardLimit) {
        failedAtNs_ = postedAtNs_ + settings_.hardLimitMs * kNsPerMs;
        fail("did not answer within the hard limit of " + std::to_string(settings_.hardLimitMs) + " ms " +
                 phaseText(),
             tick);
    } else if (wait == Wait::Charged) {
        fail(charge_, tick);
    }
}

void IsolatedTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    if (!awaitReady()) return;
    if (decisionPosted_) {  // a hint not followed by its decision: let it finish
        decisionPosted_ = false;
        const Wait stale = await(world);
        if (stale == Wait::Dead || stale == Wait::HardLimit || stale == Wait::Charged)
            return handleFailure(stale, world.ticks);
    }
    for (std::size_t i = 0; i < 3; ++i) {
        page_->placements[i][0] = robots[i].x;
        page_->placements[i][1] = robots[i].y;
        page_->placements[i][2] = robots[i].heading;
    }
    page_->kind = kind;
    askDrawings();
    const Wait wait = roundTrip(kOpPlace, world);
    if (wait == Wait::Answered) {
        for (std::size_t i = 0; i < 3; ++i)
            robots[i] = {page_->placements[i][0], page_->placements[i][1], page_->placements[i][2]};
        takeDrawings(world);
    }
    handleFailure(wait, world.ticks);
}

void IsolatedTeam::postDecision(const World& world, const Decision& previous) {
    std::memcpy(page_->view, world.worldView.slot.data(), TARVO_WORLD_VIEW_BYTES);
    page_->triple[0] = previous.action;
    page_->triple[1] = previous.speed;
    page_->triple[2] = previous.turn;
    askDrawings();
    post(kOpDecide, world);
    decisionPosted_ = true;
    postedTick_ = world.ticks;
    postedPrevious_ = previous;
}

void IsolatedTeam::decisionDue(const World& world, const Decision& previous) {
    if (failed_ || decisionPosted_ || !awaitReady()) return;
    postDecision(world, previous);
}

void IsolatedTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    // Until an answer comes in time, each robot keeps the triple as it was.
    answers.fill(previous);
    if (!awaitReady()) return;
    // A decision posted ahead stands if it was asked with what is asked now
    // (the view is rebuilt only at the start of a cycle, so the tick says it).
    if (decisionPosted_ && (postedTick_ != world.ticks || !(postedPrevious_ == previous))) {
        decisionPosted_ = false;
        const Wait stale = await(world);  // the host answers one request at a time
        if (stale == Wait::Dead || stale == Wait::HardLimit || stale == Wait::Charged)
            return handleFailure(stale, world.ticks);
    }
    if (!decisionPosted_) postDecision(world, previous);
    decisionPosted_ = false;
    const Wait wait = await(world);
    if (wait == Wait::Answered) {
        for (std::size_t i = 0; i < 3; ++i)
            answers[i] = {page_->answers[i][0], page_->answers[i][1], page_->answers[i][2]};
        takeDrawings(world);
    }
    handleFailure(wait, world.ticks);
}

void IsolatedTeam::askDrawings() {
    // With nobody to take them (no collector), counted is the least to carry.
    const DebugCollector* collector = hostDebugCollector();
    drawingsWhole_ = collector != nullptr && !collector->countsOnly();
    // Stored only when it changes (about once a match): a store on every
    // request would pull the line it shares with the answer's length over
    // from the host's processor and back on every call.
    const int32_t whole = drawingsWhole_ ? 1 : 0;
    if (page_->debugWhole != whole) page_->debugWhole = whole;
}

void IsolatedTeam::takeDrawings(const World& world) {
    DebugCollector* collector = hostDebugCollector();
    if (collector == nullptr) return;
    // The page is the module's to scribble on: what it says is read once,
    // into this process, as what this team's request asked for (whatever
    // the page says it asked), and bounded by the channel's caps.
    const uint32_t n = page_->debugBytes;
    if (n == 0) return;
    DebugFrame refused;
    refused.dropped = 1;  // drawings the host could not have written: left out, counted
    if (!drawingsWhole_) {
        DebugTally tally;
        if (n == sizeof tally) std::memcpy(&tally, page_->debug, sizeof tally);
        if (n != sizeof tally || tally.texts > 3 || tally.shapes > kDebugShapesPerCycle ||
            tally.marks > kDebugMarksPerCycle) {
            DebugCounts counts;
            countFrame(refused, counts);
            return collector->adoptCounts(counts);
        }
        return collector->adoptCounts({1, tally.texts, tally.shapes, tally.marks, tally.dropped, tally.cut});
    }
    if (n > kDebugAreaBytes) return collector->adopt(std::move(refused));
    // Copied out once, its length bounded, and read from the copy.
    char bytes[kDebugAreaBytes];
    std::memcpy(bytes, page_->debug, n);
    DebugFrame frame;
    if (!decodeDebugFrame(std::string_view(bytes, n), team_, world.ticks, frame))
        return collector->adopt(std::move(refused));
    collector->adopt(std::move(frame));
}

void IsolatedTeam::refuseLoad(const std::string& why) {
    loadRefused_ = true;
    loadError_ = "cannot load " + label() + ": " + why;
    failed_ = true;
    failure_ = loadError_;
}

std::string IsolatedTeam::phaseText() const {
    // The page is the module's to scribble on: take only values that make sense.
    const int32_t phase = page_ != nullptr ? page_->phase.load() : kPhaseStarting;
    const int32_t robot = page_ != nullptr ? page_->robot.load() : 0;
    const std::string forRobot =
        robot >= 1 && robot <= 3 ? " for robot " + std::to_string(robot) : std::string();
    switch (phase) {
        case kPhaseLoading:
            return "while loading";
        case kPhasePosiciona:
            return "in POSICIONA" + forRobot;
        case kPhaseAcaorobo:
            return "in ACAOROBO" + forRobot;
        case kPhaseWaiting:
            return "between calls";
        default:
            return "while starting";
    }
}

std::string IsolatedTeam::describeDeath(int status) const {
    const std::string where = phaseText();
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        if (sig == SIGXCPU) return "used up its CPU-time limit (SIGXCPU) " + where;
        if (sig == SIGSYS) return "was stopped by the sandbox (SIGSYS) " + where;
        return "was killed by " + signalName(sig) + " (" + strsignal(sig) + ") " + where;
    }
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        if (code == kExitRefusedCall) {
            const int32_t call = page_ != nullptr ? page_->refusedCall.load() : -1;
            return "made a system call that the sandbox refuses (" +
                   (call >= 0 ? callName(call) : std::string("unknown")) + ") " + where;
        }
        if (code == kExitBadStart) return "could not start its module host " + where;
        return "exited with status " + std::to_string(code) + " " + where;
    }
    return "ended " + where;
}

void IsolatedTeam::fail(const std::string& what, int64_t tick) {
    failed_ = true;
    if (failedAtNs_ == 0) failedAtNs_ = nowNs();
    failure_ = label() + " " + what + " at tick " + std::to_string(tick);
    stopHost();
    drainOutput(false);
}

void IsolatedTeam::stopHost() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    reaped_ = true;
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

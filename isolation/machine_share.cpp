#include "isolation/machine_share.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace tarvo {

namespace {

// A file that cannot be opened gives an empty string, which the callers take as no limit.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// This process's cgroup (v2) folder and those above it, innermost first.
std::vector<std::string> cgroupFolders() {
    std::ifstream in("/proc/self/cgroup");
    std::vector<std::string> folders;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("0::", 0) != 0) continue;
        std::string path = line.substr(3);
        // "0::/a/b" gives /sys/fs/cgroup/a/b, /sys/fs/cgroup/a and /sys/fs/cgroup; the root ends
        // the walk.
        for (;;) {
            folders.push_back("/sys/fs/cgroup" + (path == "/" ? std::string() : path));
            if (path.empty() || path == "/") break;
            const std::size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
        }
    }
    return folders;
}

// The number of tasks running now, from /proc/stat; -1 when unknown.
int64_t runningTasks() {
    std::ifstream in("/proc/stat");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("procs_running ", 0) == 0) return std::atoll(line.c_str() + 14);
    }
    return -1;
}

// A match whose hosts spin keeps this many processors busy: its simulator,
// and each host spinning while the simulator works.
constexpr int64_t kTasksOfASpinningMatch = 3;

}  // namespace

int64_t quotaProcessors(const std::string& cpuMax) {
    std::istringstream words(cpuMax);
    std::string quota;
    int64_t period = 0;
    if (!(words >> quota >> period) || quota == "max" || period <= 0) return 0;
    const int64_t q = std::atoll(quota.c_str());
    // "150000 100000" gives (150000 + 99999) / 100000 = 2.
    return q > 0 ? (q + period - 1) / period : 0;
}

namespace {

// The processors the cgroups' quotas leave this process (0: no quota),
// read once: every match asks, a quota seldom changes while a run lasts,
// and a match process forked from the runner is in the runner's cgroup.
int64_t quotaOfCgroups() {
    static std::mutex lock;
    static bool read = false;
    static int64_t quota = 0;
    const std::lock_guard<std::mutex> guard(lock);
    if (read) return quota;
    for (const std::string& folder : cgroupFolders()) {
        const int64_t q = quotaProcessors(firstLine(folder + "/cpu.max"));
        if (q > 0) quota = quota > 0 ? std::min(quota, q) : q;
    }
    read = true;
    return quota;
}

}  // namespace

int64_t usableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int64_t count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                        : sysconf(_SC_NPROCESSORS_ONLN);
    const int64_t quota = quotaOfCgroups();
    if (quota > 0) count = std::min(count, quota);
    return std::max<int64_t>(count, 1);
}

MachineLoad machineLoad() {
    MachineLoad load;
    load.usable = usableProcessors();
    // Read once (the C library reads it from /sys each time): processors
    // seldom come and go while a run lasts.
    static const int64_t online = sysconf(_SC_NPROCESSORS_ONLN);
    load.online = std::max<int64_t>(online, load.usable);
    load.running = runningTasks();
    return load;
}

bool hostsCouldSpin(int64_t jobs, int64_t usable) { return kTasksOfASpinningMatch * jobs <= usable; }

bool hostsMaySpin(int64_t jobs, const MachineLoad& load) {
    // The one reading is not another program; the others fill the
    // processors this process may not use before they take its own.
    const int64_t others = load.running < 0 ? 0 : std::max<int64_t>(load.running - 1, 0);
    const int64_t elsewhere = std::max<int64_t>(load.online - load.usable, 0);
    const int64_t free = load.usable - std::clamp<int64_t>(others - elsewhere, 0, load.usable);
    return hostsCouldSpin(jobs, free);
}

bool hostsMaySpin(int64_t jobs) { return hostsMaySpin(jobs, machineLoad()); }

int64_t hostAddressSpaceMb(int64_t memoryBytes, int64_t jobs) {
    constexpr int64_t kMostMb = 1024, kLeastMb = 256;
    if (memoryBytes <= 0) return kMostMb;
    // The shift binds last, turning bytes into MiB: 8 GiB and 4 jobs give 6 GiB / 8 = 768.
    const int64_t share = memoryBytes / 4 * 3 / (2 * std::max<int64_t>(jobs, 1)) >> 20;
    return std::clamp(share, kLeastMb, kMostMb);
}

int64_t usableMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    int64_t memory = pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize : 0;
    for (const std::string& folder : cgroupFolders()) {
        const std::string max = firstLine(folder + "/memory.max");
        const int64_t limit = max.empty() || max == "max" ? 0 : std::atoll(max.c_str());
        // When the machine's memory is unknown (0), the limit stands alone, as min() would keep
        // the 0.
        if (limit > 0) memory = memory > 0 ? std::min(memory, limit) : limit;
    }
    return memory;
}

namespace {

// The n-th processor (from 0, modulo their number) of `allowed`; -1 when none.
int nthAllowed(const cpu_set_t& allowed, int64_t n) {
    const int count = CPU_COUNT(&allowed);
    if (count <= 0) return -1;
    int64_t skip = ((n % count) + count) % count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed) && skip-- == 0) return cpu;
    }
    return -1;
}

cpu_set_t onlyProcessor(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
}

// The folder of this user's processor claims: made private to the user, and
// used only if it is a folder of the user's own that nobody else may enter
// (the standard form for a file shared in a folder everyone may write to).
int claimFolder(std::string path) {
    if (path.empty()) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string base = runtime != nullptr && runtime[0] == '/' ? runtime : "/tmp";
        path = base + "/tarvo-processors-" + std::to_string(getuid());
    }
    mkdir(path.c_str(), 0700);
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ProcessorClaim::~ProcessorClaim() { release(); }

void ProcessorClaim::release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (cpu_ >= 0) after_ = cpu_;
    cpu_ = -2;
}

int ProcessorClaim::processor() {
    if (cpu_ != -2) return cpu_;
    cpu_ = -1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpu_;
    if (const int folder = claimFolder(folder_); folder >= 0) {
        // From the one after the processor let go last, round.
        for (int n = 1; n <= CPU_SETSIZE && fd_ < 0; ++n) {
            const int cpu = (after_ + n) % CPU_SETSIZE;
            if (!CPU_ISSET(cpu, &allowed)) continue;
            const std::string name = "processor-" + std::to_string(cpu);
            const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) continue;
            // Held while the descriptor is open: the kernel lets it go when
            // the match ends, however it ends.
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                fd_ = fd;
                cpu_ = cpu;
            } else {
                close(fd);
            }
        }
        close(folder);
    }
    if (cpu_ < 0) cpu_ = nthAllowed(allowed, getpid());
    return cpu_;
}

SpinJudge::SpinJudge(bool couldSpin, bool spinNow, int64_t nowNs, int64_t crowdedShareInverse)
    : couldSpin_(couldSpin), crowdedShareInverse_(crowdedShareInverse) {
    if (couldSpin && !spinNow) backOff(nowNs);
}

void SpinJudge::windowEnded(int64_t nowNs, int64_t windowNs, int64_t runDelayNs) {
    if (!spinning(nowNs) || windowNs <= 0) return;
    if (runDelayNs * crowdedShareInverse_ > windowNs) backOff(nowNs);
}

void SpinJudge::backOff(int64_t nowNs) {
    // Found taken again within the last back-off's length after it ended:
    // twice as long this time.
    const bool again = backOffNs_ > 0 && nowNs - quietUntilNs_ < backOffNs_;
    backOffNs_ = again ? std::min(backOffNs_ * 2, kLongestBackOffNs) : kFirstBackOffNs;
    quietUntilNs_ = nowNs + backOffNs_;
}

int64_t runDelayNsAt(const char* schedstat) {
    // "time on the processor, time runnable waiting for one, timeslices", in
    // ns. Opened for each reading, so that a match holds no descriptors.
    const int fd = open(schedstat, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[96];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    char* end = nullptr;
    std::strtoll(text, &end, 10);
    if (end == text) return -1;
    const char* delay = end;
    const long long value = std::strtoll(delay, &end, 10);
    return end == delay ? -1 : static_cast<int64_t>(value);
}

int64_t runDelayNs(pid_t tid) {
    return runDelayNsAt(("/proc/" + std::to_string(tid) + "/schedstat").c_str());
}

namespace {

int64_t nowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool judgedCouldSpin(MatchShare::Mode mode, int64_t jobs) {
    if (mode != MatchShare::Mode::Judged) return mode == MatchShare::Mode::Always;
    return hostsCouldSpin(std::max<int64_t>(jobs, 1), usableProcessors());
}

}  // namespace

MatchShare::MatchShare(Mode mode, int64_t jobs)
    : mode_(mode),
      spinJudge_(judgedCouldSpin(mode, jobs),
                 mode == Mode::Always || (mode == Mode::Judged && hostsMaySpin(std::max<int64_t>(jobs, 1))),
                 nowNs()),
      simulator_(static_cast<pid_t>(syscall(SYS_gettid))) {
    CPU_ZERO(&free_);
    haveFree_ = sched_getaffinity(0, sizeof free_, &free_) == 0;
    oneProcessor_ = haveFree_ && CPU_COUNT(&free_) == 1;
    pinJudge_.emplace(haveFree_ && CPU_COUNT(&free_) > 1, true, nowNs(), kPinnedCrowdedShareInverse);
    spinning_ = spinJudge_.spinning(nowNs());
}

MatchShare::~MatchShare() {
    // The simulator's thread goes on (a desktop, a Python program): as it was.
    if (simulatorPinned_) pin(simulator_, free_);
}

void MatchShare::addHost(pid_t pid) {
    if (pid <= 0) return;
    hosts_.push_back(pid);
    delaysAtStart_.clear();  // the window starts afresh with the new host
    if (applied_ && pinned_) pin(pid, onlyProcessor(claim_.processor()));
}

void MatchShare::removeHost(pid_t pid) {
    std::erase(hosts_, pid);
    delaysAtStart_.clear();
}

bool MatchShare::beforeRequest() {
    const int64_t now = nowNs();
    if (now < nextLookNs_ && applied_) return spinning_;
    nextLookNs_ = now + SpinJudge::kWindowNs;
    // A window under one placement says how crowded its processors are:
    // spinning, any wait is another program's; kept to one processor, only
    // a long one (each wake-up there waits a little for the task that woke it).
    if (mode_ == Mode::Judged && !delaysAtStart_.empty()) {
        const int64_t delay = largestRunDelayNs();
        if (spinning_) {
            spinJudge_.windowEnded(now, now - windowStartNs_, delay);
        } else if (pinned_) {
            pinJudge_->windowEnded(now, now - windowStartNs_, delay);
        }
    }
    const bool spin = spinJudge_.spinning(now);
    const bool keep = !spin && pinJudge_->spinning(now);
    if (!applied_ || spin != spinning_ || keep != pinned_) apply(spin, keep);
    windowStartNs_ = now;
    delaysAtStart_.clear();
    if (mode_ == Mode::Judged && (spinning_ || pinned_)) {
        delaysAtStart_.push_back(runDelayNs(simulator_));
        for (const pid_t host : hosts_) delaysAtStart_.push_back(runDelayNs(host));
    }
    return spinning_;
}

int64_t MatchShare::largestRunDelayNs() {
    int64_t largest = 0;
    const auto grew = [&](pid_t tid, std::size_t i) {
        if (i >= delaysAtStart_.size() || delaysAtStart_[i] < 0) return;
        const int64_t delay = runDelayNs(tid);
        if (delay >= 0) largest = std::max(largest, delay - delaysAtStart_[i]);
    };
    if (simulatorPinned_ || spinning_) grew(simulator_, 0);
    for (std::size_t i = 0; i < hosts_.size(); ++i) grew(hosts_[i], i + 1);
    return largest;
}

void MatchShare::apply(bool spin, bool keep) {
    const bool wasPinned = pinned_;
    spinning_ = spin;
    applied_ = true;
    // The simulator's thread is placed only when it plays the match itself
    // (a program may make the teams on one thread and play on another).
    const bool onSimulator = static_cast<pid_t>(syscall(SYS_gettid)) == simulator_;
    pinned_ = keep && haveFree_ && CPU_COUNT(&free_) > 1 && claim_.processor() >= 0;
    if (!pinned_) {
        if (simulatorPinned_) pin(simulator_, free_);
        simulatorPinned_ = false;
        oneProcessor_ = haveFree_ && CPU_COUNT(&free_) == 1;
        if (wasPinned) {
            for (const pid_t host : hosts_) pin(host, free_);
            // Crowded there: the next time, another processor.
            claim_.release();
        }
        return;
    }
    const cpu_set_t one = onlyProcessor(claim_.processor());
    if (onSimulator) {
        pin(simulator_, one);
        simulatorPinned_ = true;
    }
    oneProcessor_ = simulatorPinned_;
    for (const pid_t host : hosts_) pin(host, one);
}

void MatchShare::pin(pid_t tid, const cpu_set_t& mask) const {
    // Only speed depends on it: a refusal is ignored.
    sched_setaffinity(tid, sizeof mask, &mask);
}

}  // namespace tarvo

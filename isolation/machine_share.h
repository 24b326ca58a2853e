// What share of the machine a batch of isolated matches may take: the
// processors this process may run on (its affinity and its cgroup's CPU
// quota, not the machine's cores), how many of them are free now, whether
// the module hosts may spin while they wait, the processor a match keeps to
// while they sleep, and the memory each host may map so that the hosts
// together fit.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// Processors this process may use: the affinity mask, lowered to the CPU
// quota of its cgroup (and the cgroups above it) where one is set. At least 1.
int64_t usableProcessors();

// The processors a cgroup's cpu.max line ("QUOTA PERIOD", or "max PERIOD")
// allows, rounded up; 0 when it sets no quota or cannot be read.
int64_t quotaProcessors(const std::string& cpuMax);

// The machine as a batch sees it at one moment.
struct MachineLoad {
    int64_t usable = 1;    // processors this process may use (usableProcessors())
    int64_t online = 1;    // processors of the machine
    int64_t running = -1;  // tasks running machine-wide, the one reading among them; -1: unknown
};

// This machine now.
MachineLoad machineLoad();

// Whether the usable processors could ever hold `jobs` matches whose hosts
// spin: each needs a processor for its simulator and one for each of its
// two hosts, which spin while the simulator works.
bool hostsCouldSpin(int64_t jobs, int64_t usable);

// Whether the hosts of `jobs` matches at once may spin while they wait, on
// a machine loaded as `load` says: only while the usable processors other
// programs leave free hold every spinning host beside its simulator. Other
// programs' tasks are taken to run on the processors this process may not
// use first.
bool hostsMaySpin(int64_t jobs, const MachineLoad& load);
// The same for this machine now.
bool hostsMaySpin(int64_t jobs);

// The address space in MiB each host may map when `jobs` matches (two hosts
// each) share `memoryBytes`: three quarters of it shared out, at most
// 1024 MiB and at least 256 MiB a host.
int64_t hostAddressSpaceMb(int64_t memoryBytes, int64_t jobs);

// The memory this process may use: the machine's, lowered to its cgroup's
// memory.max where one is set; 0 when unknown.
int64_t usableMemoryBytes();

// One processor of those this process may use, held for a match while its
// hosts sleep: the first that no other match on the machine holds (by this
// user, in any program), so that the matches of a batch, of several
// workers or of several front ends at once each keep to one of their own.
// Held until destroyed or the process ends. Where every usable processor
// is held (more matches than processors) or nothing can be held, one is
// chosen by the process id.
class ProcessorClaim {
public:
    // folder: where the claims are kept; empty, this user's own folder for them.
    explicit ProcessorClaim(std::string folder = {}) : folder_(std::move(folder)) {}
    ~ProcessorClaim();
    ProcessorClaim(const ProcessorClaim&) = delete;
    ProcessorClaim& operator=(const ProcessorClaim&) = delete;

    // The processor, claimed on first use; -1 when the affinity mask cannot
    // be read.
    int processor();
    // Lets it go: the next processor() claims one afresh, from the one after.
    void release();
    // Whether processor() is held against other matches, not just chosen.
    bool held() const { return fd_ >= 0; }

private:
    std::string folder_;
    int cpu_ = -2;    // -2: not yet chosen
    int after_ = -1;  // the processor let go last
    int fd_ = -1;
};

// When the hosts of a match spin, judged as the match goes: a spinning host
// answers within microseconds where a sleeping one takes tens to wake, but
// keeps its processor busy, which pays only while the processors are free.
// So the match starts as the machine's load at that moment says, and then,
// while its hosts spin, looks at the kernel's run delay of its simulator and
// hosts (how long each stood runnable without a processor) every window: a
// share of the window above a tenth means other work wants the processors,
// and the hosts sleep for a while before they try spinning again, for
// longer each time they find them taken again at once. Pure: the caller
// brings the times and the readings, so that the rule can be tried without
// a clock.
class SpinJudge {
public:
    static constexpr int64_t kWindowNs = 20'000'000;
    static constexpr int64_t kCrowdedShareInverse = 10;
    static constexpr int64_t kFirstBackOffNs = 250'000'000;
    static constexpr int64_t kLongestBackOffNs = 4'000'000'000;

    // couldSpin: the usable processors could ever hold the spinning hosts
    // (hostsCouldSpin); spinNow: the load now leaves room (hostsMaySpin).
    // A window is crowded when a run delay passes 1/crowdedShareInverse of it.
    SpinJudge(bool couldSpin, bool spinNow, int64_t nowNs,
              int64_t crowdedShareInverse = kCrowdedShareInverse);

    bool spinning(int64_t nowNs) const { return couldSpin_ && nowNs >= quietUntilNs_; }
    // A window spun through ended at nowNs, `runDelayNs` the largest run
    // delay one of the match's tasks had in it.
    void windowEnded(int64_t nowNs, int64_t windowNs, int64_t runDelayNs);

private:
    void backOff(int64_t nowNs);

    bool couldSpin_;
    int64_t crowdedShareInverse_;
    int64_t quietUntilNs_ = 0;
    int64_t backOffNs_ = 0;  // the last back-off's length
};

// The run delay of task `tid` (a thread, or a process's main thread) so far,
// ns; -1 when the kernel keeps none or it is gone.
int64_t runDelayNs(pid_t tid);
// The same read from a schedstat file (/proc/thread-self/schedstat: the
// calling thread's); -1 when there is none.
int64_t runDelayNsAt(const char* schedstat);

// One match's share of the machine: the spin judgement applied to its
// simulator thread and its hosts. While the hosts spin, the match runs
// where the scheduler puts it; while they sleep, the simulator thread and
// its hosts keep to one claimed processor, so that a wake-up is a switch
// there rather than a call across to another. That is judged as it goes
// too: a processor crowded by other programs' tasks (which may be kept to
// it themselves) is left to the scheduler for a back-off, and then another
// is claimed.
class MatchShare {
public:
    enum class Mode { Judged, Always, Never };

    // jobs: the matches at once on this machine. Called on the simulator's
    // thread, whose affinity it keeps to restore.
    MatchShare(Mode mode, int64_t jobs);
    ~MatchShare();
    MatchShare(const MatchShare&) = delete;
    MatchShare& operator=(const MatchShare&) = delete;

    // A host of the match, placed with the simulator from now on.
    void addHost(pid_t pid);
    void removeHost(pid_t pid);
    // Before each request, on the simulator's thread: whether the hosts may
    // spin while they wait for the next one. Re-judges at most every window.
    bool beforeRequest();
    bool hostsSpin() const { return spinning_; }
    // Whether the simulator's thread and its hosts keep to one processor
    // now (the hosts sleep, or only one processor is usable at all).
    bool onOneProcessor() const { return oneProcessor_; }

private:
    // The hosts spin, or sleep with the match kept to one processor, or
    // sleep where the scheduler puts them.
    void apply(bool spin, bool keep);
    // A kept match is crowded once a run delay passes half a window.
    static constexpr int64_t kPinnedCrowdedShareInverse = 2;
    void pin(pid_t tid, const cpu_set_t& mask) const;
    int64_t largestRunDelayNs();

    Mode mode_;
    SpinJudge spinJudge_;
    std::optional<SpinJudge> pinJudge_;  // whether a sleeping match keeps to one processor
    bool spinning_ = false;
    bool pinned_ = false;   // the hosts keep to the claimed processor
    bool applied_ = false;  // the placement of spinning_ and pinned_ is in force
    bool simulatorPinned_ = false;
    bool oneProcessor_ = false;
    pid_t simulator_;
    cpu_set_t free_;  // the simulator thread's affinity when the match began
    bool haveFree_ = false;
    ProcessorClaim claim_;
    std::vector<pid_t> hosts_;
    int64_t nextLookNs_ = 0;
    int64_t windowStartNs_ = 0;
    std::vector<int64_t> delaysAtStart_;  // simulator's, then each host's
};

}  // namespace tarvo

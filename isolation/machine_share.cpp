/*
 * Reads the affinity mask, the cgroup v2 files and /proc afresh on each call and keeps no state
 * between calls. Processor and memory limits are both found by walking from this process's cgroup
 * up to the root and taking the tightest value, and the spin decision builds on that processor
 * count. A limit that cannot be read counts as no limit. Only keepOnOneProcessor() changes
 * anything: once it has narrowed the affinity, usableProcessors() returns 1.
 */
#include "isolation/machine_share.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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

int64_t usableProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int64_t count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                        : sysconf(_SC_NPROCESSORS_ONLN);
    for (const std::string& folder : cgroupFolders()) {
        const int64_t quota = quotaProcessors(firstLine(folder + "/cpu.max"));
        if (quota > 0) count = std::min(count, quota);
    }
    // Also covers sysconf() failing with -1.
    return std::max<int64_t>(count, 1);
}

bool hostsMaySpin(int64_t jobs) {
    const int64_t usable = usableProcessors();
    const int64_t running = runningTasks();
    // This process is one of the running tasks.
    const int64_t free = running < 0 ? usable : std::max<int64_t>(usable - (running - 1), 0);
    // With 8 usable and 3 running tasks, 6 are free, so up to 3 jobs may spin (6 <= 7).
    return 2 * jobs <= free + 1;
}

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

void keepOnOneProcessor(int64_t match) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    const int count = CPU_COUNT(&allowed);
    if (count <= 1) return;
    int64_t skip = (match - 1) % count;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // The order matters: skip counts down only on allowed processors. With 4 allowed, match 6
        // skips one and takes the second.
        if (!CPU_ISSET(cpu, &allowed) || skip-- > 0) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

}  // namespace tarvo

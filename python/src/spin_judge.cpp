#include "spin_judge.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "isolation/machine_share.h"

namespace tarvo::python {

namespace {

// How often a thread compares its run delay with the time that passed, and
// the share of that time which says its processor is shared: a thread alone
// on its processor waits a few microseconds in 20 ms, one that shares it
// with a busy program half of them.
constexpr int64_t kWindowNs = 20'000'000;
constexpr int64_t kCrowdedShareInverse = 10;  // more than 1/10 of the window
// The spins: while training runs, batches come tens of microseconds apart,
// less than a sleeping thread takes to wake.
constexpr int64_t kSpinNs = 200'000;
constexpr int64_t kBackedOffSpinNs = 20'000;
// Back-offs: the first, doubled each time the processors are found taken
// again soon after the last one ended, up to the longest.
constexpr int64_t kFirstBackOffNs = 250'000'000;
constexpr int64_t kLongestBackOffNs = 4'000'000'000;

}  // namespace

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SpinJudge::setMode(Mode mode) {
    mode_.store(mode, std::memory_order_relaxed);
    quietUntilNs_.store(0, std::memory_order_relaxed);
    backOffNs_.store(0, std::memory_order_relaxed);
    crowded_.store(0, std::memory_order_relaxed);
    epoch_.fetch_add(1, std::memory_order_relaxed);
}

bool SpinJudge::spinning() const {
    switch (mode()) {
        case Mode::Always:
            return true;
        case Mode::Never:
            return false;
        case Mode::Auto:
            break;
    }
    return steadyNowNs() >= quietUntilNs_.load(std::memory_order_relaxed);
}

int64_t SpinJudge::spinNs() const {
    if (mode() == Mode::Never) return 0;
    return spinning() ? kSpinNs : kBackedOffSpinNs;
}

void SpinJudge::report(Watch& watch, bool crowded, int64_t nowNs) {
    // A flag from before the last back-off no longer counts.
    const uint64_t epoch = epoch_.load(std::memory_order_relaxed);
    if (watch.epoch_ != epoch) {
        watch.epoch_ = epoch;
        watch.crowded_ = false;
    }
    if (watch.crowded_ != crowded) {
        watch.crowded_ = crowded;
        crowded_.fetch_add(crowded ? 1 : -1, std::memory_order_relaxed);
    }
    if (crowded && crowded_.load(std::memory_order_relaxed) * 4 > threads_) backOff(nowNs);
}

void SpinJudge::backOff(int64_t nowNs) {
    // Several threads see the same crowding: the first one backs off.
    int64_t until = quietUntilNs_.load(std::memory_order_relaxed);
    if (until > nowNs) return;
    const int64_t last = backOffNs_.load(std::memory_order_relaxed);
    const int64_t length =
        last > 0 && nowNs - until < last ? std::min(last * 2, kLongestBackOffNs) : kFirstBackOffNs;
    if (!quietUntilNs_.compare_exchange_strong(until, nowNs + length, std::memory_order_relaxed)) return;
    backOffNs_.store(length, std::memory_order_relaxed);
    crowded_.store(0, std::memory_order_relaxed);
    epoch_.fetch_add(1, std::memory_order_relaxed);
}

int64_t SpinJudge::Watch::runDelayNs() {
    // Of the calling thread; opened for each reading, so that a pool's
    // threads hold no descriptors.
    return runDelayNsAt("/proc/thread-self/schedstat");
}

void SpinJudge::Watch::afterBatch() {
    if (judge_.mode() != Mode::Auto) return;
    const int64_t now = steadyNowNs();
    if (windowStartNs_ != 0 && now - windowStartNs_ < kWindowNs) return;
    const int64_t delay = unreadable_ ? -1 : runDelayNs();
    if (delay < 0) {
        // Without run delays, the load average: more runnable threads than
        // processors (the pool's own among them) means others wait for them.
        unreadable_ = true;
        windowStartNs_ = now;
        double load = 0;
        if (getloadavg(&load, 1) == 1 && load > static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)))
            judge_.backOff(now);
        return;
    }
    // Only a window spun through says anything: a sleeping thread waits
    // for a processor at each wake-up even on an idle machine.
    const bool spinning = judge_.spinning();
    if (windowStartNs_ != 0 && spunThrough_ && spinning)
        judge_.report(*this, (delay - delayAtStartNs_) * kCrowdedShareInverse > now - windowStartNs_, now);
    windowStartNs_ = now;
    delayAtStartNs_ = delay;
    spunThrough_ = judge_.spinning();
}

}  // namespace tarvo::python

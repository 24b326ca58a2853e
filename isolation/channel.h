// One direction of the shared page: a word that one side posts to and the
// other waits on, spinning a while and then sleeping on the kernel's futex
// (between processes, so never the private flavour). The simulator posts
// requests and waits for answers; the host the other way round.
//
// Why a wake-up cannot be lost: the poster stores the word and then loads the
// waiter's sleeping flag; the waiter stores the flag and then loads the word.
// All four accesses are sequentially consistent, so they fall in one order:
// either the poster's load comes after the waiter's store (it sees the flag
// and wakes the waiter), or the waiter's load comes after the poster's store
// (it sees the new word and does not sleep). Between the waiter's load and its
// sleep, the kernel compares the word once more under its own lock and
// refuses to sleep on a word that has changed.
#pragma once

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tarvo::host {

// Monotonic time in nanoseconds.
inline int64_t monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How a waiter spins before it sleeps.
struct SpinPolicy {
    int64_t spinNs = 0;         // spin at most this long
    int64_t yieldAfterNs = -1;  // past this, give the processor away at each look; -1: never
};

constexpr int64_t kNoDeadline = -1;

class Channel {
public:
    Channel(std::atomic<uint32_t>& word, std::atomic<uint32_t>& waiterSleeping)
        : word_(word), sleeping_(waiterSleeping) {}

    // The word as the other side left it; what it posted with it is visible.
    uint32_t load() const { return word_.load(std::memory_order_acquire); }

    // Publishes `value` (and all written before it) and wakes the waiter if it sleeps.
    void post(uint32_t value) {
        word_.store(value, std::memory_order_seq_cst);
        if (sleeping_.load(std::memory_order_seq_cst) != 0) wake();
    }

    // Waits while the word reads `seen`: spins as `policy` says, then sleeps
    // until the word changes or monotonic time reaches `deadlineNs`
    // (kNoDeadline: no limit). Returns the word as last read, which may still
    // be `seen` (the deadline came, or a signal). `pushedOff`, when given, is
    // set if another task took the processor while this one spun.
    uint32_t wait(uint32_t seen, const SpinPolicy& policy, int64_t deadlineNs, bool* pushedOff = nullptr) {
        uint32_t now = spin(seen, policy, pushedOff);
        if (now != seen) return now;
        sleeping_.store(1, std::memory_order_seq_cst);
        now = word_.load(std::memory_order_seq_cst);
        const int64_t leftNs = deadlineNs == kNoDeadline ? 1 : deadlineNs - monotonicNs();
        if (now == seen && leftNs > 0) {
            timespec timeout{leftNs / 1'000'000'000, leftNs % 1'000'000'000};
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT, seen,
                    deadlineNs == kNoDeadline ? nullptr : &timeout, nullptr, 0);
            now = word_.load(std::memory_order_seq_cst);
        }
        sleeping_.store(0, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return now;
    }

private:
    // A gap this long between two looks at the clock while spinning means
    // another task ran on this processor.
    static constexpr int64_t kPushedOffNs = 30'000;

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    uint32_t spin(uint32_t seen, const SpinPolicy& policy, bool* pushedOff) {
        if (policy.spinNs <= 0) return word_.load(std::memory_order_acquire);
        const int64_t start = monotonicNs();
        int64_t last = start;
        for (int i = 0;; ++i) {
            const uint32_t now = word_.load(std::memory_order_acquire);
            if (now != seen) return now;
            if ((i & 15) != 15) {
                pause();
                continue;
            }
            const int64_t t = monotonicNs();
            if (pushedOff != nullptr && t - last > kPushedOffNs) *pushedOff = true;
            last = t;
            const int64_t waited = t - start;
            if (waited > policy.spinNs) return seen;
            if (policy.yieldAfterNs >= 0 && waited > policy.yieldAfterNs) sched_yield();
        }
    }

    void wake() {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }

    std::atomic<uint32_t>& word_;
    std::atomic<uint32_t>& sleeping_;
};

}  // namespace tarvo::host

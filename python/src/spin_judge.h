// Whether the environment pool's threads spin while they wait for the next
// batch. A spinning thread takes up a batch within a microsecond where a
// sleeping one takes tens to wake, more than a match's decision cycle costs;
// but it keeps its processor busy, which pays only while the processors are
// the pool's. So each thread reads, now and then, how long it stood runnable
// without a processor (the kernel's run delay). When more than a quarter of
// the threads find their processors shared, other work wants them, and the
// pool sleeps between batches for a while before it tries spinning again,
// for longer each time it finds them taken again at once. A few threads
// sharing theirs (a short job elsewhere) leave the rest spinning: the pool's
// other threads take up the chunks of one that is late.
#pragma once

#include <atomic>
#include <cstdint>

namespace tarvo::python {

class SpinJudge {
public:
    enum class Mode { Auto, Always, Never };

    // threads: how many threads keep a Watch.
    void setThreads(int threads) { threads_ = threads; }
    void setMode(Mode mode);
    Mode mode() const { return mode_.load(std::memory_order_relaxed); }
    // Whether a thread that waits now should spin first.
    bool spinning() const;
    // How long a thread that waits now spins before it sleeps, in ns: long
    // enough to bridge the caller's turn between batches while spinning;
    // backed off, only the caller's own work between two steps (a few
    // microseconds), so that a pool stepped without a pause keeps its pace
    // and one that waits for a slow policy gives its processors up at once.
    int64_t spinNs() const;

    // One pool thread's reading of its own run delay.
    class Watch {
    public:
        explicit Watch(SpinJudge& judge) : judge_(judge) {}
        // Called after each batch the thread played: at most every window
        // it compares its run delay with the time that passed.
        void afterBatch();

    private:
        friend class SpinJudge;
        SpinJudge& judge_;
        int64_t windowStartNs_ = 0;
        int64_t delayAtStartNs_ = 0;
        bool spunThrough_ = false;  // the window started while the pool spun
        bool crowded_ = false;      // its last window shared the processor
        uint64_t epoch_ = 0;        // the back-off that crowded_ counts towards
        bool unreadable_ = false;   // the kernel keeps no run delay
        static int64_t runDelayNs();
    };

private:
    friend class Watch;
    // A thread's window ended, its processor shared or not.
    void report(Watch& watch, bool crowded, int64_t nowNs);
    // The threads found the processors taken: no spinning for a while.
    void backOff(int64_t nowNs);

    int threads_ = 1;
    std::atomic<Mode> mode_{Mode::Auto};
    std::atomic<int> crowded_{0};           // threads whose last window was crowded, this epoch
    std::atomic<uint64_t> epoch_{0};        // back-offs so far
    std::atomic<int64_t> quietUntilNs_{0};  // steady-clock ns before which Auto does not spin
    std::atomic<int64_t> backOffNs_{0};     // the last back-off's length
};

// The steady clock in nanoseconds.
int64_t steadyNowNs();

}  // namespace tarvo::python

// Paces a match against a clock: how many ticks are due at each frame so
// that match time follows wall time at the chosen speed, and how fast the
// match really went. The clock is injected, so tests drive it by hand.
//
// A tick is never skipped. When the machine cannot run all the ticks that
// are due, the match falls behind; the pacer then lets go of the backlog
// beyond a fraction of a second, so that a match that had to slow down does
// not race to catch up later, and the measured speed shows what happened.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "display/play/match_speed.h"

namespace tarvo {

class PaceClock {
public:
    virtual ~PaceClock() = default;
    // Monotonic time from any fixed start.
    virtual std::chrono::nanoseconds now() const = 0;
};

// The wall clock (std::chrono::steady_clock).
const PaceClock& wallClock();

class MatchPacer {
public:
    // Backlog kept when the match falls behind, in wall time.
    static constexpr std::chrono::milliseconds kMaxBacklog{100};
    // The measured speed averages over this much wall time.
    static constexpr std::chrono::milliseconds kMeasureWindow{1000};

    explicit MatchPacer(const PaceClock& clock) : clock_(&clock) {}

    const PaceClock& clock() const { return *clock_; }

    // A change of speed starts the pacing afresh from now.
    void setSpeed(MatchSpeed speed);
    MatchSpeed speed() const { return speed_; }

    // Play starts (or resumes) now: nothing is due yet.
    void start();
    // Play stops: nothing is due and the measured speed is forgotten.
    void stop();
    bool started() const { return started_; }

    // Ticks due by now and not yet run (0 when stopped or at max speed). Drops
    // the backlog beyond kMaxBacklog.
    int64_t due();
    // Ticks have been run (paced or not): counts toward the pacing and the
    // measured speed.
    void ran(int64_t ticks);

    // Ticks per second of wall time over the last kMeasureWindow, as a factor
    // of real time; empty until a quarter of the window has passed since play
    // started.
    std::optional<double> measuredFactor() const;

private:
    struct Sample {
        std::chrono::nanoseconds at;
        int64_t ticks;
    };

    const PaceClock* clock_;
    MatchSpeed speed_;
    bool started_ = false;
    std::chrono::nanoseconds anchor_{0};  // when the pacing started
    int64_t ranSinceAnchor_ = 0;
    int64_t ranTotal_ = 0;
    std::deque<Sample> samples_;  // oldest first, within the window
};

}  // namespace tarvo

#include "display/play/match_pacer.h"

namespace tarvo {

namespace {

class SteadyClock : public PaceClock {
public:
    std::chrono::nanoseconds now() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

// Whole ticks in a span of time at a rate, without overflow for any span a
// program runs: whole seconds and the rest apart.
int64_t ticksIn(std::chrono::nanoseconds span, int64_t ticksPerSecond) {
    constexpr int64_t kPerSecond = 1'000'000'000;
    const int64_t ns = span.count();
    return ns / kPerSecond * ticksPerSecond + ns % kPerSecond * ticksPerSecond / kPerSecond;
}

}  // namespace

const PaceClock& wallClock() {
    static const SteadyClock clock;
    return clock;
}

void MatchPacer::setSpeed(MatchSpeed speed) {
    speed_ = speed;
    if (started_) start();
}

void MatchPacer::start() {
    started_ = true;
    anchor_ = clock_->now();
    ranSinceAnchor_ = 0;
    samples_.clear();
    samples_.push_back({anchor_, ranTotal_});
}

void MatchPacer::stop() {
    started_ = false;
    samples_.clear();
}

int64_t MatchPacer::due() {
    if (!started_ || speed_.isMax()) return 0;
    const int64_t rate = speed_.ticksPerSecond();
    const std::chrono::nanoseconds now = clock_->now();
    const int64_t owed = ticksIn(now - anchor_, rate);
    int64_t due = owed - ranSinceAnchor_;
    const int64_t maxBacklog = ticksIn(kMaxBacklog, rate);
    if (due > maxBacklog) {
        // Too far behind: pretend the pacing started just late enough that
        // only the allowed backlog is owed.
        anchor_ = now - kMaxBacklog;
        ranSinceAnchor_ = 0;
        due = maxBacklog;
    }
    return due > 0 ? due : 0;
}

void MatchPacer::ran(int64_t ticks) {
    ranSinceAnchor_ += ticks;
    ranTotal_ += ticks;
    if (!started_) return;
    const std::chrono::nanoseconds now = clock_->now();
    samples_.push_back({now, ranTotal_});
    // Keep one sample at or before the window's start, so the window is full.
    while (samples_.size() > 2 && now - samples_[1].at >= kMeasureWindow) samples_.pop_front();
}

std::optional<double> MatchPacer::measuredFactor() const {
    if (!started_ || samples_.size() < 2) return std::nullopt;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const auto span = last.at - first.at;
    if (span < kMeasureWindow / 4) return std::nullopt;
    const double seconds = std::chrono::duration<double>(span).count();
    return static_cast<double>(last.ticks - first.ticks) / seconds /
           static_cast<double>(MatchSpeed::kRealTimeTicksPerSecond);
}

}  // namespace tarvo

#include "display/play/match_player.h"

#include <cstdio>

#include <QTimerEvent>

namespace tarvo {

namespace {
// Share of a frame that the paced loop may spend on ticks; the rest is for
// painting and input, so the windows stay responsive when the match lags.
constexpr double kTickShareOfFrame = 0.7;
constexpr int kTicksBetweenClockReads = 32;
}  // namespace

MatchPlayer::MatchPlayer(World& world, const PaceClock& clock) : world_(world), pacer_(clock) {}

void MatchPlayer::setSource(MatchSource& source) {
    // A source played from now on is paced from now on: no rush to make up
    // for the time another one played.
    if (source_) settleMeasurement();
    pacer_.stop();
    source_ = &source;
    stateChanged();
}

void MatchPlayer::setPlaying(bool on) {
    if (on == playing()) return;
    // Playing on from a record's end starts again from the kick-off.
    if (on && source_->canSeek() && world_.ticks >= source_->lastTick()) seekToStart();
    source_->setPlaying(on);
    stateChanged();
}

// Can be called repeatedly: a pacer or frame timer already going is left alone, so its timing
// isn't reset. When play ends, the outstanding ticks are settled before the pacer stops.
void MatchPlayer::stateChanged() {
    if (!playing()) {
        idle_.stop();
        frame_.stop();
        settleMeasurement();
        pacer_.stop();
    } else {
        if (!pacer_.started()) pacer_.start();
        if (speed().isMax())
            idle_.start(0, this);
        else
            idle_.stop();
        if (!frame_.isActive()) frame_.start(frameMs_, Qt::PreciseTimer, this);
    }
    if (screen_) screen_->playStateChanged();
}

// Reports just the difference between the two counters, so ticks that playDueTicks has already
// reported aren't counted twice.
void MatchPlayer::settleMeasurement() {
    if (ticksRun_ == ticksReported_) return;
    pacer_.ran(ticksRun_ - ticksReported_);
    ticksReported_ = ticksRun_;
}

bool MatchPlayer::reportFailure() {
    const std::string failure = source_->takeFailure();
    if (failure.empty()) return false;
    setPlaying(false);
    // A run that ends at a set match time (--quit-after-seconds) ends at a
    // forfeit too: the stopped match would never reach that time.
    if (onTimeLimit_) {
        std::fprintf(stderr, "tarvo: %s\n", failure.substr(0, failure.find('\n')).c_str());
        matchTimeLimit_ = INT32_MAX;
        auto reached = std::move(onTimeLimit_);
        onTimeLimit_ = nullptr;
        reached();
        return true;
    }
    if (screen_) screen_->teamFailed(failure);
    return true;
}

bool MatchPlayer::runTick() {
    if (!source_->tick()) {
        reportFailure();
        return false;
    }
    if (ticksRun_++ == 0) firstTick_ = std::chrono::steady_clock::now();
    if (world_.matchClock >= matchTimeLimit_ && onTimeLimit_) {
        // The limit is disarmed and the callback moved out before the call, so it fires once and
        // may set a new limit that nothing here overwrites.
        matchTimeLimit_ = INT32_MAX;
        auto reached = std::move(onTimeLimit_);
        onTimeLimit_ = nullptr;
        reached();
        return false;
    }
    return true;
}

void MatchPlayer::runUnpaced() {
    if (playing()) runTick();
}

int64_t MatchPlayer::playDueTicks() {
    if (!playing() || speed().isMax()) return 0;
    const int64_t due = pacer_.due();
    const PaceClock& clock = pacer_.clock();
    // With a 16 ms frame the ticks get 11.2 ms. The clock is read after every 32nd tick, so a
    // batch can overrun the deadline by up to 32 ticks.
    const auto deadline =
        clock.now() + std::chrono::nanoseconds(static_cast<int64_t>(frameMs_ * kTickShareOfFrame * 1e6));
    int64_t ran = 0;
    while (ran < due) {
        if (!runTick()) break;
        ++ran;
        // Behind when the frame's share of time is used up: the rest waits.
        if (ran % kTicksBetweenClockReads == 0 && clock.now() >= deadline) break;
    }
    pacer_.ran(ran);
    ticksReported_ += ran;
    return ran;
}

void MatchPlayer::kickOff() {
    source_->kickOff();
    if (reportFailure()) return;
    if (source_->canSeek()) jumped();
    stateChanged();
}

void MatchPlayer::stepForward(int ticks) {
    setPlaying(false);
    if (source_->canSeek()) {
        seekTo(world_.ticks + ticks);
        return;
    }
    // A live source runs ticks only between beginStep and endStep, as its match is paused by now.
    // endStep is reached even when a tick ends the loop early.
    source_->beginStep();
    for (int i = 0; i < ticks; ++i)
        if (!runTick()) break;
    source_->endStep();
    // Seen at once, even between the every-tenth-tick redraws.
    if (screen_) screen_->bodiesJumped();
}

void MatchPlayer::stepBack(int ticks) {
    if (!source_->canSeek()) return;
    setPlaying(false);
    seekTo(world_.ticks - ticks);
}

void MatchPlayer::jumped() {
    if (playing()) pacer_.start();  // no rush to make up for the jump
    if (screen_) screen_->bodiesJumped();
}

void MatchPlayer::seekTo(int64_t tick) {
    if (!source_->canSeek()) return;
    source_->seek(tick);
    jumped();
}

void MatchPlayer::seekToStart() {
    if (!source_->canSeek()) return;
    source_->seekToStart();
    jumped();
}

void MatchPlayer::jumpToEvent(bool next, bool goalsOnly) {
    if (!source_->canSeek()) return;
    const int64_t at = eventLanding(source_->events(), world_.ticks, next, goalsOnly, kEventLeadTicks);
    if (at >= 0) seekTo(at);
}

void MatchPlayer::goToSeconds(double seconds) {
    // NaN would pass through the clamp, so it is refused here. Clamping before the multiplication
    // keeps the rounded tick within 64 bits.
    if (!std::isfinite(seconds)) return;
    const auto perSecond = static_cast<double>(MatchSpeed::kRealTimeTicksPerSecond);
    seekTo(static_cast<int64_t>(std::llround(std::clamp(seconds, 0.0, 1e9) * perSecond)));
}

void MatchPlayer::setSpeed(MatchSpeed speed) {
    if (speed == pacer_.speed()) return;
    // Settled first, so the total the pacer restarts its measurement from includes ticks run at
    // the old speed.
    settleMeasurement();
    pacer_.setSpeed(speed);
    stateChanged();
}

std::string MatchPlayer::speedDetail() const {
    return speedDetailText(playing(), speed(), playing() ? pacer_.measuredFactor() : std::nullopt);
}

void MatchPlayer::setMatchTimeLimit(int32_t limitMs, std::function<void()> onReached) {
    matchTimeLimit_ = limitMs;
    onTimeLimit_ = std::move(onReached);
}

double MatchPlayer::secondsSinceFirstTick() const {
    if (ticksRun_ == 0) return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - firstTick_).count();
}

void MatchPlayer::timerEvent(QTimerEvent* event) {
    if (event->timerId() == idle_.timerId()) {
        runUnpaced();
    } else if (event->timerId() == frame_.timerId()) {
        playDueTicks();
        if (screen_) screen_->refresh();
        // A source can stop by itself during a tick, without setPlaying being called. This check
        // then stops the timers and tells the screen.
        if (!playing()) stateChanged();
    } else {
        QObject::timerEvent(event);
    }
}

}  // namespace tarvo

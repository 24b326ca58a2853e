// Plays a match from a source, live or recorded, with no window of its own:
// ticks paced against a clock at the chosen speed (or, at "max", one tick per
// pass of the event loop), pause and step, going back and jumping where the
// source can, a match-time limit, and the measured speed. While nothing
// plays, no timer runs. What it plays is shown by a screen it is given: the
// windows show and forward, and decide nothing.
#pragma once

#include <QBasicTimer>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "display/play/match_pacer.h"
#include "display/play/match_source.h"
#include "record/viewer_rules.h"
#include "simulation/world.h"

namespace tarvo {

// What the player tells whoever shows the match.
class PlayerScreen {
public:
    virtual ~PlayerScreen() = default;
    // Ticks have run: show what changed (the field image, the readouts).
    virtual void refresh() = 0;
    // The world jumped (a step, a seek): the bodies are shown where it has them now.
    virtual void bodiesJumped() = 0;
    // Playing, paused or the speed changed.
    virtual void playStateChanged() = 0;
    // A team cannot play on; the match is paused.
    virtual void teamFailed(const std::string& message) = 0;
};

class MatchPlayer : public QObject {
public:
    MatchPlayer(World& world, const PaceClock& clock);

    // The source played from now on, and the screen told about it; both
    // outlive the player.
    void setSource(MatchSource& source);
    MatchSource& source() const { return *source_; }
    void setScreen(PlayerScreen* screen) { screen_ = screen; }
    // The display's refresh period: how often the paced loop runs.
    void setFramePeriod(int ms) { frameMs_ = ms; }
    const PaceClock& clock() const { return pacer_.clock(); }

    bool playing() const { return source_->playing(); }
    void setPlaying(bool on);
    void togglePause() { setPlaying(!playing()); }
    // "Iniciar Simulação".
    void kickOff();
    // "Terminar" (or the main window closed).
    void endRequested() { source_->endRequested(); }
    // Pauses if playing, then runs `ticks` ticks and shows the result at once.
    void stepForward(int ticks);
    // Where the source can seek: pauses, then goes back `ticks` ticks.
    void stepBack(int ticks);
    // Where the source can seek: shows running tick `tick` (the panel as it
    // was then); play goes on from there if it was on.
    void seekTo(int64_t tick);
    // The start of play (the first kick-off) and the match's end.
    void seekToStart();
    void seekToEnd() { seekTo(source_->lastTick()); }
    // 2 s before the next or previous goal or foul (goals only, if asked).
    void jumpToEvent(bool next, bool goalsOnly = false);
    // 2 s before the event of running tick `tick`.
    void jumpBefore(int64_t tick) { seekTo(std::max<int64_t>(0, tick - kEventLeadTicks)); }
    // To a match time, in seconds (the tick that starts it).
    void goToSeconds(double seconds);

    // One pass of the unpaced ("max") loop: one tick if the match plays.
    void runUnpaced();
    // Runs the ticks that are due by the clock now (at most what fits in a
    // frame's share of time); returns how many ran. The frame timer calls it.
    int64_t playDueTicks();

    void setSpeed(MatchSpeed speed);
    MatchSpeed speed() const { return pacer_.speed(); }
    // What the legend shows about the speed: "x1", "max", "paused", and a
    // second line with the measured speed when it differs.
    std::string speedCaption() const { return playing() ? speed().text() : "paused"; }
    std::string speedDetail() const;

    // Calls onReached once, after the first tick at which the match clock
    // reaches limitMs milliseconds.
    void setMatchTimeLimit(int32_t limitMs, std::function<void()> onReached);
    // Ticks run so far, and the wall-clock time since the first of them.
    int64_t ticksRun() const { return ticksRun_; }
    double secondsSinceFirstTick() const;
    // Whether a timer is armed (false while paused: the program sleeps).
    bool loopActive() const { return idle_.isActive() || frame_.isActive(); }
    // Tells the pacer about the unpaced loop's ticks, for the measured speed.
    void settleMeasurement();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Starts or stops the timers for the play state and speed now.
    void stateChanged();
    // One tick; false if none ran or the match-time limit was reached.
    bool runTick();
    // A failure the source has to tell pauses the match and is shown.
    bool reportFailure();
    void jumped();

    World& world_;
    MatchSource* source_ = nullptr;
    PlayerScreen* screen_ = nullptr;
    MatchPacer pacer_;
    QBasicTimer idle_;   // "max": zero interval, fires whenever the event queue is empty
    QBasicTimer frame_;  // the display's refresh period, while the match plays
    int frameMs_ = 16;
    int64_t ticksReported_ = 0;  // ticks the pacer has been told about
    int64_t ticksRun_ = 0;
    std::chrono::steady_clock::time_point firstTick_;
    int32_t matchTimeLimit_ = INT32_MAX;  // ms of match time
    std::function<void()> onTimeLimit_;
};

}  // namespace tarvo

// A recorded match opened for viewing: read and played through once when it
// is opened (a record that cannot be read or that diverges is refused then,
// with the same line as tarvo-match --replay), with the world saved every
// second of match time, so that any tick can be reached quickly by restoring
// the nearest saved world at or before it and playing on from there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/play/decision_log.h"
#include "display/play/match_events.h"
#include "display/play/panel_values.h"
#include "loader/debug_drawings.h"
#include "record/record.h"
#include "record/replay.h"
#include "runner/match_stats.h"
#include "simulation/world.h"

namespace tarvo {

class ReplaySession {
public:
    // Running ticks between saved worlds: one second of match time.
    static constexpr int64_t kSaveEvery = 2000;

    // A goal or a foul, where the timeline marks it.
    using Event = MatchEvent;

    // Reads the record at path and plays it through on `world`. Null with a
    // one-line error (naming the file) when it cannot be read or diverges.
    static std::unique_ptr<ReplaySession> open(const std::string& path, World& world, std::string& error);
    // The same for a record in memory; `name` stands for the file in messages.
    static std::unique_ptr<ReplaySession> load(Record record, const std::string& name, World& world,
                                               std::string& error);

    const Record& record() const { return record_; }
    const std::string& name() const { return name_; }
    // The world it plays on.
    const World& world() const { return world_; }
    // The running tick the record ends at.
    int64_t lastTick() const { return lastTick_; }
    const std::vector<Event>& events() const { return collector_.events(); }
    // The match's statistics, worked out while the record was played
    // through: the same figures and events as tarvo-match --replay --stats.
    const MatchStats& stats() const { return stats_; }

    // Where the reports go while playing: the panel's values and the field
    // view's redraws (the main window's readouts). Until set, nowhere.
    void setReadouts(PanelTracker* out) { relay_.target = out; }

    // One running tick forward, reported as in a live match. False at the
    // record's end (nothing ran).
    bool stepForward();
    // The running tick of the first kick-off (0 when the record has none).
    int64_t kickOffTick() const { return kickOff_.world.ticks; }
    // Puts the world where the first kick-off placed the bodies, with play
    // about to go on from there: the start a viewer opens at. A record
    // without a kick-off starts at tick 0.
    void seekToKickOff();
    // What the modules drew, as the record keeps it.
    const DebugDrawings& drawings() const { return drawings_; }
    // The views the modules were handed, each from the tick it was first
    // seen at (in tick order), noted while the record was played through.
    using SeenView = std::pair<int64_t, BodyTable<BodyView>>;
    const std::vector<SeenView>& views() const { return views_; }
    // What team 1 or 2 was shown at its last decision cycle up to the tick
    // on screen and what it answered, from the record.
    TeamDecision lastDecision(int team) const;

    // Puts the world at running tick `tick` (clamped to 0..lastTick) with the
    // panel's values as they were there. Nothing is redrawn on the way: the
    // caller redraws the bodies once.
    void seek(int64_t tick);
    // Where the bodies were at every `every`th tick from `from` up to `to`,
    // and at `to`, by re-playing the record; the match is left at `to`, as
    // seek(to) leaves it.
    std::vector<BodyTable<Body>> bodiesOver(int64_t from, int64_t to, int64_t every);

private:
    struct Saved {
        World world;
        std::size_t position = 0;
        PanelValues panel;
    };
    // Passes the reports on, or only the panel's values while seeking. While
    // the record is played through it notes the goals and fouls, and the
    // world the first kick-off leaves: the only redraw between two ticks.
    struct Relay : Readouts {
        PanelTracker* target = nullptr;
        bool quiet = false;
        ReplaySession* throughPlay = nullptr;  // while playing through
        void goalScored(Goal which) override {
            if (!throughPlay) return;
            throughPlay->collector_.goalScored(which);
            throughPlay->statsIn_->goalScored(which);
        }
        void foulCommitted(int team) override {
            if (!throughPlay) return;
            throughPlay->collector_.foulCommitted(team);
            throughPlay->statsIn_->foulCommitted(team);
        }
        void ballTouched(int robot) override {
            if (!throughPlay) return;
            throughPlay->collector_.ballTouched(robot);
            throughPlay->statsIn_->ballTouched(robot);
        }
        void showScore(int16_t l, int16_t r) override {
            if (target) target->showScore(l, r);
        }
        void showBallDirection(int16_t d) override {
            if (target) target->showBallDirection(d);
        }
        void showBallSpeed(int32_t s) override {
            if (target) target->showBallSpeed(s);
        }
        void showClock(int32_t t) override {
            if (target) target->showClock(t);
        }
        void redrawMovedBodies(const World& w) override {
            if (throughPlay) throughPlay->redrawnWhilePlayingThrough(w);
            if (target && !quiet) target->redrawMovedBodies(w);
        }
    };

    ReplaySession(Record record, std::string name, World& world);
    bool playThrough(std::string& error);
    void redrawnWhilePlayingThrough(const World& world);

    Record record_;
    DebugDrawings drawings_;
    std::string name_;
    World& world_;
    Relay relay_;
    PanelTracker panel_;  // the values while playing through, for the saved worlds
    RecordPlayer player_;
    std::vector<SeenView> views_;
    std::vector<Saved> saved_;  // saved_[k] at tick k * kSaveEvery
    EventCollector collector_{world_, nullptr};
    MatchStatsCollector statsCollector_;
    Readouts statsSink_;           // the statistics pass the reports on to nobody
    Readouts* statsIn_ = nullptr;  // the statistics' readouts, while playing through
    MatchStats stats_;
    int64_t steppedTo_ = -1;  // the tick the play-through last stepped to
    bool kickOffSeen_ = false;
    Saved kickOff_;  // where the first kick-off left the world
    int64_t lastTick_ = 0;
};

}  // namespace tarvo

// A record opened in the browser: read with the record library, checked by
// playing it through with the core (in slices, so the page stays alive
// while a long match is checked), with the world kept every half second of
// match time so that any tick is reached by restoring the nearest kept
// world and playing on. The same steps as the desktop's replay viewer.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "loader/debug_drawings.h"
#include "record/record.h"
#include "record/replay.h"
#include "runner/match_stats.h"
#include "simulation/world.h"

namespace tarvo {

class WebReplay {
public:
    static constexpr int64_t kSaveEvery = 1000;  // running ticks between kept worlds (half a second)
    static constexpr int64_t kPathEvery = 10;    // running ticks between kept ball places

    enum class Check { Going, Finished, Diverged };

    // A goal or a foul as the viewer lists it.
    struct Event {
        int64_t tick = 0;
        bool goal = false;
        Goal which = Goal::Left;  // goals: the goal the ball went into
        int team = 0;             // goals: the last toucher's team (0: nobody); fouls: the fouling team
        int robot = 0;            // goals: the last toucher's robot number, 1..3 (0: nobody)
        bool ownGoal = false;
    };

    // Reads the record from its bytes; false with the reader's one line.
    bool open(std::string_view bytes, const std::string& name, std::string& error);

    // Plays on checking for at most `ticks` running ticks.
    Check check(int64_t ticks);
    Check checkState() const { return checkState_; }
    // The reader's and runner's line for a divergence.
    const std::string& failure() const { return failure_; }
    int64_t checkedTick() const { return checkedTick_; }

    const Record& record() const { return record_; }
    int64_t lastTick() const { return lastTick_; }
    const std::vector<Event>& events() const { return events_; }
    // The match's statistics once the check has reached the end, else null.
    const MatchStats* stats() const { return haveStats_ ? &stats_ : nullptr; }
    // What the modules drew, as the record keeps it (turned back onto the
    // field where a module played the side it was not written for).
    const DebugDrawings& drawings() const { return drawings_; }
    // The ball's place every kPathEvery ticks of the checked part: x, y, x, y ...
    const std::vector<int16_t>& ballPath() const { return ballPath_; }
    // Every body's x, y, heading, vx, vy every kPathEvery ticks of the
    // checked part, bodies -3..3 in turn (kPathWords a sample): the robots'
    // trails, and the plots of speeds, distances and headings.
    static constexpr std::size_t kPathWords = 7 * 5;
    const std::vector<int16_t>& bodyPath() const { return bodyPath_; }

    // Puts the shown world at running tick `tick` (clamped to what was checked).
    void seek(int64_t tick);
    // The world on show: at tick 0 the kick-off's places, as a match opens.
    const World& shown() const;
    const World& world() const { return world_; }
    // The world at the checked frontier (at the end once the check finished).
    const World& checkedWorld() const { return checking_; }
    // The answer triples robot n of each team last gave (from the record).
    std::array<Decision, 6> lastAnswers() const;
    // The running tick of the last decision cycle played on show (0: none yet).
    int64_t lastCycleTick() const;

private:
    struct Saved {
        World world;
        std::size_t position = 0;
    };
    // Notes who touched the ball last, lists goals and fouls and keeps the
    // kick-off's places while checking.
    struct Watcher : Readouts {
        WebReplay* replay = nullptr;
        int lastTouch = 0;  // body index, 0: nobody since the last restart
        void ballTouched(int robot) override { lastTouch = robot; }
        void goalScored(Goal which) override;
        void foulCommitted(int team) override;
        void redrawMovedBodies(const World& world) override;
    };

    Record record_;
    std::string name_;
    World checking_ = makeInitialWorld();  // the world at the checked frontier
    World world_ = makeInitialWorld();     // the world on show
    World kickOffWorld_;
    bool hasKickOffWorld_ = false;
    Watcher watcher_;
    MatchStatsCollector collector_;
    MatchStats stats_;
    bool haveStats_ = false;
    Readouts quiet_;
    std::unique_ptr<RecordPlayer> checker_;
    std::unique_ptr<RecordPlayer> player_;
    std::vector<Saved> saved_;
    std::vector<Event> events_;
    DebugDrawings drawings_;
    std::vector<int16_t> ballPath_;
    std::vector<int16_t> bodyPath_;
    void keepPlaces(const World& world);
    Check checkState_ = Check::Going;
    std::string failure_;
    int64_t checkedTick_ = 0;
    int64_t lastTick_ = 0;
};

}  // namespace tarvo

/*
 * Plays a decoded record through two separate players. The checker moves checking_ forward only,
 * comparing it with the record and leaving behind events, statistics, sampled places and saved
 * worlds. The other player moves world_, the one on show, to the tick asked for by starting from
 * one of those saved worlds. So open() must succeed first, and seek() reaches no further than
 * check() has got.
 */
#include "web/wasm/web_replay.h"

#include <algorithm>

#include "record/record_drawings.h"

namespace tarvo {

// The sign of lastTouch gives the team and its size the robot: with -2 and a ball in the left
// goal, team 2's robot 2 is credited with an own goal. With 0, team and robot keep their defaults.
void WebReplay::Watcher::goalScored(Goal which) {
    Event e;
    e.tick = replay->checking_.ticks;
    e.goal = true;
    e.which = which;
    if (lastTouch != 0) {
        e.team = lastTouch > 0 ? 1 : 2;
        e.robot = lastTouch > 0 ? lastTouch : -lastTouch;
        // Team 1 scores into the left goal, team 2 into the right one.
        e.ownGoal = (which == Goal::Left) != (e.team == 1);
    }
    replay->events_.push_back(e);
    lastTouch = 0;  // a restart follows
}

void WebReplay::Watcher::foulCommitted(int team) {
    Event e;
    e.tick = replay->checking_.ticks;
    e.team = team;
    replay->events_.push_back(e);
    lastTouch = 0;
}

void WebReplay::Watcher::redrawMovedBodies(const World& world) {
    // The last redraw before the first tick: both teams placed for the kick-off.
    if (world.ticks == 0) {
        // Each redraw at tick 0 overwrites the one before, so the last one stays.
        replay->kickOffWorld_ = world;
        replay->hasKickOffWorld_ = true;
    }
}

bool WebReplay::open(std::string_view bytes, const std::string& name, std::string& error) {
    if (!decodeRecord(bytes, name, record_, error)) return false;
    name_ = name;
    drawings_ = drawingsOf(record_);
    lastTick_ = record_.entries.empty() ? 0 : record_.entries.back().tick;
    watcher_.replay = this;
    checker_ = std::make_unique<RecordPlayer>(record_, checking_, collector_.readouts(watcher_));
    // Given quiet_ instead of watcher_, so that playing the same ticks again after a seek doesn't
    // append their events twice.
    player_ = std::make_unique<RecordPlayer>(record_, world_, quiet_);
    // The kick-off's places before anything is shown: a player of its own
    // presses what the record presses at tick 0 and plays the first tick.
    {
        World opening = makeInitialWorld();
        Watcher early;
        // Catches what the early watcher writes, keeping this replay's own events and worlds
        // untouched by the trial step.
        WebReplay scratch;
        early.replay = &scratch;
        scratch.checking_ = opening;
        RecordPlayer first(record_, opening, early);
        first.step();
        if (scratch.hasKickOffWorld_) {
            kickOffWorld_ = scratch.kickOffWorld_;
            hasKickOffWorld_ = true;
        }
    }
    // Slot 0 is the world before any step; seek() counts on slot k holding tick k * kSaveEvery.
    saved_.push_back({checking_, checker_->position()});
    keepPlaces(hasKickOffWorld_ ? kickOffWorld_ : checking_);
    return true;
}

// Must add exactly one ball pair per call, since check() works out the next sample's number from
// ballPath_.size() / 2.
void WebReplay::keepPlaces(const World& world) {
    ballPath_.push_back(world.bodies[kBall].x);
    ballPath_.push_back(world.bodies[kBall].y);
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = world.bodies[i];
        for (int16_t v : {b.x, b.y, b.heading, b.vx, b.vy}) bodyPath_.push_back(v);
    }
}

// Once finished or diverged, further calls return the same result without stepping.
WebReplay::Check WebReplay::check(int64_t ticks) {
    for (int64_t n = 0; n < ticks && checkState_ == Check::Going; ++n) {
        const RecordPlayer::Step step = checker_->step();
        checkedTick_ = checking_.ticks;
        if (step == RecordPlayer::Step::Finished) {
            checkState_ = Check::Finished;
            stats_ = collector_.finish();
            haveStats_ = true;
        } else if (step == RecordPlayer::Step::Diverged) {
            checkState_ = Check::Diverged;
            failure_ = name_ + ": the match diverges from its record at tick " +
                       std::to_string(checker_->divergedAt()) + " (" + checker_->divergence() + ")";
        } else {
            collector_.ticked(checking_);
            const int64_t t = checking_.ticks;
            // Accepts only the next free slot: with two worlds saved, that is tick 2 * kSaveEvery,
            // and a step that leaves the tick unchanged can't save it again.
            if (t % kSaveEvery == 0 && t / kSaveEvery == static_cast<int64_t>(saved_.size()))
                saved_.push_back({checking_, checker_->position()});
            if (t % kPathEvery == 0 && t / kPathEvery == static_cast<int64_t>(ballPath_.size() / 2))
                keepPlaces(checking_);
        }
    }
    return checkState_;
}

void WebReplay::seek(int64_t tick) {
    tick = std::clamp<int64_t>(tick, 0, checkedTick_);
    const auto index = std::min(static_cast<std::size_t>(tick / kSaveEvery), saved_.size() - 1);
    const Saved& from = saved_[index];
    // Forward within the same kept second: play on from where the world is.
    if (!(world_.ticks <= tick && world_.ticks >= from.world.ticks)) {
        // World and record position go back together, or the player would apply entries belonging
        // to another tick.
        world_ = from.world;
        player_->resume(from.position);
    }
    while (world_.ticks < tick) {
        const int64_t before = world_.ticks;
        player_->step();
        if (world_.ticks == before) break;  // the end, or a divergence the check has named
    }
}

const World& WebReplay::shown() const {
    return world_.ticks == 0 && hasKickOffWorld_ ? kickOffWorld_ : world_;
}

// Walks back from the player's position to each team's latest decision. Team 2 fills slots 3 to 5;
// a team that hasn't decided yet keeps default answers.
std::array<Decision, 6> WebReplay::lastAnswers() const {
    std::array<Decision, 6> answers{};
    bool found[2] = {false, false};
    for (std::size_t i = std::min(player_->position(), record_.entries.size()); i-- > 0;) {
        const RecordEntry& e = record_.entries[i];
        if (e.kind != EntryKind::Decide || found[e.team - 1]) continue;
        found[e.team - 1] = true;
        for (std::size_t n = 0; n < 3; ++n) answers[(e.team - 1) * 3 + n] = e.answers[n];
        if (found[0] && found[1]) break;
    }
    return answers;
}

int64_t WebReplay::lastCycleTick() const {
    for (std::size_t i = std::min(player_->position(), record_.entries.size()); i-- > 0;)
        if (record_.entries[i].kind == EntryKind::Decide) return record_.entries[i].tick;
    return 0;
}

}  // namespace tarvo

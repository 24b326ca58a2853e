/*
 * Opens a recorded match by playing it from start to end once, then moves a shared world to any
 * tick on request. The first pass collects snapshots, events, views and statistics, and finds the
 * last tick; later calls depend on these. A snapshot joins world, record position and panel
 * values, and a jump restores all three together before stepping the player forward. Since the
 * world belongs to the caller, its tick count is the current place in the match.
 */
#include "display/play/replay_session.h"

#include <algorithm>

#include "record/record_drawings.h"

namespace tarvo {

// The drawings are taken from the member, because the parameter has already been moved from.
ReplaySession::ReplaySession(Record record, std::string name, World& world)
    : record_(std::move(record)),
      drawings_(drawingsOf(record_)),
      name_(std::move(name)),
      world_(world),
      player_(record_, world_, relay_) {}

std::unique_ptr<ReplaySession> ReplaySession::open(const std::string& path, World& world,
                                                   std::string& error) {
    Record record;
    if (!readRecord(path, record, error)) return nullptr;
    return load(std::move(record), path, world, error);
}

std::unique_ptr<ReplaySession> ReplaySession::load(Record record, const std::string& name, World& world,
                                                   std::string& error) {
    std::unique_ptr<ReplaySession> session(new ReplaySession(std::move(record), name, world));
    // On failure the session is destroyed, but the caller's world stays where the play-through
    // stopped.
    if (!session->playThrough(error)) return nullptr;
    return session;
}

bool ReplaySession::playThrough(std::string& error) {
    world_ = recordStartWorld(record_.header);
    // While the record plays through, reports go to the private panel, so each snapshot holds the
    // values of its own tick.
    relay_.target = &panel_;
    relay_.quiet = true;
    relay_.throughPlay = this;
    statsIn_ = &statsCollector_.readouts(statsSink_);
    saved_.push_back({world_, player_.position(), panel_.values()});
    kickOff_ = saved_.front();
    RecordPlayer::Step step;
    steppedTo_ = world_.ticks;
    while ((step = player_.step()) == RecordPlayer::Step::Ticked) {
        steppedTo_ = world_.ticks;
        statsCollector_.ticked(world_);
        // An entry is added only when the view changes, so each one holds until the tick of the
        // next.
        if (views_.empty() || !(views_.back().second == world_.worldView))
            views_.emplace_back(world_.ticks, world_.worldView);
        // Keeps saved_[k] at tick k * 2000: at tick 2000 the size is 1 and a snapshot is added;
        // another step ending at that tick finds size 2 and adds none.
        if (world_.ticks % kSaveEvery == 0 &&
            world_.ticks / kSaveEvery == static_cast<int64_t>(saved_.size()))
            saved_.push_back({world_, player_.position(), panel_.values()});
    }
    // Detached before any seek, or replayed ticks would be collected again as new goals and fouls.
    relay_.target = nullptr;
    relay_.quiet = false;
    relay_.throughPlay = nullptr;
    if (step == RecordPlayer::Step::Diverged) {
        error = name_ + ": the match diverges from its record at tick " +
                std::to_string(player_.divergedAt()) + " (" + player_.divergence() + ")";
        return false;
    }
    lastTick_ = world_.ticks;
    stats_ = statsCollector_.finish();
    // Back to the start, as a viewer opens it.
    world_ = saved_.front().world;
    player_.resume(saved_.front().position);
    return true;
}

void ReplaySession::redrawnWhilePlayingThrough(const World& world) {
    // Every redraw inside a tick comes after the tick's count went up; one
    // at the tick last stepped to comes between two ticks, from a kick-off,
    // which sets the match running right after it.
    if (world.ticks != steppedTo_) return;
    collector_.kickedOff();
    if (kickOffSeen_) return;
    kickOffSeen_ = true;
    kickOff_ = {world, player_.position(), panel_.values()};
    kickOff_.world.running = true;
}

void ReplaySession::seekToKickOff() {
    world_ = kickOff_.world;
    player_.resume(kickOff_.position);
    if (relay_.target) relay_.target->setValues(kickOff_.panel);
}

TeamDecision ReplaySession::lastDecision(int team) const {
    // The team's last two decisions up to the tick on screen: the last one,
    // and the triple the one before left it.
    const std::vector<RecordEntry>& entries = record_.entries;
    // The search needs entries in tick order; those at the current tick itself are included.
    auto end = std::upper_bound(entries.begin(), entries.end(), world_.ticks,
                                [](int64_t tick, const RecordEntry& e) { return tick < e.tick; });
    const RecordEntry* found[2] = {nullptr, nullptr};
    for (auto it = end; it != entries.begin() && found[1] == nullptr;) {
        --it;
        if (it->kind != EntryKind::Decide || it->team != team) continue;
        // Walking backwards fills the latest first: with decisions at 30, 60 and 90 and the world
        // at 75, found holds 60, then 30.
        found[found[0] ? 1 : 0] = &*it;
    }
    TeamDecision last;
    if (found[0] == nullptr) return last;
    last.tick = found[0]->tick;
    last.answers = found[0]->answers;
    if (found[1]) {
        last.previous = found[1]->answers[2];
        last.cycleBefore = true;
    }
    // The world keeps the view of its last decision cycle until the next one.
    last.view = world_.worldView;
    return last;
}

bool ReplaySession::stepForward() {
    if (world_.ticks >= lastTick_) return false;
    const int64_t before = world_.ticks;
    player_.step();
    // Success is judged by the tick count, not by the step's result.
    return world_.ticks > before;
}

void ReplaySession::seek(int64_t tick) {
    tick = std::clamp<int64_t>(tick, 0, lastTick_);
    // Forward within the same saved second: play on from here.
    const auto index = static_cast<std::size_t>(tick / kSaveEvery);
    const Saved& from = saved_[std::min(index, saved_.size() - 1)];
    // For tick 5500 the snapshot is at 4000: a world at 4300 just plays on, while one at 3900 or
    // 6000 is restored first.
    if (!(world_.ticks <= tick && world_.ticks >= from.world.ticks)) {
        world_ = from.world;
        player_.resume(from.position);
        if (relay_.target) relay_.target->setValues(from.panel);
    }
    // Only redraws are held back; panel values still reach the target.
    relay_.quiet = true;
    while (world_.ticks < tick && stepForward()) {}
    relay_.quiet = false;
}

std::vector<BodyTable<Body>> ReplaySession::bodiesOver(int64_t from, int64_t to, int64_t every) {
    to = std::clamp<int64_t>(to, 0, lastTick_);
    from = std::clamp<int64_t>(from, 0, to);
    every = std::max<int64_t>(every, 1);
    std::vector<BodyTable<Body>> places;
    // Samples fall on multiples of `every`: from 5 to 20 by 8 gives 8, 16 and then 20, which is
    // added after the loop.
    for (int64_t t = from - from % every; t < to; t += every) {
        if (t < from) continue;
        seek(t);
        places.push_back(world_.bodies);
    }
    seek(to);
    places.push_back(world_.bodies);
    return places;
}

}  // namespace tarvo

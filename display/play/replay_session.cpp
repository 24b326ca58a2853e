#include "display/play/replay_session.h"

#include <algorithm>

namespace tarvo {

ReplaySession::ReplaySession(Record record, std::string name, World& world)
    : record_(std::move(record)), name_(std::move(name)), world_(world), player_(record_, world_, relay_) {}

std::unique_ptr<ReplaySession> ReplaySession::open(const std::string& path, World& world, std::string& error) {
    Record record;
    if (!readRecord(path, record, error)) return nullptr;
    return load(std::move(record), path, world, error);
}

std::unique_ptr<ReplaySession> ReplaySession::load(Record record, const std::string& name, World& world,
                                                   std::string& error) {
    std::unique_ptr<ReplaySession> session(new ReplaySession(std::move(record), name, world));
    if (!session->playThrough(error)) return nullptr;
    return session;
}

bool ReplaySession::playThrough(std::string& error) {
    world_ = makeInitialWorld();
    relay_.target = &panel_;
    relay_.quiet = true;
    saved_.push_back({world_, player_.position(), panel_.values()});
    RecordPlayer::Step step;
    while ((step = player_.step()) == RecordPlayer::Step::Ticked) {
        if (world_.ticks % kSaveEvery == 0 && world_.ticks / kSaveEvery == static_cast<int64_t>(saved_.size()))
            saved_.push_back({world_, player_.position(), panel_.values()});
    }
    relay_.target = nullptr;
    relay_.quiet = false;
    if (step == RecordPlayer::Step::Diverged) {
        error = name_ + ": the match diverges from its record at tick " + std::to_string(player_.divergedAt()) +
                " (" + player_.divergence() + ")";
        return false;
    }
    lastTick_ = world_.ticks;
    for (const RecordEntry& e : record_.entries) {
        if (e.kind == EntryKind::Goal) events_.push_back({e.tick, true, e.goal, 0});
        if (e.kind == EntryKind::Foul) events_.push_back({e.tick, false, Goal::Left, e.team});
    }
    // Back to the start, as a viewer opens it.
    world_ = saved_.front().world;
    player_.resume(saved_.front().position);
    return true;
}

bool ReplaySession::stepForward() {
    if (world_.ticks >= lastTick_) return false;
    const int64_t before = world_.ticks;
    player_.step();
    return world_.ticks > before;
}

void ReplaySession::seek(int64_t tick) {
    tick = std::clamp<int64_t>(tick, 0, lastTick_);
    // Forward within the same saved second: play on from here.
    const auto index = static_cast<std::size_t>(tick / kSaveEvery);
    const Saved& from = saved_[std::min(index, saved_.size() - 1)];
    if (!(world_.ticks <= tick && world_.ticks >= from.world.ticks)) {
        world_ = from.world;
        player_.resume(from.position);
        if (relay_.target) relay_.target->setValues(from.panel);
    }
    relay_.quiet = true;
    while (world_.ticks < tick && stepForward()) {
    }
    relay_.quiet = false;
}

std::vector<int64_t> ReplaySession::landings() const {
    std::vector<int64_t> at;
    for (const Event& e : events_) at.push_back(std::max<int64_t>(0, e.tick - kLeadTicks));
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    return at;
}

int64_t ReplaySession::previousEventLanding(int64_t from) const {
    const std::vector<int64_t> at = landings();
    auto it = std::lower_bound(at.begin(), at.end(), from);
    return it == at.begin() ? -1 : *std::prev(it);
}

int64_t ReplaySession::nextEventLanding(int64_t from) const {
    const std::vector<int64_t> at = landings();
    auto it = std::upper_bound(at.begin(), at.end(), from);
    return it == at.end() ? -1 : *it;
}

}  // namespace tarvo

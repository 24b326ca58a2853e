#include "display/play/instant_replay.h"

#include <algorithm>
#include <iterator>

namespace tarvo {

namespace {
// The countdown's value just after the core moved the bodies on the screen
// (every tenth running tick).
constexpr int16_t kJustRedrawn = 10;
}  // namespace

namespace {
std::size_t side(int team) { return team == 2 ? 1 : 0; }
int64_t tickOf(const TeamDecision& d) { return d.tick; }
int64_t tickOf(const DebugFrame& f) { return f.tick; }

// The last of `kept` (in tick order) at or before `tick`, or null.
template <class T>
const T* lastAtOrBefore(const std::deque<T>& kept, int64_t tick) {
    auto it = std::upper_bound(kept.begin(), kept.end(), tick,
                               [](int64_t t, const T& item) { return t < tickOf(item); });
    return it == kept.begin() ? nullptr : &*std::prev(it);
}
}  // namespace

void MatchHistory::clear() {
    first_ = 0;
    count_ = 0;
    for (int team = 0; team < 2; ++team) {
        decisions_[team].clear();
        frames_[team].clear();
    }
}

template <class T>
void MatchHistory::prune(std::deque<T>& kept) const {
    while (kept.size() > 1 && tickOf(kept[1]) <= firstTick()) kept.pop_front();
}

void MatchHistory::keep(const World& world, const PanelValues& panel) {
    // A world not one tick on from the last (a start) begins the span again.
    if (count_ > 0 && world.ticks != lastTick() + 1) count_ = 0;
    if (kept_.empty()) kept_.resize(static_cast<std::size_t>(span_) + 1);
    if (count_ == kept_.size()) {
        first_ = (first_ + 1) % kept_.size();
        --count_;
    }
    Moment& into = kept_[(first_ + count_) % kept_.size()];
    into.world = world;
    into.panel = panel;
    ++count_;
    for (int team = 0; team < 2; ++team) {
        prune(decisions_[team]);
        prune(frames_[team]);
    }
}

void MatchHistory::decided(int team, const TeamDecision& decision) {
    std::deque<TeamDecision>& kept = decisions_[side(team)];
    if (kept.empty() || kept.back().tick != decision.tick) kept.push_back(decision);
}

void MatchHistory::drawn(const DebugFrame& frame) { frames_[side(frame.team)].push_back(frame); }

TeamDecision MatchHistory::decisionAt(int team, int64_t tick) const {
    const TeamDecision* found = lastAtOrBefore(decisions_[side(team)], tick);
    return found ? *found : TeamDecision{};
}

const DebugFrame* MatchHistory::drawingAt(int team, int64_t tick) const {
    return lastAtOrBefore(frames_[side(team)], tick);
}

const DebugFrame* MatchHistory::cycleDrawing(int team, int64_t tick) const {
    for (const DebugFrame& f : frames_[side(team)])
        if (f.tick == tick && !f.restart) return &f;
    return nullptr;
}

const MatchHistory::Moment& MatchHistory::at(int64_t tick) const {
    const int64_t index = std::clamp<int64_t>(tick - firstTick(), 0, static_cast<int64_t>(count_) - 1);
    return slot(static_cast<std::size_t>(index));
}

bool InstantReplaySource::tick() {
    if (world_.ticks >= history_.lastTick()) {
        playing_ = false;  // back where the live match waits
        return false;
    }
    show(world_.ticks + 1);
    // The bodies move on the screen as often as in the live match.
    if (world_.readoutCountdown == kJustRedrawn || world_.ticks == history_.lastTick())
        panel_.redrawMovedBodies(world_);
    return true;
}

void InstantReplaySource::show(int64_t tick) {
    const MatchHistory::Moment& moment = history_.at(tick);
    world_ = moment.world;
    panel_.setValues(moment.panel);
}

}  // namespace tarvo

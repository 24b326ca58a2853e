#include "display/play/instant_replay.h"

#include <algorithm>

namespace tarvo {

namespace {
// The countdown's value just after the core moved the bodies on the screen
// (every tenth running tick).
constexpr int16_t kJustRedrawn = 10;
}  // namespace

void MatchHistory::keep(const World& world, const PanelValues& panel) {
    // A world not one tick on from the last (a start) begins the span again.
    if (!kept_.empty() && world.ticks != lastTick() + 1) kept_.clear();
    kept_.push_back({world, panel});
    while (static_cast<int64_t>(kept_.size()) > span_ + 1) kept_.pop_front();
}

const MatchHistory::Moment& MatchHistory::at(int64_t tick) const {
    const int64_t index = std::clamp<int64_t>(tick - firstTick(), 0, static_cast<int64_t>(kept_.size()) - 1);
    return kept_[static_cast<std::size_t>(index)];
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

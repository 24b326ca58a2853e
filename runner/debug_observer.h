// The debug channel in a headless match: each team's calls go through a
// DebugTeam, and every frame they draw is counted (and kept, for whoever
// asks: a record, an overlay). A match whose modules draw nothing gives the
// same result, JSON included, as one played without this observer.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "loader/debug_drawings.h"
#include "loader/debug_team.h"
#include "runner/match_play.h"
#include "runner/match_result.h"

namespace tarvo {

class DebugObserver final : public MatchObserver, public DebugListener {
public:
    // `inner` (may be null) sees the match too, inside this observer's
    // teams; `keep`: keep every frame for drawings(), not only count them.
    // `also` (may be null) hears of every frame too: a recording.
    explicit DebugObserver(MatchObserver* inner = nullptr, bool keep = false, DebugListener* also = nullptr)
        : inner_(inner), keep_(keep), also_(also) {}

    // Before the match: team `team`'s module plays mirrored (SidedTeam::mirrored()).
    void setMirrored(int team, bool mirrored) { mirrored_[team == 2 ? 1 : 0] = mirrored; }

    void begin(const World& world, Teams& teams, Readouts*& out) override;
    void starting(const World& world, bool kickOff) override {
        if (inner_) inner_->starting(world, kickOff);
    }
    void ticked(const World& world) override {
        if (inner_) inner_->ticked(world);
    }
    void finished(const World& world) override {
        if (inner_) inner_->finished(world);
    }
    void drawn(DebugFrame frame) override;
    // Frames are wanted whole only by someone who keeps them.
    bool wantsFrames() const override { return keep_ || also_ != nullptr; }
    void counted(int team, const DebugCounts& frame) override;

    // What the teams drew, counted; all zero when nothing was.
    const std::array<DebugCounts, 2>& counts() const { return counts_; }
    // Puts the counts into a result when anything was drawn.
    void report(MatchResult& result) const;
    const DebugDrawings& drawings() const { return drawings_; }

private:
    MatchObserver* inner_;
    bool keep_;
    DebugListener* also_;
    std::array<bool, 2> mirrored_{false, false};
    std::optional<DebugTeam> one_, two_;
    std::array<DebugCounts, 2> counts_{};
    DebugDrawings drawings_;
};

}  // namespace tarvo

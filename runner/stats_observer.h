// Gathers a match's statistics while it plays, around any other observer
// (a recording, say), which still sees everything it would alone.
#pragma once

#include "runner/match_play.h"
#include "runner/match_stats.h"

namespace tarvo {

class StatsObserver final : public MatchObserver {
public:
    // `inner` (may be null) must outlive this observer.
    explicit StatsObserver(MatchObserver* inner = nullptr) : inner_(inner) {}

    void begin(const World& world, Teams& teams, Readouts*& out) override {
        if (inner_) inner_->begin(world, teams, out);
        out = &collector_.readouts(*out);
    }
    void starting(const World& world, bool kickOff) override {
        if (inner_) inner_->starting(world, kickOff);
    }
    void ticked(const World& world) override {
        collector_.ticked(world);
        if (inner_) inner_->ticked(world);
    }
    void finished(const World& world) override {
        stats_ = collector_.finish();
        if (inner_) inner_->finished(world);
    }

    // After the match: its statistics.
    const MatchStats& stats() const { return stats_; }

private:
    MatchObserver* inner_;
    MatchStatsCollector collector_;
    MatchStats stats_;
};

}  // namespace tarvo

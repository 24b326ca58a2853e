// A recorded match as a source of ticks: it plays, pauses and goes anywhere
// in its record. Its kick-off plays the record from its very start.
#pragma once

#include "display/play/match_source.h"
#include "display/play/replay_session.h"

namespace tarvo {

class ReplaySource : public MatchSource {
public:
    explicit ReplaySource(ReplaySession& session) : session_(session) {}

    ReplaySession& session() const { return session_; }

    bool playing() const override { return playing_; }
    void setPlaying(bool on) override { playing_ = on; }
    bool tick() override;
    void kickOff() override;
    bool canSeek() const override { return true; }
    int64_t lastTick() const override { return session_.lastTick(); }
    void seek(int64_t tick) override { session_.seek(tick); }
    void seekToStart() override { session_.seekToKickOff(); }
    const std::vector<MatchEvent>& events() const override { return session_.events(); }
    TeamDecision lastDecision(int team) const override { return session_.lastDecision(team); }
    const DebugFrame* drawingAt(int team) const override;
    const DebugFrame* cycleDrawing(int team, int64_t tick) const override;

private:
    ReplaySession& session_;
    bool playing_ = false;
};

}  // namespace tarvo

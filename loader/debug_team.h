// A team whose module may draw through the debug channel: around every
// placement and decision it opens a frame for that team and cycle, points
// the host's debug functions at it, and hands the frame on once the call is
// done (only when something was drawn, or left out). The answers pass
// through untouched: drawing never changes the match.
#pragma once

#include "loader/debug_frame.h"
#include "loader/host_debug.h"
#include "simulation/teams.h"

namespace tarvo {

// Hears of every frame a team drew.
class DebugListener {
public:
    virtual ~DebugListener() = default;
    virtual void drawn(DebugFrame frame) = 0;
    // Whether it takes each frame whole. One that does not is told only what
    // each frame held (counted()), and a module in a host of its own then
    // sends no more than that.
    virtual bool wantsFrames() const { return true; }
    virtual void counted(int /*team*/, const DebugCounts& /*frame*/) {}
};

class DebugTeam final : public ForwardingTeam {
public:
    // `inner` plays team `team` (1 or 2); both must outlive this team.
    // `mirrored`: the module plays the side it was not written for and sees
    // the field turned half round (loader/sided_team.h), so its drawings
    // are turned back.
    DebugTeam(Team* inner, int team, DebugListener& listener, bool mirrored = false)
        : ForwardingTeam(inner), team_(team), listener_(listener), mirrored_(mirrored) {
        collector_.setCountsOnly(!listener.wantsFrames());
    }

    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        open(world, true);
        inner_->place(world, kind, robots);
        close();
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        open(world, false);
        inner_->decide(world, previous, answers);
        close();
    }
    // A team in another process posts its question here, ahead of decide():
    // the collector is in view (not begun, so nothing is drawn into it) for
    // it to ask its host for as much of the frame as the listener wants.
    void decisionDue(const World& world, const Decision& previous) override {
        setHostDebugCollector(&collector_);
        inner_->decisionDue(world, previous);
        setHostDebugCollector(nullptr);
    }

private:
    void open(const World& world, bool restart) {
        collector_.begin(team_, world.ticks, restart, mirrored_);
        setHostDebugCollector(&collector_);
    }
    void close() {
        setHostDebugCollector(nullptr);
        if (!collector_.end()) return;
        if (collector_.countsOnly())
            listener_.counted(team_, collector_.counts());
        else
            listener_.drawn(collector_.take());
    }

    int team_;
    DebugListener& listener_;
    bool mirrored_;
    DebugCollector collector_;
};

}  // namespace tarvo

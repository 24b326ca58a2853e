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
};

class DebugTeam final : public ForwardingTeam {
public:
    // `inner` plays team `team` (1 or 2); both must outlive this team.
    // `mirrored`: the module plays the side it was not written for and sees
    // the field turned half round (loader/sided_team.h), so its drawings
    // are turned back.
    DebugTeam(Team* inner, int team, DebugListener& listener, bool mirrored = false)
        : ForwardingTeam(inner), team_(team), listener_(listener), mirrored_(mirrored) {}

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

private:
    void open(const World& world, bool restart) {
        collector_.begin(team_, world.ticks, restart, mirrored_);
        setHostDebugCollector(&collector_);
    }
    void close() {
        setHostDebugCollector(nullptr);
        if (collector_.end()) listener_.drawn(collector_.take());
    }

    int team_;
    DebugListener& listener_;
    bool mirrored_;
    DebugCollector collector_;
};

}  // namespace tarvo

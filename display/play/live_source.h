// A live match: two teams play it on the program's world, the core reports
// to the window's readouts, and a recording, if any, notes every press and
// tick. What the modules draw through the debug channel is kept, each
// team's latest cycle. A team that can no longer play (its module crashed or stopped
// answering) stops the match until the next kick-off.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "display/play/match_events.h"
#include "display/play/match_source.h"
#include "display/play/decision_log.h"
#include "loader/debug_team.h"
#include "record/scenario.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class RecordWriter;

class LiveSource : public MatchSource, private DebugListener {
public:
    // The teams and the readouts outlive the source.
    LiveSource(World& world, const Teams& teams, Readouts& out);

    // Records the match from now on: the teams and the readouts go through
    // the writer, and every press (and every step, as a continue and a pause
    // around its ticks) is noted.
    void recordInto(RecordWriter& writer);
    // Called at every kick-off before the teams place their robots.
    void setBeforeKickOff(std::function<void()> hook) { beforeKickOff_ = std::move(hook); }
    // A team whose module plays the side it was not written for draws in
    // the field turned half round; its drawings are turned back. Before the
    // kick-off.
    void setMirroredDrawings(bool team1, bool team2);
    // "Iniciar Simulação" starts this scenario (again) instead of a kick-off.
    void setScenario(std::optional<Scenario> scenario) { scenario_ = std::move(scenario); }
    const std::optional<Scenario>& scenario() const { return scenario_; }
    // Whether a recording notes the match (a body moved by hand could not be re-played).
    bool recording() const { return recorder_ != nullptr; }

    bool playing() const override { return world_.running; }
    void setPlaying(bool on) override;
    bool tick() override;
    void kickOff() override;
    void beginStep() override;
    void endStep() override;
    void endRequested() override;
    const std::vector<MatchEvent>& events() const override { return events_.events(); }
    std::string takeFailure() override;

    TeamDecision lastDecision(int team) const override { return decisions_.last(team); }
    const DebugFrame* drawingAt(int team) const override;
    const DebugFrame* cycleDrawing(int team, int64_t tick) const override;

private:
    // The teams the core calls, around the given ones (or the recorder's).
    Teams around(const Teams& inner);
    void drawn(DebugFrame frame) override;
    // A team that can no longer play stops the match, once, with a message.
    bool checkTeams();

    World& world_;
    Teams played_;     // the teams themselves
    Teams drawnFrom_;  // what the drawing teams wrap: played_, or the recorder around it
    Teams teams_;      // what the core calls: the decision log around the recorder around the teams
    EventCollector events_;
    Readouts* out_;  // what the core reports to: a recorder in front of events_, or events_
    DecisionLog decisions_;
    std::optional<DebugTeam> drawing1_, drawing2_;    // what the modules draw, frame by frame
    std::array<bool, 2> mirrored_{false, false};      // teams 1, 2 draw in the turned field
    std::array<std::optional<DebugFrame>, 2> drawn_;  // each team's latest frame
    std::array<std::optional<DebugFrame>, 2> cycle_;  // each team's latest decision cycle's frame
    RecordWriter* recorder_ = nullptr;
    std::function<void()> beforeKickOff_;
    bool stopped_ = false;  // a team failed; the match waits for a kick-off
    std::string failure_;   // not yet shown
    std::optional<Scenario> scenario_;
};

}  // namespace tarvo

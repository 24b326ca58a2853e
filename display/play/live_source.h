// A live match: two teams play it on the program's world by the runner's
// match recipe (the sides, the clock, the record, the debug channel and the
// forfeit rule as tarvo-match has them), a few ticks a frame. The core
// reports to the window's readouts, and a record, if any, notes every press
// and tick. What the modules draw through the debug channel is kept, each
// team's latest cycle. A team that can no longer play (its module crashed or
// stopped answering) stops the match until the next kick-off.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/play/decision_log.h"
#include "display/play/instant_replay.h"
#include "display/play/panel_values.h"
#include "display/play/match_events.h"
#include "display/play/match_source.h"
#include "loader/debug_team.h"
#include "record/scenario.h"
#include "runner/match_play.h"
#include "runner/match_recipe.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

class RecordWriter;

class LiveSource : public MatchSource, private DebugListener, private MatchObserver {
public:
    // Plays a match of its own: the teams as they are (their sides already
    // theirs), on the wall clock. The teams and the readouts outlive the source.
    LiveSource(World& world, const Teams& teams, Readouts& out);
    ~LiveSource() override;

    // Plays `match` from now on (the program's, built from its options,
    // its record already open); it outlives the source. Before the kick-off.
    void playOn(RecipeMatch& match);
    // Records the match from now on: every press (and every step, as a
    // continue and a pause around its ticks) and every tick is noted.
    void recordInto(RecordWriter& writer);
    // Called at every kick-off before the teams place their robots.
    void setBeforeKickOff(std::function<void()> hook) { beforeKickOff_ = std::move(hook); }
    // A team whose module plays the side it was not written for draws in
    // the field turned half round; its drawings are turned back. For teams
    // given sided already; before the kick-off.
    void setMirroredDrawings(bool team1, bool team2);
    // "Iniciar Simulação" starts this scenario (again) instead of a kick-off.
    void setScenario(std::optional<Scenario> scenario) { match_->setScenario(std::move(scenario)); }
    const std::optional<Scenario>& scenario() const { return match_->recipe().scenario; }
    // Whether a recording notes the match (a body moved by hand could not be re-played).
    bool recording() const { return recorder() != nullptr; }
    // The match played: the program's ends it (its record finished) when the program does.
    RecipeMatch& match() { return *match_; }
    // The worlds of the last 30 s of match time since the last start, for an instant replay.
    const MatchHistory& history() const { return history_; }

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
    class BothReadouts;
    RecordWriter* recorder() const { return match_->recordWriter(); }
    // The match built anew around the teams, with this source watching it.
    void rebuild();
    // Outermost around the match: the decision log around its teams, and
    // the window's readouts (through the event collector) beside its own.
    void begin(const World& world, Teams& teams, Readouts*& out) override;
    void drawn(DebugFrame frame) override;
    // A team that can no longer play stops the match, once, with a message.
    bool checkTeams();

    World& world_;
    std::unique_ptr<RecipeMatch> own_;  // the match of its own, until playOn
    RecipeMatch* match_;
    EventCollector events_;
    std::unique_ptr<BothReadouts> both_;  // the match's readouts and events_
    DecisionLog decisions_;
    PanelTracker panel_;                              // the panel's values as the match reported them
    MatchHistory history_;                            // kept after every start and tick
    std::array<std::optional<DebugFrame>, 2> drawn_;  // each team's latest frame
    std::array<std::optional<DebugFrame>, 2> cycle_;  // each team's latest decision cycle's frame
    std::function<void()> beforeKickOff_;
    bool stopped_ = false;  // a team failed; the match waits for a kick-off
    std::string failure_;   // not yet shown
};

}  // namespace tarvo

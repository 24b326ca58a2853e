#include "display/play/live_source.h"

#include <utility>

#include "record/record_writer.h"
#include "runner/match_play.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo {

LiveSource::LiveSource(World& world, const Teams& teams, Readouts& out)
    : world_(world), played_(teams), events_(world, &out), out_(&events_) {
    teams_ = around(played_);
}

void LiveSource::recordInto(RecordWriter& writer) {
    recorder_ = &writer;
    teams_ = around(writer.teams(played_));
    out_ = &writer.readouts(events_, world_);
}

void LiveSource::setMirroredDrawings(bool team1, bool team2) {
    mirrored_ = {team1, team2};
    teams_ = around(drawnFrom_);
}

Teams LiveSource::around(const Teams& inner) {
    drawnFrom_ = inner;
    DebugListener& listener = *this;
    Teams drawing;
    if (inner.team1) drawing.team1 = &drawing1_.emplace(inner.team1, 1, listener, mirrored_[0]);
    if (inner.team2) drawing.team2 = &drawing2_.emplace(inner.team2, 2, listener, mirrored_[1]);
    return decisions_.wrap(drawing);
}

void LiveSource::drawn(DebugFrame frame) {
    if (recorder_) recorder_->drawn(frame);  // kept beside the match, for its replay
    const std::size_t side = frame.team == 2 ? 1 : 0;
    if (!frame.restart) cycle_[side] = frame;
    drawn_[side] = std::move(frame);
}

const DebugFrame* LiveSource::cycleDrawing(int team, int64_t tick) const {
    const std::optional<DebugFrame>& cycle = cycle_[team == 2 ? 1 : 0];
    return cycle && cycle->tick == tick ? &*cycle : nullptr;
}

const DebugFrame* LiveSource::drawingAt(int team) const {
    const std::optional<DebugFrame>& latest = drawn_[team == 2 ? 1 : 0];
    return latest ? &*latest : nullptr;
}

void LiveSource::setPlaying(bool on) {
    if (on == world_.running) return;
    if (recorder_) recorder_->pressed(Control::PauseToggle, world_);
    world_.running = on;
}

bool LiveSource::checkTeams() {
    if (stopped_) return true;
    // The runner's rule: of two teams failing in one tick, the one that failed first.
    const std::optional<Forfeit> forfeit = forfeitOf(played_, world_.ticks);
    if (!forfeit) return false;
    stopped_ = true;
    failure_ =
        forfeit->reason +
        ".\n\nThe match is stopped. \"Iniciar Simulação\" starts a new match with a fresh module host.";
    return true;
}

bool LiveSource::tick() {
    // A stopped match stays stopped until the next kick-off.
    if (stopped_) {
        setPlaying(false);
        return false;
    }
    if (!tarvo::tick(world_, teams_, *out_)) return false;
    if (recorder_) recorder_->ticked(world_);
    return !checkTeams();
}

void LiveSource::kickOff() {
    if (beforeKickOff_) beforeKickOff_();
    stopped_ = false;
    events_.kickedOff();
    if (scenario_) {
        if (recorder_) recorder_->pressed(Control::ScenarioStart, world_);
        restartScenario(world_, teams_, *out_, *scenario_);
    } else {
        if (recorder_) recorder_->pressed(Control::KickOff, world_);
        tarvo::kickOff(world_, teams_, *out_);
    }
    checkTeams();
}

// The core only ticks a running match: a step runs for exactly its ticks,
// which a recording notes as a continue and a pause.
void LiveSource::beginStep() {
    if (recorder_) recorder_->pressed(Control::PauseToggle, world_);
    world_.running = true;
}

void LiveSource::endStep() {
    if (!world_.running) return;  // a team stopped it
    if (recorder_) recorder_->pressed(Control::PauseToggle, world_);
    world_.running = false;
}

void LiveSource::endRequested() {
    if (recorder_) recorder_->pressed(Control::End, world_);
}

std::string LiveSource::takeFailure() { return std::exchange(failure_, {}); }

}  // namespace tarvo

#include "display/play/live_source.h"

#include <utility>

#include "record/record_writer.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo {

LiveSource::LiveSource(World& world, const Teams& teams, Readouts& out)
    : world_(world), played_(teams), events_(world, &out), out_(&events_) {
    teams_ = decisions_.wrap(played_);
}

void LiveSource::recordInto(RecordWriter& writer) {
    recorder_ = &writer;
    teams_ = decisions_.wrap(writer.teams(played_));
    out_ = &writer.readouts(events_, world_);
}

void LiveSource::setPlaying(bool on) {
    if (on == world_.running) return;
    if (recorder_) recorder_->pressed(Control::PauseToggle, world_);
    world_.running = on;
}

bool LiveSource::checkTeams() {
    if (stopped_) return true;
    for (const Team* team : {played_.team1, played_.team2}) {
        if (team == nullptr || !team->failed()) continue;
        stopped_ = true;
        failure_ = team->failure() +
                   ".\n\nThe match is stopped. \"Iniciar Simulação\" starts a new match with a fresh module host.";
        return true;
    }
    return false;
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
    if (recorder_) recorder_->pressed(Control::KickOff, world_);
    events_.kickedOff();
    tarvo::kickOff(world_, teams_, *out_);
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

#include "display/play/live_source.h"

#include <utility>

#include "record/record_writer.h"
#include "runner/team_setup.h"

namespace tarvo {

// Every report to two readouts: the match's own (its record, its referee
// log) and the window's, through the event collector; the panel's values
// noted too, for the instant replay.
class LiveSource::BothReadouts final : public Readouts {
public:
    BothReadouts(Readouts& first, Readouts& second, PanelTracker& panel)
        : a_(first), b_(second), panel_(panel) {}
    void showScore(int16_t left, int16_t right) override {
        a_.showScore(left, right);
        b_.showScore(left, right);
        panel_.showScore(left, right);
    }
    void showBallDirection(int16_t degrees) override {
        a_.showBallDirection(degrees);
        b_.showBallDirection(degrees);
        panel_.showBallDirection(degrees);
    }
    void showBallSpeed(int32_t speed) override {
        a_.showBallSpeed(speed);
        b_.showBallSpeed(speed);
        panel_.showBallSpeed(speed);
    }
    void showClock(int32_t tenths) override {
        a_.showClock(tenths);
        b_.showClock(tenths);
        panel_.showClock(tenths);
    }
    void redrawMovedBodies(const World& world) override {
        a_.redrawMovedBodies(world);
        b_.redrawMovedBodies(world);
    }
    void goalScored(Goal which) override {
        a_.goalScored(which);
        b_.goalScored(which);
    }
    void foulCommitted(int team) override {
        a_.foulCommitted(team);
        b_.foulCommitted(team);
    }
    void ballTouched(int robot) override {
        a_.ballTouched(robot);
        b_.ballTouched(robot);
    }

private:
    Readouts& a_;
    Readouts& b_;
    PanelTracker& panel_;
};

namespace {

// The desktop's own match: no set length, started by "Iniciar Simulação".
MatchRecipe liveRecipe() {
    MatchRecipe recipe;
    recipe.ticks = kNoSetLength;
    recipe.kickOff = true;
    return recipe;
}

}  // namespace

LiveSource::LiveSource(World& world, const Teams& teams, Readouts& out)
    : world_(world),
      own_(std::make_unique<RecipeMatch>(liveRecipe(), teams, 1)),
      match_(own_.get()),
      events_(world, &out) {
    rebuild();
}

LiveSource::~LiveSource() = default;

void LiveSource::rebuild() {
    DebugListener& drawings = *this;
    MatchObserver& watch = *this;
    match_->begin(world_, &watch, &drawings);
}

void LiveSource::playOn(RecipeMatch& match) {
    match_ = &match;
    own_.reset();
    rebuild();
}

void LiveSource::recordInto(RecordWriter& writer) {
    match_->recordInto(writer);
    rebuild();
}

void LiveSource::setMirroredDrawings(bool team1, bool team2) {
    match_->setMirroredDrawings(team1, team2);
    rebuild();
}

void LiveSource::begin(const World&, Teams& teams, Readouts*& out) {
    teams = decisions_.wrap(teams);
    both_ = std::make_unique<BothReadouts>(*out, events_, panel_);
    out = both_.get();
}

void LiveSource::drawn(DebugFrame frame) {
    history_.drawn(frame);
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
    if (recorder()) recorder()->pressed(Control::PauseToggle, world_);
    world_.running = on;
}

bool LiveSource::checkTeams() {
    if (stopped_) return true;
    // The runner's rule: of two teams failing in one tick, the one that failed first.
    const std::optional<Forfeit>& forfeit = match_->forfeit();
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
    if (!match_->tick()) return false;
    for (int team : {1, 2})
        if (decisions_.last(team).tick >= 0) history_.decided(team, decisions_.last(team));
    history_.keep(world_, panel_.values());
    return !checkTeams();
}

void LiveSource::kickOff() {
    if (beforeKickOff_) beforeKickOff_();
    stopped_ = false;
    events_.kickedOff();
    // The record notes the press ("Iniciar Simulação", on a scenario or not) before the start.
    history_.clear();  // a new match: looked back on from here (its placements' drawings too)
    match_->start();
    history_.keep(world_, panel_.values());
    checkTeams();
}

// The core only ticks a running match: a step runs for exactly its ticks,
// which a recording notes as a continue and a pause.
void LiveSource::beginStep() {
    if (recorder()) recorder()->pressed(Control::PauseToggle, world_);
    world_.running = true;
}

void LiveSource::endStep() {
    if (!world_.running) return;  // a team stopped it
    if (recorder()) recorder()->pressed(Control::PauseToggle, world_);
    world_.running = false;
}

void LiveSource::endRequested() {
    if (recorder()) recorder()->pressed(Control::End, world_);
}

std::string LiveSource::takeFailure() { return std::exchange(failure_, {}); }

}  // namespace tarvo

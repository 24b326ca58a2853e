#include "match_core.h"

#include "loader/sided_team.h"
#include "python_team.h"
#include "loader/clocked_team.h"
#include "runner/match_play.h"
#include "simulation/referee.h"
#include "simulation/tick.h"

namespace tarvo::python {

MatchCore::MatchCore(OwnedTeam team1, OwnedTeam team2, bool kickOff, MatchClockSetting clock, int64_t match,
                     std::optional<RecordHeader> record, std::optional<tarvo::Scenario> scenario)
    : team1_(std::move(team1)), team2_(std::move(team2)), clock_(clock), match_(match) {
    served1_ = servedClock(team1_.team.get(), clock_, match_);
    served2_ = servedClock(team2_.team.get(), clock_, match_);
    playing_ = {served1_.get(), served2_.get()};
    out_ = &state_.events;
    // As the runner plays a match: a fresh world, then the kick-off as tick 0
    // (or, without one, the world simply starts running). A record notes the
    // teams' answers outside their clocks, and the press that starts play.
    state_.world = scenario ? scenarioWorld(*scenario) : makeInitialWorld();
    state_.events.setTick(0);
    if (record && scenario) {
        record->scenario = scenario;
        record->scenario->seed.reset();  // the header's seed is the match's
        record->kickOff = true;
    }
    if (record) {
        memory_ = std::make_unique<MemoryRecordSink>(*record);
        writer_ = std::make_unique<RecordWriter>(*memory_);
        playing_ = writer_->teams(playing_);
        out_ = &writer_->readouts(state_.events, state_.world);
        writer_->pressed(scenario  ? Control::ScenarioStart
                         : kickOff ? Control::KickOff
                                   : Control::PauseToggle,
                         state_.world);
    }
    // Outermost, as the runner's debug observer: what each module draws, counted.
    const auto mirrored = [](const OwnedTeam& t) {
        const auto* sided = dynamic_cast<const SidedTeam*>(t.team.get());
        return sided != nullptr && sided->mirrored();
    };
    if (playing_.team1) playing_.team1 = &debug1_.emplace(playing_.team1, 1, *this, mirrored(team1_));
    if (playing_.team2) playing_.team2 = &debug2_.emplace(playing_.team2, 2, *this, mirrored(team2_));
    try {
        if (scenario) {
            restartScenario(state_.world, teams(), *out_, *scenario);
        } else if (kickOff) {
            tarvo::kickOff(state_.world, teams(), *out_);
        } else {
            state_.world.running = true;
        }
    } catch (const TeamFailure& f) {
        failure_ = f.what();
        throw;
    } catch (...) {
        failure_ = "the run was interrupted inside a team's call";
        throw;
    }
    checkForfeit();
}

void MatchCore::checkForfeit() {
    // The runner's rule: of two teams failing in one tick, the one that failed first.
    if (!state_.forfeit) state_.forfeit = tarvo::forfeitOf(teams(), state_.world.ticks);
}

void MatchCore::step(int64_t ticks) {
    const Teams t = teams();
    World& world = state_.world;
    try {
        for (int64_t i = 0; i < ticks && !state_.forfeit; ++i) {
            // Events carry the number of the tick about to be played: from world.ticks 0 the first
            // step stamps 1, as 0 is the kick-off's.
            state_.events.setTick(world.ticks + 1);
            tick(world, t, *out_);
            // Comes before the forfeit check, so the tick in which a team failed is recorded too.
            if (writer_) writer_->ticked(world);
            checkForfeit();
        }
    } catch (const TeamFailure& f) {
        failure_ = f.what();
        throw;
    } catch (...) {
        // Stopped from inside a Python team (Ctrl-C, sys.exit()).
        failure_ = "the run was interrupted inside a team's call";
        throw;
    }
}

void MatchCore::drawn(DebugFrame frame) {
    countFrame(frame, state_.debug[frame.team == 2 ? 1 : 0]);
    if (writer_) writer_->drawn(frame);
}

void MatchCore::counted(int team, const DebugCounts& frame) {
    addCounts(frame, state_.debug[team == 2 ? 1 : 0]);
}

MatchResult MatchCore::result() const {
    // As the runner collects a result; the match keeps its own events.
    MatchResult r;
    RefereeLog events = state_.events;
    collectResult(state_.world, state_.world.ticks, events, Teams{team1_.team.get(), team2_.team.get()}, r);
    r.forfeit = state_.forfeit;
    if (state_.debug[0] != DebugCounts{} || state_.debug[1] != DebugCounts{}) r.debug = state_.debug;
    r.clock = clock_.mode;
    if (clock_.mode == ClockMode::Match) r.seed = clock_.seed;
    return r;
}

MatchState MatchCore::save() const {
    MatchState s = state_;
    if (writer_) s.record = std::make_shared<const Record>(memory_->record());
    return s;
}

void MatchCore::restore(const MatchState& state) {
    if (writer_ && !state.record)
        throw std::invalid_argument("this state was saved by a match that does not record");
    state_.world = state.world;
    state_.events = state.events;
    state_.forfeit = state.forfeit;
    state_.debug = state.debug;
    if (writer_) {
        memory_->restore(*state.record);
        writer_->rewound(*state.record);
    }
    failure_.clear();
}

std::string MatchCore::recordBytes() const {
    if (!writer_) throw std::logic_error("this match keeps no record (record=False)");
    // A copy: the closing entries stay out of memory_, so play can go on afterwards.
    Record ended = memory_->record();
    // A Python match has no set length: the record's is the ticks played.
    ended.header.ticks = state_.world.ticks;
    for (const RecordEntry& e : writer_->closing(state_.world)) ended.entries.push_back(e);
    return encodeRecord(ended);
}

}  // namespace tarvo::python

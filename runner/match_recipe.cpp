#include "runner/match_recipe.h"

#include <optional>
#include <utility>

#include "loader/host_clock.h"
#include "loader/sided_team.h"
#include "runner/debug_observer.h"
#include "runner/match_play.h"
#include "runner/match_records.h"
#include "runner/stats_observer.h"

namespace tarvo {

namespace {

// Two observers, the first hearing each hook first.
class BothObservers final : public MatchObserver {
public:
    BothObservers(MatchObserver& first, MatchObserver& second) : first_(first), second_(second) {}
    void begin(const World& world, Teams& teams, Readouts*& out) override {
        first_.begin(world, teams, out);
        second_.begin(world, teams, out);
    }
    void starting(const World& world, bool kickOff) override {
        first_.starting(world, kickOff);
        second_.starting(world, kickOff);
    }
    void ticked(const World& world) override {
        first_.ticked(world);
        second_.ticked(world);
    }
    void finished(const World& world) override {
        first_.finished(world);
        second_.finished(world);
    }

private:
    MatchObserver& first_;
    MatchObserver& second_;
};

// Every frame a module draws to two listeners: a record and a front end's
// own (what the desktop overlays on the field).
class BothListeners final : public DebugListener {
public:
    BothListeners(DebugListener* first, DebugListener& second) : first_(first), second_(second) {}
    void drawn(DebugFrame frame) override {
        if (first_) first_->drawn(frame);
        second_.drawn(std::move(frame));
    }

private:
    DebugListener* first_;
    DebugListener& second_;
};

}  // namespace

// What watches the match: its statistics around its record, and outermost
// what its modules draw (into the record too), then the watchers given.
class RecipeMatch::Observers {
public:
    Observers(bool withStats, MatchRecording* recording, DebugListener* drawings, DebugListener* drawings2,
              MatchObserver* watch1, MatchObserver* watch2)
        : stats(recording) {
        MatchObserver* inner = withStats ? static_cast<MatchObserver*>(&stats) : recording;
        DebugListener* also = recording;
        if (drawings) also = &tee.emplace(also, *drawings);
        if (drawings2) also = &tee2.emplace(also, *drawings2);
        debug.emplace(inner, false, also);
        outer = &*debug;
        if (watch1) outer = &both1.emplace(*outer, *watch1);
        if (watch2) outer = &both2.emplace(*outer, *watch2);
    }
    StatsObserver stats;
    std::optional<BothListeners> tee, tee2;
    std::optional<DebugObserver> debug;
    std::optional<BothObservers> both1, both2;
    MatchObserver* outer = nullptr;
};

RecipeMatch::RecipeMatch(MatchRecipe recipe, const Teams& teams, int64_t clockMatch)
    : recipe_(std::move(recipe)), clockMatch_(clockMatch), sided_(teams, recipe_.own1, recipe_.own2) {
    // Each module is told its side; one on the side it was not written for
    // sees the field turned about the centre spot. The record holds the
    // answers as the core took them, on the field as it is: it plays again
    // without modules and without the mirror.
    called_ = sided_.teams;
    if (recipe_.clock.mode == ClockMode::Match)
        called_ = clocked_.emplace(sided_.teams, matchStartTimeOfDay(recipe_.clock.seed, clockMatch_)).teams;
}

RecipeMatch::~RecipeMatch() = default;

bool RecipeMatch::openRecord(std::string& why) {
    if (recipe_.recordFile.empty()) return true;
    RecordHeader header = recipe_.recordHeader;
    if (recipe_.scenario) {
        // The record's re-play starts where the match did, whatever header it was given.
        header.scenario = recipe_.scenario;
        header.scenario->seed.reset();
    }
    record_ = std::make_unique<MatchRecording>();
    if (!record_->open(recipe_.recordFile, header, why)) {
        record_.reset();
        return false;
    }
    return true;
}

void RecipeMatch::recordInto(RecordWriter& writer) {
    if (!record_) record_ = std::make_unique<MatchRecording>();
    record_->into(writer, recipe_.scenario.has_value());
}

RecordWriter* RecipeMatch::recordWriter() const { return record_ ? record_->writer() : nullptr; }

void RecipeMatch::setScenario(std::optional<Scenario> scenario) {
    recipe_.scenario = std::move(scenario);
    if (record_ && record_->writer()) record_->into(*record_->writer(), recipe_.scenario.has_value());
}

void RecipeMatch::begin(World& world, MatchObserver* watch, DebugListener* drawings) {
    run_.reset();
    observers_ = std::make_unique<Observers>(recipe_.stats, record_.get(), drawings, recipe_.watchDrawings,
                                             recipe_.watch, watch);
    DebugObserver& debug = *observers_->debug;
    debug.setMirrored(1, mirrored_[0].value_or(sided_.one && sided_.one->mirrored()));
    debug.setMirrored(2, mirrored_[1].value_or(sided_.two && sided_.two->mirrored()));
    run_ = std::make_unique<MatchRun>(world, called_, observers_->outer);
}

void RecipeMatch::start() { run_->start(recipe_.kickOff, recipe_.scenario ? &*recipe_.scenario : nullptr); }

bool RecipeMatch::tick() { return run_->tick(); }

const std::optional<Forfeit>& RecipeMatch::forfeit() const { return run_->forfeit(); }

int64_t RecipeMatch::played() const { return run_->played(); }

bool RecipeMatch::finish(MatchResult& result, std::string& why) {
    result = run_->finish();
    if (recipe_.clock.mode == ClockMode::Match) {
        setHostWallClock();  // nothing after the match reads its clock
        result.seed = recipe_.clock.seed;
    }
    result.clock = recipe_.clock.mode;
    if (recipe_.stats) result.stats = observers_->stats.stats();
    observers_->debug->report(result);
    if (record_ && !record_->ok()) {
        why = record_->error();
        return false;
    }
    return true;
}

bool playRecipe(const MatchRecipe& recipe, const Teams& teams, int64_t clockMatch,
                const std::function<void(int64_t)>& progress, MatchResult& result, std::string& why) {
    RecipeMatch match(recipe, teams, clockMatch);
    if (!match.openRecord(why)) return false;
    World world = recipe.scenario ? scenarioWorld(*recipe.scenario) : makeInitialWorld();
    match.begin(world);
    match.start();
    playOut(match.run(), recipe.ticks, progress);
    return match.finish(result, why);
}

RecordHeader batchRecordHeader(const MatchRecipe& recipe, const std::string& program) {
    RecordHeader h;
    h.tarvoVersion = tarvoVersion();
    h.program = program;
    h.ticks = recipe.ticks;
    h.kickOff = recipe.scenario ? true : recipe.kickOff;  // from a scenario, its press says how it starts
    h.scenario = recipe.scenario;
    if (h.scenario) h.scenario->seed.reset();  // the header's own seed is the match's
    h.clock = recipe.clock.mode;
    h.seed = recipe.clock.mode == ClockMode::Match ? recipe.clock.seed : 0;
    return h;
}

}  // namespace tarvo

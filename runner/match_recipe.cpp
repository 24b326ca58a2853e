#include "runner/match_recipe.h"

#include <optional>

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

// Two listeners hearing every frame whole (either may be null).
class BothListeners final : public DebugListener {
public:
    BothListeners(DebugListener* first, DebugListener* second) : first_(first), second_(second) {}
    void drawn(DebugFrame frame) override {
        if (first_ != nullptr && second_ != nullptr) first_->drawn(frame);
        if (second_ != nullptr)
            second_->drawn(std::move(frame));
        else if (first_ != nullptr)
            first_->drawn(std::move(frame));
    }

private:
    DebugListener* first_;
    DebugListener* second_;
};

}  // namespace

bool playRecipe(const MatchRecipe& recipe, const Teams& teams, int64_t clockMatch,
                const std::function<void(int64_t)>& progress, MatchResult& result, std::string& why) {
    // Each module is told its side; one on the side it was not written for
    // sees the field turned about the centre spot. The record holds the
    // answers as the core took them, on the field as it is: it plays again
    // without modules and without the mirror.
    SidedTeams sided(teams, recipe.own1, recipe.own2);
    std::optional<MatchRecording> record;
    RecordHeader header = recipe.recordHeader;
    if (recipe.scenario) {
        // The record's re-play starts where the match did, whatever header it was given.
        header.scenario = recipe.scenario;
        header.scenario->seed.reset();
    }
    if (!recipe.recordFile.empty() && !record.emplace().open(recipe.recordFile, header, why)) return false;
    // Around the match: its statistics around its record, and outermost
    // what its modules draw (into the record too).
    MatchRecording* recording = record ? &*record : nullptr;
    StatsObserver stats(recording);
    MatchObserver* inner = recipe.stats ? static_cast<MatchObserver*>(&stats) : recording;
    BothListeners listeners(recording, recipe.watchDrawings);
    DebugListener* hearing =
        recipe.watchDrawings != nullptr ? static_cast<DebugListener*>(&listeners) : recording;
    DebugObserver debug(inner, false, hearing);
    debug.setMirrored(1, sided.one && sided.one->mirrored());
    debug.setMirrored(2, sided.two && sided.two->mirrored());
    std::optional<BothObservers> both;
    MatchObserver* observer = &debug;
    if (recipe.watch) observer = &both.emplace(debug, *recipe.watch);
    result = playMatch(sided.teams, recipe.ticks, recipe.kickOff, recipe.clock, clockMatch, progress,
                       observer, recipe.scenario ? &*recipe.scenario : nullptr);
    if (recipe.stats) result.stats = stats.stats();
    debug.report(result);
    if (record && !record->ok()) {
        why = record->error();
        return false;
    }
    return true;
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

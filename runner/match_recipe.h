// One match of a batch as every front end plays it: tarvo-match's batches,
// its --pairs and --sprt, the Python batches and pairs, the tournament's and
// the league's workers. A recipe says how long the match is, which clock its
// modules read, the sides they were written for and what watches it (a
// record, the statistics); the debug channel is always counted. Played from
// one place, the same seed gives the same line, debug counts included,
// whichever front end asked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "loader/clocked_team.h"
#include "loader/debug_team.h"
#include "loader/match_clock.h"
#include "loader/sided_team.h"
#include "record/record.h"
#include "record/scenario.h"
#include "runner/match_play.h"
#include "runner/match_result.h"
#include "simulation/match_constants.h"
#include "simulation/teams.h"

namespace tarvo {

struct MatchRecipe {
    int64_t ticks = kDefaultTicks;  // running ticks after the kick-off
    bool kickOff = true;            // false: the world just starts running
    MatchClockSetting clock;
    // The sides team 1's and team 2's modules were written for: one on the
    // other side sees the field turned about the centre spot.
    int own1 = 1;
    int own2 = 2;
    bool stats = false;  // the match's statistics in its result
    // Played from this moment instead of the kick-off from the initial
    // world (kickOff then follows the scenario's start).
    std::optional<Scenario> scenario;
    // Hears the match after everything the recipe puts around it (a test's
    // expectations): may wrap the teams and readouts further.
    MatchObserver* watch = nullptr;
    // Hears every frame the modules draw, whole, beside the record (a
    // test's expectations on the values a module gives).
    DebugListener* watchDrawings = nullptr;
    // With a file: the match's record, with this header (complete: the
    // match's number, its modules and their sides).
    std::string recordFile;
    RecordHeader recordHeader;
};

class MatchRecording;
class RecordWriter;

// A recipe's match built and played step by step: the sides, the clock,
// the record, the statistics and the debug channel around the teams, then
// the core's ticks with the forfeit rule. playRecipe plays one to its end in
// one call; the desktop's live match plays one a few ticks a frame, starting
// it again at each "Iniciar Simulação".
class RecipeMatch {
public:
    // `teams`: team 1's and team 2's modules as they answer, before the
    // sides; they outlive the match. The modules read the clock of match
    // number `clockMatch`.
    RecipeMatch(MatchRecipe recipe, const Teams& teams, int64_t clockMatch);
    ~RecipeMatch();
    RecipeMatch(const RecipeMatch&) = delete;
    RecipeMatch& operator=(const RecipeMatch&) = delete;

    const MatchRecipe& recipe() const { return recipe_; }
    // Creates the recipe's record file, if it names one; false with a
    // one-line reason. Before begin.
    bool openRecord(std::string& why);
    // The record into a writer of the caller's instead, which the match's
    // end finishes. Then begin again.
    void recordInto(RecordWriter& writer);
    // What the match's record is written through (null for none): a front
    // end notes its presses and its reloaded modules there.
    RecordWriter* recordWriter() const;
    // The scenario the next start plays from (none: the kick-off).
    void setScenario(std::optional<Scenario> scenario);
    // Which teams draw in the turned field, when the teams given are sided
    // already (by default: the recipe's sides say). Then begin again.
    void setMirroredDrawings(bool team1, bool team2) { mirrored_ = {team1, team2}; }

    // Builds the match on `world` (which outlives it): everything the
    // recipe puts around the teams and the readouts, then recipe.watch, then
    // `watch`; `drawings` hears every frame a module draws. Again to build
    // it anew, before a start.
    void begin(World& world, MatchObserver* watch = nullptr, DebugListener* drawings = nullptr);
    // The recipe's start: its scenario's, the kick-off, or the world just
    // starts running. Again for a new match on the same world.
    void start();
    // One running tick; false when none ran.
    bool tick();
    const std::optional<Forfeit>& forfeit() const;
    int64_t played() const;
    MatchRun& run() { return *run_; }
    // After the last tick: the result, with the statistics and the debug
    // counts the recipe asks for; false with a one-line reason when its
    // record could not be written.
    bool finish(MatchResult& result, std::string& why);

private:
    class Observers;
    MatchRecipe recipe_;
    int64_t clockMatch_;
    SidedTeams sided_;
    std::optional<ClockedTeams> clocked_;
    Teams called_;  // the sided teams, on the match clock if the recipe's
    std::array<std::optional<bool>, 2> mirrored_;
    std::unique_ptr<MatchRecording> record_;  // a file's, or a writer's of the caller's
    std::unique_ptr<Observers> observers_;
    std::unique_ptr<MatchRun> run_;
};

// Plays `teams` (team 1's and team 2's modules as they answer, before the
// sides) by the recipe, the modules reading the clock of match number
// `clockMatch`. False with a one-line reason when its record cannot be
// written; a forfeit is a result.
bool playRecipe(const MatchRecipe& recipe, const Teams& teams, int64_t clockMatch,
                const std::function<void(int64_t)>& progress, MatchResult& result, std::string& why);

// The header every record of a batch starts from: this build, `program`,
// and the recipe's match (its length, kick-off and clock). The match number
// and the modules are each match's.
RecordHeader batchRecordHeader(const MatchRecipe& recipe, const std::string& program);

}  // namespace tarvo

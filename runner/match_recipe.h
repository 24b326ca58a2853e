// One match of a batch as every front end plays it: tarvo-match's batches,
// its --pairs and --sprt, the Python batches and pairs, the tournament's and
// the league's workers. A recipe says how long the match is, which clock its
// modules read, the sides they were written for and what watches it (a
// record, the statistics); the debug channel is always counted. Played from
// one place, the same seed gives the same line, debug counts included,
// whichever front end asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "loader/debug_team.h"
#include "loader/match_clock.h"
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

// How the runner writes a match down: as text for people, as JSON for tools.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "runner/json_text.h"
#include "runner/match_result.h"

namespace tarvo {

// "60.000 s": a match clock in milliseconds.
std::string matchTimeText(int32_t matchMs);
// The names a report gives the two teams' modules, e.g. "ZORVIK1".
struct TeamLabels {
    std::string team1 = "team 1";
    std::string team2 = "team 2";
};

// Several lines for a single match: score, time, goals with who scored each,
// own goals, fouls, and the clock and seed.
std::string matchText(const MatchResult& result, const TeamLabels& labels = {});
// One line for match number `match` (from 1) of several.
std::string matchLine(int64_t match, const MatchResult& result);
// "team 1 (ZORVIK1)"
std::string teamText(int team, const TeamLabels& labels);
// "match clock, seed 12345" or "wall clock": how a run's modules read the time.
std::string clockText(ClockMode clock, uint64_t seed);
// One JSON object, no line break.
std::string matchJson(int64_t match, const MatchResult& result);
// The "debug" member of a match's JSON: what each team drew, counted.
std::string debugCountsJson(const std::array<DebugCounts, 2>& counts);
// The JSON object of a match that could not be played; with its clock and
// seed, so that a crash can be played again.
std::string failedMatchJson(int64_t match, const std::string& error, const MatchClockSetting& clock = {});

}  // namespace tarvo

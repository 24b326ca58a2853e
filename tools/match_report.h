// How the runner writes a match down: as text for people, as JSON for tools.
#pragma once

#include <cstdint>
#include <string>

#include "tools/match_result.h"

namespace tarvo {

// "60.000 s": a match clock in milliseconds.
std::string matchTimeText(int32_t matchMs);
// Several lines for a single match: score, time, goals, fouls.
std::string matchText(const MatchResult& result);
// One line for match number `match` (from 1) of several.
std::string matchLine(int64_t match, const MatchResult& result);
// One JSON object, no line break.
std::string matchJson(int64_t match, const MatchResult& result);
// The JSON object of a match that could not be played.
std::string failedMatchJson(int64_t match, const std::string& error);
// s as a JSON string literal, quotes included.
std::string jsonString(const std::string& s);

}  // namespace tarvo

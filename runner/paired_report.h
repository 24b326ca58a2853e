// What a paired run says: the closing text and JSON object of --pairs and
// --sprt, and the progress line while a sequential test runs.
#pragma once

#include <cstdint>
#include <string>

#include "loader/match_clock.h"
#include "runner/paired_matches.h"

namespace tarvo {

struct PairedLabels {
    std::string a;  // the first module (NEW for --sprt)
    std::string b;
};

// The closing lines: pairs, the five counts, Elo with its interval and,
// with a test, its LLR against the bounds and the verdict.
std::string pairedText(const PairedProgress& p, const PairedLabels& labels,
                       const std::optional<SprtSettings>& sprt, ClockMode clock, uint64_t seed);

// The same as one JSON object (no line break); non-finite numbers are null.
std::string pairedJson(const PairedProgress& p, const PairedLabels& labels,
                       const std::optional<SprtSettings>& sprt, ClockMode clock, uint64_t seed);

// One short line of where the run stands, for a terminal.
std::string pairedProgressLine(const PairedProgress& p);

// A signed Elo figure: "+12.3", "-4.0", "+inf", "-inf".
std::string eloText(double elo);

}  // namespace tarvo

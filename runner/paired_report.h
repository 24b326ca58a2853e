// What a paired run says: the closing text and JSON object of --pairs and
// --sprt, and the progress line while a sequential test runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/match_clock.h"
#include "runner/paired_matches.h"

namespace tarvo {

struct PairedLabels {
    std::string a;  // the first module (NEW for --sprt)
    std::string b;
};

// The closing lines: pairs, the five counts, Elo with its interval and,
// with a test, its LLR against the bounds and the verdict; with a test the
// Elo is the one that allows for its stop (sequentialTestElo). Then any
// side warnings.
std::string pairedText(const PairedProgress& p, const PairedLabels& labels,
                       const std::optional<SprtSettings>& sprt, ClockMode clock, uint64_t seed);

// The same as one JSON object (no line break). JSON has no infinities: an
// infinite number is the string "inf" or "-inf", and one that is not there
// (no pair played) is null. "elo", "elo_low" and "elo_high" are the figures
// the text gives, "elo_method" says which ("stopped test" or "fixed
// sample"); a test adds the fixed-sample figures as "fixed_elo",
// "fixed_elo_low" and "fixed_elo_high". "warnings" lists the side warnings.
std::string pairedJson(const PairedProgress& p, const PairedLabels& labels,
                       const std::optional<SprtSettings>& sprt, ClockMode clock, uint64_t seed);

// Where a module seems to play a side it was not written for, or not as
// given: the module lost every match it played on one side (at least
// kSideWarningMatches of them) while winning at least half on the other, or
// lost every match of at least kSideWarningMatches pairs. A module cannot
// be asked which side it was written for; given as PATH, it is taken for a
// module of its slot (of team 1 with --sprt), and a team-2 module so taken
// attacks its own goal on both sides. One sentence each, none when nothing
// looks wrong.
constexpr int64_t kSideWarningMatches = 10;
std::vector<std::string> sideWarnings(const SideResults& a, const PairedLabels& labels);

// One short line of where the run stands, for a terminal.
std::string pairedProgressLine(const PairedProgress& p);

// A signed Elo figure: "+12.3", "-4.0", "+inf", "-inf".
std::string eloText(double elo);

}  // namespace tarvo

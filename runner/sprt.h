// The statistics of paired matches: pentanomial counts, Elo with its 95 %
// interval, and the generalised sequential probability ratio test on
// logistic Elo. One implementation for tarvo-match and the Python package.
//
// A pair is one seed played twice with the modules exchanging sides; it
// scores 0, 0.5, 1, 1.5 or 2 points for the first module (a win 1, a draw
// 0.5). Scores are taken per pair because the two matches of a pair share a
// seed and are not independent; counting pairs keeps the variance honest.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarvo {

// How many pairs scored 0, 0.5, 1, 1.5 and 2 points for the first module.
struct Pentanomial {
    std::array<int64_t, 5> counts{};
    int64_t pairs() const;
    // Adds one pair of `points` (0..4 half points).
    void add(int halfPoints) { ++counts.at(static_cast<std::size_t>(halfPoints)); }
    bool operator==(const Pentanomial&) const = default;
};

// The expected score (0..1) of a module `elo` points stronger, logistic.
double scoreOfElo(double elo);
// The inverse: -inf at 0, +inf at 1.
double eloOfScore(double score);

// Elo of the first module from the pairs, with the 95 % interval of the
// per-pair mean (normal approximation). Infinite where every pair went one
// way; all three NaN with no pair.
struct EloEstimate {
    double elo = 0;
    double low = 0;
    double high = 0;
    double score = 0;  // mean points per match, 0..1
};
EloEstimate estimateElo(const Pentanomial& p);

// The generalised log-likelihood ratio of H1 (Elo = elo1) against H0
// (Elo = elo0): for each hypothesis, the pentanomial distribution closest to
// the observed one (maximum likelihood) among those whose mean score is the
// hypothesis's, and the log of the ratio of the two likelihoods. Empty
// categories count as 1/1000 of a pair, so that an all-wins start is finite.
double sprtLlr(const Pentanomial& p, double elo0, double elo1);

struct SprtSettings {
    double elo0 = 0;
    double elo1 = 10;
    double alpha = 0.05;       // the chance of accepting H1 when H0 holds
    double beta = 0.05;        // the chance of accepting H0 when H1 holds
    int64_t maxPairs = 20000;  // the cap: undecided after this many pairs
};

// Wald's bounds on the LLR: log(beta / (1 - alpha)) and log((1 - beta) / alpha).
struct SprtBounds {
    double lower = 0;
    double upper = 0;
};
SprtBounds sprtBounds(double alpha, double beta);

enum class SprtVerdict { Continue, H1, H0, Undecided };
// "H1 accepted", "H0 accepted", "undecided", "continue".
std::string verdictText(SprtVerdict v);
// The short name used in JSON: "H1", "H0", "undecided", "continue".
std::string verdictName(SprtVerdict v);

// Where a test stands after the pairs so far: H1 or H0 once the LLR has
// crossed a bound, Undecided at the cap, else Continue.
struct SprtState {
    Pentanomial pentanomial;
    double llr = 0;
    SprtBounds bounds;
    SprtVerdict verdict = SprtVerdict::Continue;
};
SprtState sprtState(const Pentanomial& p, const SprtSettings& settings);

// Why settings are unusable, or empty: alpha and beta in (0, 0.5), elo0 < elo1,
// a cap of at least one pair.
std::string sprtSettingsError(const SprtSettings& settings);

}  // namespace tarvo

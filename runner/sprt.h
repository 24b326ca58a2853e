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

// Module A's matches by the side it played: sides[0] as team 1 (each
// pair's first leg), sides[1] as team 2.
struct SideResults {
    struct Tally {
        int64_t wins = 0;
        int64_t draws = 0;
        int64_t losses = 0;
        int64_t matches() const { return wins + draws + losses; }
        bool operator==(const Tally&) const = default;
    };
    std::array<Tally, 2> sides{};
    // One match of A in `leg` (1 or 2) scoring `halfPoints` (0, 1 or 2).
    void add(int leg, int halfPoints);
    // The same matches seen from module B, which plays team 2 in leg 1.
    SideResults ofOpponent() const;
    bool operator==(const SideResults&) const = default;
};

// The expected score (0..1) of a module `elo` points stronger, logistic.
double scoreOfElo(double elo);
// The inverse: -inf at 0, +inf at 1.
double eloOfScore(double score);

// Elo of the first module from the pairs, with the 95 % interval of the
// per-pair mean (normal approximation), never narrower than the exact
// bound of a sample without spread: with n pairs the interval holds every
// mean score m for which some distribution of pair scores with mean m
// gives every pair the observed mean score v with a chance of at least
// 2.5 %. With r = 0.025^(1/n) that is v - (1 - r) v .. v + (1 - r) (1 - v),
// so 104 pairs won twice bound the Elo from below at +577, and a module
// against itself (every pair 1 point) gets an interval about 0, not a point.
// The Elo is infinite where every pair went one way; all three NaN with no
// pair. These are fixed-sample figures: right for a run of a number of
// pairs set beforehand, not for a test that stopped when its answer was
// clear (stoppedTestElo).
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

// Elo after a sequential test, allowing for its stopping rule: a test that
// stops once the LLR crosses a bound stops early on lucky runs, so the
// fixed-sample figures of its pairs overstate what it found and their
// interval is too narrow. As engine-testing frameworks do, the LLR is taken
// for a Brownian motion between the two bounds whose drift and spread per
// pair follow from the true Elo (the LLR's normal approximation, with the
// sample's spread of pair scores); the outcomes of a test
// are ordered from the quickest H0 to the quickest H1 (a test cut off at
// the cap, or stopped, lies between, by its LLR); and the Elo is the one
// under which the observed outcome is the median, the 95 % interval the
// Elos under which it lies at the 97.5 % and 2.5 % points. An LLR past its
// bound counts as reaching the bound a little earlier, at pairs x bound /
// LLR. `score` is the sample's mean. All NaN with no pair; an end that the
// outcome does not bound within -2000..2000 Elo is infinite.
EloEstimate stoppedTestElo(const SprtState& state, const SprtSettings& settings);

// The Elo a sequential test reports: stoppedTestElo where its model of the
// LLR holds, that is where the LLR's normal approximation lies within a
// factor of 3 of the LLR itself (simulated tests stay within about 0.8 to
// 2.1 of it); the fixed-sample figures otherwise. A sample with next to no
// spread (a module winning nearly every pair twice, or every pair of a
// module against itself scoring 1) breaks the approximation, and there the
// stop barely matters: such a run crosses its bound after about as many
// pairs whatever its luck.
struct SequentialElo {
    EloEstimate estimate;
    bool allowsForStop = false;  // stoppedTestElo's figures, not the fixed-sample ones
};
SequentialElo sequentialTestElo(const SprtState& state, const SprtSettings& settings);

// The chance, under a true Elo of `elo`, that a test with these settings
// ends no further towards H1 than the one in `state` (the ordering above):
// the quantity stoppedTestElo solves for. Falls as elo grows.
double stoppedTestOutcomeCdf(const SprtState& state, const SprtSettings& settings, double elo);

// Why settings are unusable, or empty: alpha and beta in (0, 0.5), elo0 < elo1,
// a cap of at least one pair.
std::string sprtSettingsError(const SprtSettings& settings);

}  // namespace tarvo

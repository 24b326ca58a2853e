// The statistics of paired matches against values worked out here by other
// means: the LLR by a likelihood maximised with a general constrained
// optimiser (SLSQP) or in closed form, the Elo interval from its formula.
#include <gtest/gtest.h>

#include <cmath>

#include "runner/sprt.h"

namespace tarvo {
namespace {

TEST(Sprt, LlrMatchesTheLikelihoodMaximisedDirectly) {
    // Maximum-likelihood pentanomial distributions with the mean of each
    // hypothesis found by SLSQP (scipy), not by the secular equation.
    struct Case {
        Pentanomial p;
        double elo0, elo1, llr;
    };
    const Case cases[] = {
        {{{7, 52, 161, 68, 12}}, 0, 10, 1.5385606424765979},
        {{{7, 52, 161, 68, 12}}, -5, 5, 2.286680574165998},
        {{{30, 90, 200, 60, 20}}, 0, 10, -3.9496708567081633},
        {{{1, 3, 10, 5, 2}}, 0, 10, 0.20494703400991449},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sprtLlr(c.p, c.elo0, c.elo1), c.llr, 1e-6) << c.p.counts[0] << " " << c.elo0;
}

TEST(Sprt, LlrOfTwoScoresIsInClosedForm) {
    // Pairs of 0.5 and 1.5 points only: a distribution on those two scores
    // with mean s puts (s - 0.25) / 0.5 on 0.75. Empty categories weigh
    // 1/1000 of a pair, hence the tolerance.
    const Pentanomial p{{0, 40, 0, 60, 0}};
    const auto q = [](double elo) { return (scoreOfElo(elo) - 0.25) / 0.5; };
    const double expected = 40 * std::log((1 - q(10)) / (1 - q(0))) + 60 * std::log(q(10) / q(0));
    EXPECT_NEAR(sprtLlr(p, 0, 10), expected, 2e-3);
}

TEST(Sprt, SymmetricSampleBetweenSymmetricHypothesesWeighsNothing) {
    EXPECT_NEAR(sprtLlr(Pentanomial{{5, 20, 50, 20, 5}}, -7, 7), 0, 1e-9);
    EXPECT_EQ(sprtLlr(Pentanomial{}, 0, 10), 0);
    // All wins is finite, for H1 and no more than all the likelihood a
    // mean of score(10) against score(0) can give: 2 log(s1 / s0) a pair.
    const double allWins = sprtLlr(Pentanomial{{0, 0, 0, 0, 200}}, 0, 10);
    EXPECT_GT(allWins, 2.95);
    EXPECT_LT(allWins, 200 * 2 * std::log(scoreOfElo(10) / 0.5));
    EXPECT_LT(sprtLlr(Pentanomial{{200, 0, 0, 0, 0}}, 0, 10), -2.95);
}

TEST(Sprt, EloAndItsInterval) {
    const Pentanomial p{{5, 10, 30, 40, 15}};                                 // 100 pairs
    const double mean = (10 * 0.25 + 30 * 0.5 + 40 * 0.75 + 15 * 1.0) / 100;  // 0.625
    double var = 0;
    const double a[] = {0, 0.25, 0.5, 0.75, 1};
    for (int i = 0; i < 5; ++i) var += p.counts[static_cast<std::size_t>(i)] * (a[i] - mean) * (a[i] - mean);
    var /= 100;
    const double half = 1.959963984540054 * std::sqrt(var / 100);
    const auto elo = [](double s) { return 400 * std::log10(s / (1 - s)); };
    const EloEstimate e = estimateElo(p);
    EXPECT_DOUBLE_EQ(e.score, 0.625);
    EXPECT_NEAR(e.elo, 88.7, 0.05);  // 400 log10(0.625 / 0.375)
    EXPECT_NEAR(e.elo, elo(mean), 1e-9);
    EXPECT_NEAR(e.low, elo(mean - half), 1e-9);
    EXPECT_NEAR(e.high, elo(mean + half), 1e-9);

    EXPECT_TRUE(std::isinf(estimateElo(Pentanomial{{0, 0, 0, 0, 4}}).elo));
    EXPECT_TRUE(std::isnan(estimateElo(Pentanomial{}).elo));
}

TEST(Sprt, ASampleWithoutSpreadStillGetsAnInterval) {
    // n pairs all scoring v: the means m that some distribution of pair
    // scores gives every pair the score v with a chance of 2.5 % or more,
    // r = 0.025^(1/n): v r .. v r + 1 - r.
    const auto elo = [](double s) { return 400 * std::log10(s / (1 - s)); };
    struct Case {
        Pentanomial p;
        double v;
    };
    const Case cases[] = {
        {{{0, 0, 0, 0, 104}}, 1.0},  // won every pair twice: above +577, no bound above
        {{{0, 0, 102, 0, 0}}, 0.5},  // a module against itself
        {{{0, 0, 0, 1, 0}}, 0.75},   // a single pair
        {{{3, 0, 0, 0, 0}}, 0.0},
    };
    for (const Case& c : cases) {
        const double n = static_cast<double>(c.p.pairs());
        const double r = std::pow(0.025, 1 / n);
        const EloEstimate e = estimateElo(c.p);
        if (c.v > 0) {
            EXPECT_NEAR(e.low, elo(c.v * r), 1e-9) << n;
        } else {
            EXPECT_EQ(e.low, -INFINITY);
        }
        if (c.v < 1) {
            EXPECT_NEAR(e.high, elo(c.v * r + 1 - r), 1e-9) << n;
        } else {
            EXPECT_EQ(e.high, INFINITY);
        }
        EXPECT_LT(e.low, e.high);
    }
    EXPECT_NEAR(estimateElo(Pentanomial{{0, 0, 0, 0, 104}}).low, 577, 1);
    EXPECT_NEAR(estimateElo(Pentanomial{{0, 0, 102, 0, 0}}).high, 12.35, 0.01);
    // Next to no spread: never a narrower interval than no spread at all.
    EXPECT_LE(estimateElo(Pentanomial{{0, 0, 0, 1, 103}}).low,
              estimateElo(Pentanomial{{0, 0, 0, 0, 104}}).low);
}

TEST(Sprt, StoppedTestEloAllowsForTheStop) {
    const SprtSettings s;
    // Pairs that crossed H1's bound: the estimate lies below the naive one,
    // its interval is wider, and the outcome's distribution falls with Elo.
    const Pentanomial p{{20, 150, 400, 190, 40}};
    const SprtState state{p, sprtLlr(p, s.elo0, s.elo1), sprtBounds(s.alpha, s.beta), SprtVerdict::H1};
    const EloEstimate naive = estimateElo(p);
    const EloEstimate stopped = stoppedTestElo(state, s);
    EXPECT_LT(stopped.elo, naive.elo);
    EXPECT_GT(stopped.high - stopped.low, naive.high - naive.low);
    EXPECT_NEAR(stoppedTestOutcomeCdf(state, s, stopped.elo), 0.5, 1e-3);
    EXPECT_NEAR(stoppedTestOutcomeCdf(state, s, stopped.low), 0.975, 1e-3);
    EXPECT_NEAR(stoppedTestOutcomeCdf(state, s, stopped.high), 0.025, 1e-3);
    EXPECT_GT(stoppedTestOutcomeCdf(state, s, 0), stoppedTestOutcomeCdf(state, s, 10));
    EXPECT_DOUBLE_EQ(stopped.score, naive.score);
    // An H0 from the same start lies lower; an undecided test between.
    SprtState h0 = state;
    h0.verdict = SprtVerdict::H0;
    h0.llr = h0.bounds.lower;
    SprtState cut = state;
    cut.verdict = SprtVerdict::Undecided;
    cut.llr = 0;
    EXPECT_LT(stoppedTestElo(h0, s).elo, stoppedTestElo(cut, s).elo);
    EXPECT_LT(stoppedTestElo(cut, s).elo, stopped.elo);
    EXPECT_TRUE(std::isnan(stoppedTestElo(SprtState{}, s).elo));
}

TEST(Sprt, ATestOutsideTheModelOfTheStopReportsFixedSampleFigures) {
    const SprtSettings s;
    // Next to no spread: the LLR's normal approximation is hundreds of
    // times the LLR (the README's runs of ZORVIK1 against still robots and
    // against itself); an ordinary sample keeps to the model.
    for (const Pentanomial& p : {Pentanomial{{0, 0, 0, 2, 102}}, Pentanomial{{0, 0, 102, 0, 0}}}) {
        const SequentialElo r = sequentialTestElo(sprtState(p, s), s);
        EXPECT_FALSE(r.allowsForStop) << p.counts[4];
        EXPECT_EQ(r.estimate.low, estimateElo(p).low);
        EXPECT_EQ(r.estimate.high, estimateElo(p).high);
    }
    const Pentanomial p{{20, 150, 400, 190, 40}};
    const SequentialElo r = sequentialTestElo(sprtState(p, s), s);
    EXPECT_TRUE(r.allowsForStop);
    EXPECT_EQ(r.estimate.elo, stoppedTestElo(sprtState(p, s), s).elo);
}

TEST(Sprt, VerdictsAtTheBoundsAndTheCap) {
    const SprtBounds b = sprtBounds(0.05, 0.05);
    EXPECT_NEAR(b.upper, std::log(19.0), 1e-12);
    EXPECT_NEAR(b.lower, -std::log(19.0), 1e-12);
    SprtSettings s;
    EXPECT_EQ(sprtState(Pentanomial{{0, 0, 0, 0, 200}}, s).verdict, SprtVerdict::H1);
    EXPECT_EQ(sprtState(Pentanomial{{200, 0, 0, 0, 0}}, s).verdict, SprtVerdict::H0);
    EXPECT_EQ(sprtState(Pentanomial{{1, 3, 10, 5, 2}}, s).verdict, SprtVerdict::Continue);
    s.maxPairs = 21;
    EXPECT_EQ(sprtState(Pentanomial{{1, 3, 10, 5, 2}}, s).verdict, SprtVerdict::Undecided);
}

TEST(Sprt, SettingsOutOfRangeAreRefused) {
    EXPECT_EQ(sprtSettingsError(SprtSettings{}), "");
    EXPECT_NE(sprtSettingsError(SprtSettings{10, 0, 0.05, 0.05, 100}), "");
    EXPECT_NE(sprtSettingsError(SprtSettings{0, 10, 0, 0.05, 100}), "");
    EXPECT_NE(sprtSettingsError(SprtSettings{0, 10, 0.05, 0.7, 100}), "");
    EXPECT_NE(sprtSettingsError(SprtSettings{0, 10, 0.05, 0.05, 0}), "");
}

}  // namespace
}  // namespace tarvo

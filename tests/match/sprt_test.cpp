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

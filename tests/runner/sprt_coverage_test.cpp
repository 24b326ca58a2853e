// Whether the Elo intervals of paired runs hold the true Elo as often as they
// say, by simulation: sequential tests on pairs drawn from pentanomial
// distributions of known Elo, no matches played. The random streams are
// seeded, so every run sees the same tests; the tolerances are about three
// standard errors of a share measured over that many tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "runner/sprt.h"

namespace tarvo {
namespace {

constexpr std::array<double, 5> kScores = {0, 0.25, 0.5, 0.75, 1};

// The pair scores' distribution of mean scoreOfElo(elo), tilted from a
// shape of mean 0.5: q_i proportional to shape_i e^(theta a_i).
std::array<double, 5> withElo(const std::array<double, 5>& shape, double elo) {
    const double target = scoreOfElo(elo);
    const auto tilted = [&](double theta) {
        std::array<double, 5> q{};
        double total = 0;
        for (std::size_t i = 0; i < 5; ++i) total += q[i] = shape[i] * std::exp(theta * kScores[i]);
        for (double& x : q) x /= total;
        return q;
    };
    const auto mean = [&](const std::array<double, 5>& q) {
        double m = 0;
        for (std::size_t i = 0; i < 5; ++i) m += q[i] * kScores[i];
        return m;
    };
    double lo = -50, hi = 50;
    for (int k = 0; k < 200; ++k) (mean(tilted((lo + hi) / 2)) < target ? lo : hi) = (lo + hi) / 2;
    return tilted((lo + hi) / 2);
}

struct Coverage {
    int tests = 0;
    int stoppedCovered = 0;       // the interval a test reports holds the true Elo
    int fixedCovered = 0;         // the fixed-sample interval does
    int estimateAbove = 0;        // the stopped-test estimate lies above the true Elo
    int fixedSampleReported = 0;  // tests outside the stopped-test model (reported with fixed-sample figures)
    double share(int k) const { return static_cast<double>(k) / tests; }
};

// `tests` sequential tests at a true Elo of `elo`.
Coverage simulate(const SprtSettings& settings, const std::array<double, 5>& shape, double elo, int tests,
                  uint64_t seed) {
    const std::array<double, 5> q = withElo(shape, elo);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0, 1);
    Coverage c;
    for (int t = 0; t < tests; ++t) {
        Pentanomial p;
        SprtState state;
        do {
            double u = uniform(rng);
            std::size_t i = 0;
            while (i < 4 && u >= q[i]) u -= q[i++];
            p.add(static_cast<int>(i));
            state = sprtState(p, settings);
        } while (state.verdict == SprtVerdict::Continue);
        const SequentialElo reported = sequentialTestElo(state, settings);
        const EloEstimate& stopped = reported.estimate;
        c.fixedSampleReported += !reported.allowsForStop;
        const EloEstimate fixed = estimateElo(p);
        ++c.tests;
        c.stoppedCovered += stopped.low <= elo && elo <= stopped.high;
        c.fixedCovered += fixed.low <= elo && elo <= fixed.high;
        c.estimateAbove += stopped.elo > elo;
    }
    return c;
}

void expectHonest(const char* what, const SprtSettings& s, const std::vector<double>& elos, int testsEach) {
    // A shape like the shipped modules' pairs: mostly one win and one loss or two draws.
    const std::array<double, 5> shape = {0.05, 0.2, 0.5, 0.2, 0.05};
    Coverage all;
    uint64_t seed = 1;
    for (double elo : elos) {
        const Coverage c = simulate(s, shape, elo, testsEach, seed++);
        std::printf(
            "%s, true Elo %+.0f: %d tests, stopped-test interval covers %.1f %%, fixed-sample %.1f %%, "
            "estimate above the truth %.1f %%\n",
            what, elo, c.tests, 100 * c.share(c.stoppedCovered), 100 * c.share(c.fixedCovered),
            100 * c.share(c.estimateAbove));
        // Each true Elo on its own, within about three standard errors.
        EXPECT_GT(c.share(c.stoppedCovered), 0.95 - 3 * std::sqrt(0.95 * 0.05 / testsEach))
            << what << " " << elo;
        all.tests += c.tests;
        all.stoppedCovered += c.stoppedCovered;
        all.fixedCovered += c.fixedCovered;
        all.estimateAbove += c.estimateAbove;
        all.fixedSampleReported += c.fixedSampleReported;
    }
    // Samples like these keep to the model of the stop.
    EXPECT_EQ(all.fixedSampleReported, 0) << what;
    const double se95 = std::sqrt(0.95 * 0.05 / all.tests);
    const double se50 = std::sqrt(0.25 / all.tests);
    std::printf("%s, all: %d tests, stopped-test %.1f %%, fixed-sample %.1f %%, estimate above %.1f %%\n",
                what, all.tests, 100 * all.share(all.stoppedCovered), 100 * all.share(all.fixedCovered),
                100 * all.share(all.estimateAbove));
    EXPECT_NEAR(all.share(all.stoppedCovered), 0.95, 3 * se95) << what;
    EXPECT_NEAR(all.share(all.estimateAbove), 0.5, 3.5 * se50) << what;
    // What a stopped test used to report: the fixed-sample interval falls short.
    EXPECT_LT(all.share(all.fixedCovered), 0.95 - 3 * se95) << what;
}

TEST(SprtCoverage, StoppedTestIntervalHoldsTheTrueEloAtTheDefaults) {
    expectHonest("elo 0 .. 10, alpha 0.05, beta 0.05", SprtSettings{}, {-3, 3, 7, 13}, 400);
}

TEST(SprtCoverage, StoppedTestIntervalHoldsTheTrueEloWithAWiderGap) {
    SprtSettings s;
    s.elo0 = 0;
    s.elo1 = 20;
    expectHonest("elo 0 .. 20, alpha 0.05, beta 0.05", s, {-5, 5, 10, 15, 25}, 400);
}

TEST(SprtCoverage, StoppedTestIntervalHoldsTheTrueEloWithUnequalErrors) {
    SprtSettings s;
    s.elo0 = 0;
    s.elo1 = 20;
    s.alpha = 0.01;
    s.beta = 0.1;
    expectHonest("elo 0 .. 20, alpha 0.01, beta 0.1", s, {0, 10, 20}, 400);
}

}  // namespace
}  // namespace tarvo

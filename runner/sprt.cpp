/*
 * Turns counts of pair results into an Elo estimate with its interval, and into a sequential
 * verdict between two Elo values. For the verdict, sprtState takes bounds from the error rates and
 * an LLR from the counts, then compares them. Every function works from its arguments alone, so
 * each call recomputes the test from the full counts. Settings must pass sprtSettingsError first:
 * its Elo limits keep the hypothesis scores strictly between 0 and 1, as the fit requires.
 */
#include "runner/sprt.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace tarvo {

namespace {

constexpr std::array<double, 5> kPairScore = {0.0, 0.25, 0.5, 0.75, 1.0};  // per match
constexpr double kEmptyCategory = 1e-3;
constexpr double kZ95 = 1.959963984540054;  // the normal's 97.5 % quantile
constexpr int kBisections = 200;

// The maximum-likelihood distribution over the five scores with mean s, for
// the observed frequencies f: p_i = f_i / (1 + lambda (a_i - s)), lambda the
// root of sum f_i (a_i - s) / (1 + lambda (a_i - s)) = 0, which falls
// strictly as lambda grows. Every f_i > 0 and 0 < s < 1 here, so the root
// lies in (-1 / (1 - s), 1 / s), where every denominator is positive.
std::array<double, 5> closestWithMean(const std::array<double, 5>& f, double s) {
    const auto slope = [&](double lambda) {
        double sum = 0;
        for (std::size_t i = 0; i < f.size(); ++i) {
            const double d = kPairScore[i] - s;
            sum += f[i] * d / (1 + lambda * d);
        }
        return sum;
    };
    // At either end a denominator is zero: s = 0.5 gives the bracket -2..2, and 1 + 2 * (0 - 0.5)
    // = 0. Only midpoints strictly inside are evaluated, so slope never divides by zero.
    double lo = -1 / (1 - s), hi = 1 / s;
    for (int k = 0; k < kBisections; ++k) {
        const double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi) break;
        (slope(mid) > 0 ? lo : hi) = mid;
    }
    const double lambda = lo + (hi - lo) / 2;
    std::array<double, 5> p{};
    // No rescaling is needed: at the root the weighted deviations cancel, so p sums to 1 as f
    // does.
    for (std::size_t i = 0; i < f.size(); ++i) p[i] = f[i] / (1 + lambda * (kPairScore[i] - s));
    return p;
}

}  // namespace

int64_t Pentanomial::pairs() const { return std::accumulate(counts.begin(), counts.end(), int64_t{0}); }

double scoreOfElo(double elo) { return 1 / (1 + std::pow(10.0, -elo / 400)); }

double eloOfScore(double score) {
    // estimateElo passes mean - half and mean + half, which can leave 0..1; such an end becomes
    // infinite.
    if (score <= 0) return -std::numeric_limits<double>::infinity();
    if (score >= 1) return std::numeric_limits<double>::infinity();
    return 400 * std::log10(score / (1 - score)) + 0.0;  // + 0.0: no negative zero
}

EloEstimate estimateElo(const Pentanomial& p) {
    EloEstimate e;
    const double n = static_cast<double>(p.pairs());
    if (n == 0) {
        e.elo = e.low = e.high = e.score = std::numeric_limits<double>::quiet_NaN();
        return e;
    }
    double mean = 0;
    for (std::size_t i = 0; i < 5; ++i) mean += static_cast<double>(p.counts[i]) * kPairScore[i];
    mean /= n;
    double variance = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        const double d = kPairScore[i] - mean;
        variance += static_cast<double>(p.counts[i]) * d * d;
    }
    variance /= n;
    // Counts {0, 0, 2, 2, 0} give mean 0.625 and variance 0.015625, so half is about 0.1225:
    // roughly 89 Elo, between 2 and 189.
    const double half = kZ95 * std::sqrt(variance / n);
    e.score = mean;
    e.elo = eloOfScore(mean);
    e.low = eloOfScore(mean - half);
    e.high = eloOfScore(mean + half);
    return e;
}

double sprtLlr(const Pentanomial& p, double elo0, double elo1) {
    if (p.pairs() == 0) return 0;
    std::array<double, 5> n{};
    double total = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        // total is summed after this substitution, so f adds up to 1 with no zero entry, as
        // closestWithMean requires. Ten pairs all in the last category give a total of 10.004.
        n[i] = p.counts[i] > 0 ? static_cast<double>(p.counts[i]) : kEmptyCategory;
        total += n[i];
    }
    std::array<double, 5> f{};
    for (std::size_t i = 0; i < 5; ++i) f[i] = n[i] / total;
    const std::array<double, 5> p0 = closestWithMean(f, scoreOfElo(elo0));
    const std::array<double, 5> p1 = closestWithMean(f, scoreOfElo(elo1));
    double llr = 0;
    for (std::size_t i = 0; i < 5; ++i) llr += n[i] * std::log(p1[i] / p0[i]);
    return llr;
}

// alpha = beta = 0.05 gives about -2.944 and 2.944. Rates below 0.5 keep lower < 0 < upper, so a
// test without pairs, whose LLR is 0, continues.
SprtBounds sprtBounds(double alpha, double beta) {
    return SprtBounds{std::log(beta / (1 - alpha)), std::log((1 - beta) / alpha)};
}

std::string verdictText(SprtVerdict v) {
    switch (v) {
        case SprtVerdict::H1:
            return "H1 accepted";
        case SprtVerdict::H0:
            return "H0 accepted";
        case SprtVerdict::Undecided:
            return "undecided";
        case SprtVerdict::Continue:
            break;
    }
    return "continue";
}

std::string verdictName(SprtVerdict v) {
    switch (v) {
        case SprtVerdict::H1:
            return "H1";
        case SprtVerdict::H0:
            return "H0";
        case SprtVerdict::Undecided:
            return "undecided";
        case SprtVerdict::Continue:
            break;
    }
    return "continue";
}

SprtState sprtState(const Pentanomial& p, const SprtSettings& settings) {
    SprtState s;
    s.pentanomial = p;
    s.bounds = sprtBounds(settings.alpha, settings.beta);
    s.llr = sprtLlr(p, settings.elo0, settings.elo1);
    // The bounds come before the cap, so a last pair that crosses one still decides the test.
    if (s.llr >= s.bounds.upper) {
        s.verdict = SprtVerdict::H1;
    } else if (s.llr <= s.bounds.lower) {
        s.verdict = SprtVerdict::H0;
    } else if (p.pairs() >= settings.maxPairs) {
        s.verdict = SprtVerdict::Undecided;
    }
    return s;
}

std::string sprtSettingsError(const SprtSettings& s) {
    // The negated range also refuses NaN, which fails both comparisons.
    if (!(s.alpha > 0 && s.alpha < 0.5)) return "--alpha must lie between 0 and 0.5";
    if (!(s.beta > 0 && s.beta < 0.5)) return "--beta must lie between 0 and 0.5";
    if (!(std::isfinite(s.elo0) && std::isfinite(s.elo1) && s.elo0 < s.elo1))
        return "--elo0 must be below --elo1";
    if (std::fabs(s.elo0) > 2000 || std::fabs(s.elo1) > 2000)
        return "--elo0 and --elo1 must lie within -2000..2000";
    if (s.maxPairs < 1) return "the cap on pairs must be at least 1";
    return {};
}

}  // namespace tarvo

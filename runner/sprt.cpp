#include "runner/sprt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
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

// The observed frequencies, an empty category counting as 1/1000 of a pair
// (so that every distribution closest to them has all five categories), and
// their total in pairs.
std::array<double, 5> regularisedCounts(const Pentanomial& p) {
    std::array<double, 5> n{};
    for (std::size_t i = 0; i < 5; ++i)
        n[i] = p.counts[i] > 0 ? static_cast<double>(p.counts[i]) : kEmptyCategory;
    return n;
}

std::array<double, 5> frequencies(const std::array<double, 5>& n) {
    const double total = std::accumulate(n.begin(), n.end(), 0.0);
    std::array<double, 5> f{};
    for (std::size_t i = 0; i < 5; ++i) f[i] = n[i] / total;
    return f;
}

// The exact half width of the score interval of n pairs without spread
// around score v: the bound below, v (1 - r), and above, (1 - v) (1 - r).
struct NoSpreadBound {
    double below = 0;
    double above = 0;
};
NoSpreadBound noSpreadBound(double v, double n) {
    const double r = std::pow(0.025, 1 / n);
    return NoSpreadBound{v * (1 - r), (1 - v) * (1 - r)};
}

// --- Brownian motion between two bounds -------------------------------------
// X(t) = mu t + sigma W(t) from 0, absorbed at a < 0 < b. The sums run over
// the images of the start point in the two bounds (the method of images);
// every term is formed as the logarithm of its size, since a strong drift
// makes single factors overflow where their products do not.

constexpr double kLn2Pi = 1.8378770664093454836;

// log Phi(z), the standard normal's distribution function, also far out in
// its lower tail.
double logPhi(double z) {
    if (z > -30) return std::log(0.5 * std::erfc(-z / std::numbers::sqrt2));
    // The asymptotic series of the Mills ratio.
    const double z2 = z * z;
    return -z2 / 2 - std::log(-z) - kLn2Pi / 2 + std::log1p(-1 / z2 + 3 / (z2 * z2) - 15 / (z2 * z2 * z2));
}

// log(e^x + e^y).
double logAdd(double x, double y) {
    if (x == -std::numeric_limits<double>::infinity()) return y;
    if (y == -std::numeric_limits<double>::infinity()) return x;
    const double m = std::max(x, y);
    return m + std::log1p(std::exp(-std::fabs(x - y)));
}

// log(Phi(u) - Phi(v)), u > v, without cancelling where both are near 1.
double logPhiBetween(double u, double v) {
    if (!(u > v)) return -std::numeric_limits<double>::infinity();
    if (v > 0) {  // Phi(u) - Phi(v) = Q(v) - Q(u), Q(z) = Phi(-z)
        const double qv = logPhi(-v), qu = logPhi(-u);
        return qv + std::log1p(-std::exp(qu - qv));
    }
    const double pu = logPhi(u), pv = logPhi(v);
    return pu + std::log1p(-std::exp(pv - pu));
}

struct Brownian {
    double mu = 0;
    double sigma = 1;
    double a = -1;
    double b = 1;

    // log P(the motion of drift m first reaches level c > 0 by time t), no
    // other bound: Phi((m t - c) / s) + e^(2 m c / sigma^2) Phi((-c - m t) / s).
    double logFirstPassage(double m, double c, double t) const {
        const double s = sigma * std::sqrt(t);
        return logAdd(logPhi((m * t - c) / s), 2 * m * c / (sigma * sigma) + logPhi((-c - m * t) / s));
    }

    // P(the motion leaves at b, by time t): the sum over j of
    // e^(-2 gamma j L) P(first passage of b + 2 j L by t), a level below 0
    // counting negatively (as the first passage of -level with drift -mu).
    double exitAtUpperBy(double t) const {
        if (!(t > 0)) return 0;
        const double L = b - a;
        const double gamma = mu / (sigma * sigma);
        double sum = 0;
        for (int j = 0; j <= kImages; ++j) {
            double added = 0;
            for (int sign : {1, -1}) {
                if (j == 0 && sign < 0) continue;
                const int k = sign * j;
                const double c = b + 2 * k * L;
                const double weight = -2 * gamma * k * L;
                const double term = c > 0 ? std::exp(weight + logFirstPassage(mu, c, t))
                                          : -std::exp(weight + logFirstPassage(-mu, -c, t));
                sum += term;
                added += std::fabs(term);
            }
            if (j > 2 && added < 1e-17) break;
        }
        return std::clamp(sum, 0.0, 1.0);
    }

    // P(the motion leaves at a, by time t): the same, seen upside down.
    double exitAtLowerBy(double t) const { return Brownian{-mu, sigma, -b, -a}.exitAtUpperBy(t); }

    // P(still between the bounds at time t, at y or below): the images
    // 2 k L (positive) and 2 b + 2 k L (negative) of the start, each
    // integrated from a to y under the drift's weight e^(gamma x - mu^2 t / (2 sigma^2)).
    double survivingAtMost(double t, double y) const {
        if (!(t > 0)) return y >= 0 ? 1 : 0;
        const double L = b - a;
        const double gamma = mu / (sigma * sigma);
        const double s = sigma * std::sqrt(t);
        const auto image = [&](double c) {
            return std::exp(gamma * c + logPhiBetween((y - c - mu * t) / s, (a - c - mu * t) / s));
        };
        double sum = 0;
        for (int j = 0; j <= kImages; ++j) {
            double added = 0;
            for (int sign : {1, -1}) {
                if (j == 0 && sign < 0) continue;
                const int k = sign * j;
                const double term = image(2 * k * L) - image(2 * b + 2 * k * L);
                sum += term;
                added += std::fabs(term);
            }
            if (j > 2 && added < 1e-17) break;
        }
        return std::clamp(sum, 0.0, 1.0);
    }

    static constexpr int kImages = 400;
};

// The drift and spread a pair of the LLR of score s1 against s0 when the
// true mean score is s, the LLR taken in its normal approximation
// (s1 - s0) (2 mean - s0 - s1) / (2 variance) a pair: the sample's variance
// of pair scores, widened by (s - sample mean)^2 as its maximum-likelihood
// value under the mean s. Simulated tests cover their true Elo as they
// should with it; the LLR's exact steps under the closest distribution of
// mean s make the intervals wider than they need be (98 % for 95 %).
struct Drift {
    double mu = 0;
    double sigma = 0;
};
Drift llrDrift(const std::array<double, 5>& f, double s0, double s1, double s) {
    double mean = 0;
    for (std::size_t i = 0; i < 5; ++i) mean += f[i] * kPairScore[i];
    double variance = (s - mean) * (s - mean);
    for (std::size_t i = 0; i < 5; ++i) variance += f[i] * (kPairScore[i] - mean) * (kPairScore[i] - mean);
    return Drift{(s - (s0 + s1) / 2) * (s1 - s0) / variance, std::fabs(s1 - s0) / std::sqrt(variance)};
}

constexpr double kEloSearch = 2000;  // where the search for an interval's end gives up

}  // namespace

void SideResults::add(int leg, int halfPoints) {
    Tally& t = sides.at(leg == 1 ? 0 : 1);
    ++(halfPoints >= 2 ? t.wins : halfPoints == 1 ? t.draws : t.losses);
}

SideResults SideResults::ofOpponent() const {
    SideResults b;
    for (std::size_t i = 0; i < 2; ++i) {
        const Tally& a = sides[1 - i];  // B is team 1 where A is team 2
        b.sides[i] = Tally{a.losses, a.draws, a.wins};
    }
    return b;
}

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
    const double half = kZ95 * std::sqrt(variance / n);
    const NoSpreadBound exact = noSpreadBound(mean, n);
    e.score = mean;
    e.elo = eloOfScore(mean);
    e.low = eloOfScore(mean - std::max(half, exact.below));
    e.high = eloOfScore(mean + std::max(half, exact.above));
    return e;
}

double sprtLlr(const Pentanomial& p, double elo0, double elo1) {
    if (p.pairs() == 0) return 0;
    const std::array<double, 5> n = regularisedCounts(p);
    const std::array<double, 5> f = frequencies(n);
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

double stoppedTestOutcomeCdf(const SprtState& state, const SprtSettings& settings, double elo) {
    const Pentanomial& p = state.pentanomial;
    const double pairs = static_cast<double>(p.pairs());
    if (pairs == 0) return std::numeric_limits<double>::quiet_NaN();
    const Drift d = llrDrift(frequencies(regularisedCounts(p)), scoreOfElo(settings.elo0),
                             scoreOfElo(settings.elo1), scoreOfElo(std::clamp(elo, -kEloSearch, kEloSearch)));
    const SprtBounds bounds = sprtBounds(settings.alpha, settings.beta);
    const Brownian motion{d.mu, std::max(d.sigma, 1e-12), bounds.lower, bounds.upper};
    switch (state.verdict) {
        case SprtVerdict::H1:  // worse: every H0, every cut-off test, every later H1
            return 1 - motion.exitAtUpperBy(pairs * bounds.upper / std::max(state.llr, bounds.upper));
        case SprtVerdict::H0:  // worse: every quicker H0
            return motion.exitAtLowerBy(pairs * bounds.lower / std::min(state.llr, bounds.lower));
        case SprtVerdict::Undecided:
        case SprtVerdict::Continue:
            break;
    }
    const double y = std::clamp(state.llr, bounds.lower, bounds.upper);
    return std::clamp(motion.exitAtLowerBy(pairs) + motion.survivingAtMost(pairs, y), 0.0, 1.0);
}

EloEstimate stoppedTestElo(const SprtState& state, const SprtSettings& settings) {
    EloEstimate e;
    const Pentanomial& p = state.pentanomial;
    const double n = static_cast<double>(p.pairs());
    if (n == 0) {
        e.elo = e.low = e.high = e.score = std::numeric_limits<double>::quiet_NaN();
        return e;
    }
    for (std::size_t i = 0; i < 5; ++i) e.score += static_cast<double>(p.counts[i]) * kPairScore[i];
    e.score /= n;
    // The Elo at which the outcome's distribution function is `level`,
    // found by bisection (it falls as the Elo grows).
    const auto eloAt = [&](double level) {
        double lo = -kEloSearch, hi = kEloSearch;
        if (stoppedTestOutcomeCdf(state, settings, lo) < level)
            return -std::numeric_limits<double>::infinity();
        if (stoppedTestOutcomeCdf(state, settings, hi) > level)
            return std::numeric_limits<double>::infinity();
        while (hi - lo > 0.005) {
            const double mid = lo + (hi - lo) / 2;
            (stoppedTestOutcomeCdf(state, settings, mid) > level ? lo : hi) = mid;
        }
        return lo + (hi - lo) / 2 + 0.0;
    };
    e.elo = eloAt(0.5);
    e.low = eloAt(0.975);
    e.high = eloAt(0.025);
    return e;
}

SequentialElo sequentialTestElo(const SprtState& state, const SprtSettings& settings) {
    const Pentanomial& p = state.pentanomial;
    if (p.pairs() > 0) {
        const std::array<double, 5> n = regularisedCounts(p);
        const std::array<double, 5> f = frequencies(n);
        double mean = 0, variance = 0;
        for (std::size_t i = 0; i < 5; ++i) mean += f[i] * kPairScore[i];
        for (std::size_t i = 0; i < 5; ++i)
            variance += f[i] * (kPairScore[i] - mean) * (kPairScore[i] - mean);
        const double s0 = scoreOfElo(settings.elo0), s1 = scoreOfElo(settings.elo1);
        const double approximation =
            std::accumulate(n.begin(), n.end(), 0.0) * (s1 - s0) * (2 * mean - s0 - s1) / (2 * variance);
        const double ratio = approximation / state.llr;
        if (!(ratio >= 1.0 / 3 && ratio <= 3)) return SequentialElo{estimateElo(p), false};
    }
    return SequentialElo{stoppedTestElo(state, settings), true};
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

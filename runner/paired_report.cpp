/*
 * Turns the progress of a paired run into closing text, a JSON object or a short terminal line.
 * The functions keep no state: each builds its string from the counts, the test state and the
 * labels it is given. The text and the JSON share one choice of Elo estimate and one set of side
 * warnings, so they agree. Test figures appear in them only when both the test's settings and its
 * state are there.
 */
#include "runner/paired_report.h"

#include <cmath>
#include <cstdio>

#include "runner/match_report.h"

namespace tarvo {

namespace {

// The precision is passed as an argument through the asterisk. snprintf cuts text that does not
// fit the buffer rather than overrunning it.
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Infinity and NaN are dealt with first because printf would write them as bare words, which are
// not JSON. Other values keep six significant digits: 12.3456789 becomes 12.3457.
std::string jsonNumber(double v) {
    if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
    if (std::isnan(v)) return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string countsText(const Pentanomial& p) {
    std::string s;
    for (int64_t c : p.counts) {
        // A number's text is not empty, so an empty string here means the first count; the result
        // looks like "1 0 4 2 0".
        if (!s.empty()) s += ' ';
        s += std::to_string(c);
    }
    return s;
}

std::string intervalText(const EloEstimate& e) {
    // Tested before eloText, which handles infinities but has no case for NaN.
    if (std::isnan(e.elo)) return "none (no pair played)";
    return eloText(e.elo) + " (95 %: " + eloText(e.low) + " .. " + eloText(e.high) + ")";
}

// The Elo the closing lines give: with a test, the one allowing for its stop.
SequentialElo reportedElo(const PairedProgress& p, const std::optional<SprtSettings>& sprt) {
    // Needs the settings as well as the state. Without a test the plain estimate is used, and
    // false says that it makes no allowance for a stop.
    if (sprt && p.sprt) return sequentialTestElo(*p.sprt, *sprt);
    return SequentialElo{estimateElo(p.pentanomial), false};
}

std::string matchesText(int64_t n) { return std::to_string(n) + (n == 1 ? " match" : " matches"); }

// One module's warning, or empty; r is its own record, by the side it played.
std::string sideWarningOf(const SideResults& r, const std::string& name) {
    const std::string hint =
        "check its side: given as PATH, a module counts as written for the side of its "
        "slot (team 1 with --sprt); say PATH:2 for a team-2 module";
    // Index 0 holds the matches played as team 1, index 1 those as team 2.
    const SideResults::Tally &one = r.sides[0], &two = r.sides[1];
    // Losses equal matches even when nothing was played, so the minimum count is what keeps an
    // empty tally from warning. Checking it on one side is enough: a scored pair adds one match to
    // each side, which is also why this count can be given as the number of pairs.
    if (one.losses == one.matches() && two.losses == two.matches() && one.matches() >= kSideWarningMatches)
        return name + " lost every match of " + std::to_string(one.matches()) +
               " pairs, on both sides: if it is not simply that much weaker, " + hint;
    for (int side = 1; side <= 2; ++side) {
        const SideResults::Tally& lost = r.sides[static_cast<std::size_t>(side - 1)];
        // For side 1 this is index 1, for side 2 index 0: the side not being tested for losses.
        const SideResults::Tally& other = r.sides[static_cast<std::size_t>(2 - side)];
        // Ten losses in ten as team 1 with 5 wins in 10 as team 2 give a warning, since 2 * 5 >=
        // 10; with 4 wins, 8 < 10 gives none. Draws do not count as wins. The check for other
        // matches is needed because 0 >= 0 would pass with nothing played.
        if (lost.matches() >= kSideWarningMatches && lost.losses == lost.matches() && other.matches() > 0 &&
            2 * other.wins >= other.matches())
            return name + " lost all " + matchesText(lost.matches()) + " as team " + std::to_string(side) +
                   " but won " + std::to_string(other.wins) + " of " + std::to_string(other.matches()) +
                   " as team " + std::to_string(3 - side) + ": " + hint;
    }
    return {};
}

std::string verdictLine(SprtVerdict v, const PairedLabels& labels, const SprtSettings& s) {
    switch (v) {
        case SprtVerdict::H1:
            return "H1 accepted: " + labels.a + " is better (Elo >= " + fixed(s.elo1, 1) + ")";
        case SprtVerdict::H0:
            return "H0 accepted: " + labels.a + " is not better (Elo <= " + fixed(s.elo0, 1) + ")";
        case SprtVerdict::Undecided:
            return "undecided after the cap of " + std::to_string(s.maxPairs) + " pairs";
        // Reached when the run ended while the test still wanted more pairs, as after a failed
        // match or an interruption.
        case SprtVerdict::Continue:
            break;
    }
    return "stopped before a verdict";
}

}  // namespace

std::vector<std::string> sideWarnings(const SideResults& a, const PairedLabels& labels) {
    std::vector<std::string> out;
    // One tally serves both modules: ofOpponent() gives the same matches as seen by B. Both can be
    // warned about in one run, A's warning coming first.
    for (const std::string& w : {sideWarningOf(a, labels.a), sideWarningOf(a.ofOpponent(), labels.b)})
        if (!w.empty()) out.push_back(w);
    return out;
}

std::string eloText(double elo) {
    if (std::isinf(elo)) return elo > 0 ? "+inf" : "-inf";
    // Negative numbers bring their own minus sign, so only the plus is added. Zero becomes "+0.0",
    // and -0.04 rounds to "-0.0".
    return (elo >= 0 ? "+" : "") + fixed(elo, 1);
}

// Each line starts with a name padded to the same column; a new line should keep that width.
std::string pairedText(const PairedProgress& p, const PairedLabels& labels,
                       const std::optional<SprtSettings>& sprt, ClockMode clock, uint64_t seed) {
    std::string t;
    if (sprt) {
        t += "sprt        " + labels.a + " against " + labels.b + ": H1 Elo >= " + fixed(sprt->elo1, 1) +
             ", H0 Elo <= " + fixed(sprt->elo0, 1) + ", alpha " + fixed(sprt->alpha, 3) + ", beta " +
             fixed(sprt->beta, 3) + "\n";
    }
    const int64_t pairs = p.pentanomial.pairs();
    // The match figure is twice the scored pairs, so the leg that was played in a failed pair is
    // not in it. With 7 scored pairs and 1 failed one it says 14 matches.
    t += "pairs       " + std::to_string(pairs) + " (" + std::to_string(2 * pairs) + " matches)";
    if (p.failedPairs > 0) t += ", " + std::to_string(p.failedPairs) + " with a failed match, not counted";
    t += "\n";
    t += "pentanomial " + countsText(p.pentanomial) + " (pairs of 0, 0.5, 1, 1.5, 2 points for " + labels.a +
         ")\n";
    if (sprt && p.sprt) {
        t += "llr         " + fixed(p.sprt->llr, 3) + " (bounds " + fixed(p.sprt->bounds.lower, 3) + " .. " +
             fixed(p.sprt->bounds.upper, 3) + ")\n";
        t += "verdict     " + verdictLine(p.sprt->verdict, labels, *sprt) + "\n";
    }
    // The wording after the figure must follow the estimate chosen here: allowsForStop tells
    // whether the test's stop was taken into account. Without a test neither wording is added.
    const SequentialElo elo = reportedElo(p, sprt);
    t += "elo         " + intervalText(elo.estimate) + " for " + labels.a;
    if (sprt && p.sprt)
        t += elo.allowsForStop ? ", allowing for the stop (median-unbiased)"
                               : ", fixed-sample (next to no spread: the stop barely matters)";
    t += "\n";
    t += "clock       " + clockText(clock, seed) + "\n";
    for (const std::string& w : sideWarnings(p.sides, labels)) t += "warning     " + w + "\n";
    return t;
}

// Built by hand, so commas matter: members after the first bring their own leading comma, which
// lets the optional test members drop out without breaking the object.
std::string pairedJson(const PairedProgress& p, const PairedLabels& labels,
                       const std::optional<SprtSettings>& sprt, ClockMode clock, uint64_t seed) {
    const SequentialElo reported = reportedElo(p, sprt);
    const EloEstimate& e = reported.estimate;
    // Labels go through jsonString because they are free text; the fixed keys are written as they
    // are.
    std::string j = "{\"first\":" + jsonString(labels.a) + ",\"second\":" + jsonString(labels.b);
    j += ",\"pairs\":" + std::to_string(p.pentanomial.pairs());
    j += ",\"matches\":" + std::to_string(2 * p.pentanomial.pairs());
    j += ",\"failed_pairs\":" + std::to_string(p.failedPairs);
    j += ",\"pentanomial\":[";
    for (std::size_t i = 0; i < 5; ++i) j += (i ? "," : "") + std::to_string(p.pentanomial.counts[i]);
    j += "]";
    // Without a test these keys are absent, not null, so a reader has to allow for that.
    if (sprt && p.sprt) {
        j += ",\"sprt\":{\"elo0\":" + jsonNumber(sprt->elo0) + ",\"elo1\":" + jsonNumber(sprt->elo1) +
             ",\"alpha\":" + jsonNumber(sprt->alpha) + ",\"beta\":" + jsonNumber(sprt->beta) +
             ",\"max_pairs\":" + std::to_string(sprt->maxPairs) + "}";
        j += ",\"llr\":" + jsonNumber(p.sprt->llr) + ",\"lower\":" + jsonNumber(p.sprt->bounds.lower) +
             ",\"upper\":" + jsonNumber(p.sprt->bounds.upper);
        j += ",\"verdict\":\"" + verdictName(p.sprt->verdict) + "\"";
    }
    j += ",\"elo\":" + jsonNumber(e.elo) + ",\"elo_low\":" + jsonNumber(e.low) +
         ",\"elo_high\":" + jsonNumber(e.high);
    // The first literal is made a std::string because two character pointers cannot be added with
    // +.
    j +=
        std::string(",\"elo_method\":\"") + (reported.allowsForStop ? "stopped test" : "fixed sample") + "\"";
    if (sprt && p.sprt) {
        // Worked out afresh from the counts, since e may hold the figures that allow for the stop.
        const EloEstimate fixedSample = estimateElo(p.pentanomial);
        j += ",\"fixed_elo\":" + jsonNumber(fixedSample.elo) +
             ",\"fixed_elo_low\":" + jsonNumber(fixedSample.low) +
             ",\"fixed_elo_high\":" + jsonNumber(fixedSample.high);
    }
    j += ",\"warnings\":[";
    const std::vector<std::string> warnings = sideWarnings(p.sides, labels);
    for (std::size_t i = 0; i < warnings.size(); ++i) j += (i ? "," : "") + jsonString(warnings[i]);
    j += "]";
    j += ",\"clock\":\"" + std::string(clock == ClockMode::Match ? "match" : "wall") + "\"";
    // The seed is given only with the match clock and is null with the wall clock. Both branches
    // must be strings for the conditional to compile.
    j += ",\"seed\":" + (clock == ClockMode::Match ? std::to_string(seed) : std::string("null"));
    j += "}";
    return j;
}

// The Elo here is the fixed-sample one even during a test, so it can differ from the closing
// figure, which may allow for the stop.
std::string pairedProgressLine(const PairedProgress& p) {
    std::string line =
        "pairs " + std::to_string(p.pentanomial.pairs()) + "  [" + countsText(p.pentanomial) + "]";
    if (p.sprt)
        line += "  llr " + fixed(p.sprt->llr, 2) + " (" + fixed(p.sprt->bounds.lower, 2) + " .. " +
                fixed(p.sprt->bounds.upper, 2) + ")";
    const EloEstimate e = estimateElo(p.pentanomial);
    // Until a pair has been scored, for instance when the first one failed, there is no Elo and
    // this part is left out.
    if (!std::isnan(e.elo))
        line += "  elo " + eloText(e.elo) + " (" + eloText(e.low) + " .. " + eloText(e.high) + ")";
    return line;
}

}  // namespace tarvo

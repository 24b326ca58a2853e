// The extension's paired matches and their statistics: the pentanomial
// counts, Elo with its interval and the sequential test that tarvo-match
// --pairs and --sprt use, and parts of a paired run for the league's
// workers. The statistics are the runner's own, not a second copy.
#include <pybind11/stl.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "binding_common.h"
#include "fork_memory.h"
#include "runner/match_recipe.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/paired_matches.h"
#include "runner/paired_report.h"
#include "runner/sprt.h"
#include "simulation/match_constants.h"

namespace tarvo::python {

namespace {

Pentanomial pentanomialOf(const std::vector<int64_t>& counts) {
    if (counts.size() != 5)
        throw py::value_error("a pentanomial is five counts (pairs of 0, 0.5, 1, 1.5, 2 points)");
    Pentanomial p;
    for (std::size_t i = 0; i < 5; ++i) {
        if (counts[i] < 0) throw py::value_error("pair counts must be 0 or more");
        p.counts[i] = counts[i];
    }
    return p;
}

// A figure that is not there (no pair played) is None; infinities stay
// float("inf") and float("-inf"), so that "always wins" and "always loses"
// differ (tarvo.league's --json writes them as "inf" and "-inf").
py::object number(double v) { return std::isnan(v) ? py::none() : py::object(py::float_(v)); }

py::dict eloDict(const EloEstimate& e, const char* method) {
    py::dict d;
    d["elo"] = number(e.elo);
    d["low"] = number(e.low);
    d["high"] = number(e.high);
    d["score"] = number(e.score);
    d["method"] = method;
    return d;
}

py::dict eloDict(const Pentanomial& p) { return eloDict(estimateElo(p), "fixed sample"); }

py::dict eloDict(const SequentialElo& e) {
    return eloDict(e.estimate, e.allowsForStop ? "stopped test" : "fixed sample");
}

py::list sidesList(const SideResults& r) {
    py::list out;
    for (const SideResults::Tally& t : r.sides) {
        py::dict d;
        d["wins"] = t.wins;
        d["draws"] = t.draws;
        d["losses"] = t.losses;
        out.append(d);
    }
    return out;
}

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

SprtSettings sprtSettingsOf(double elo0, double elo1, double alpha, double beta, int64_t maxPairs) {
    const SprtSettings s{elo0, elo1, alpha, beta, maxPairs};
    const std::string error = sprtSettingsError(s);
    if (!error.empty()) throw py::value_error(error);
    return s;
}

py::dict stateDict(const SprtState& s) {
    py::dict d;
    d["llr"] = s.llr;
    d["lower"] = s.bounds.lower;
    d["upper"] = s.bounds.upper;
    d["verdict"] = verdictName(s.verdict);
    return d;
}

// The run's settings from the call's, checked.
PairedRunSettings pairedSettingsOf(int ownA, int ownB, int64_t ticks, bool kickOff,
                                   const MatchClockSetting& setting, int64_t firstPair, int64_t count,
                                   int64_t jobs, const py::object& sprt) {
    if (firstPair < 0 || count < 0) throw py::value_error("first_pair and count must be 0 or more");
    if (ticks < 0) throw py::value_error("ticks must be 0 or more");
    if ((ownA != 1 && ownA != 2) || (ownB != 1 && ownB != 2))
        throw py::value_error("a module's own side is 1 or 2");
    PairedRunSettings s;
    s.ownA = ownA;
    s.ownB = ownB;
    s.ticks = ticks;
    s.kickOff = kickOff;
    s.clock = setting;
    s.pairs = count;
    s.firstPair = firstPair;
    s.jobs = std::max<int64_t>(1, jobs);
    if (!sprt.is_none()) {
        const py::dict d = sprt.cast<py::dict>();
        const SprtSettings def;
        s.sprt = sprtSettingsOf(d.contains("elo0") ? d["elo0"].cast<double>() : def.elo0,
                                d.contains("elo1") ? d["elo1"].cast<double>() : def.elo1,
                                d.contains("alpha") ? d["alpha"].cast<double>() : def.alpha,
                                d.contains("beta") ? d["beta"].cast<double>() : def.beta,
                                d.contains("max_pairs") ? d["max_pairs"].cast<int64_t>() : count);
    }
    return s;
}

// With a folder: every match's record into it, the modules named nameA and nameB.
void recordPairsInto(PairedRunSettings& s, const std::string& dir, const BatchTeams& teams,
                     const std::string& nameA, const std::string& nameB, bool claim) {
    if (dir.empty()) return;
    std::string error;
    if (!prepareRecordFolder(dir, error, claim)) throw py::value_error(error);
    s.recordDir = dir;
    MatchRecipe recipe;
    recipe.ticks = s.ticks;
    recipe.kickOff = s.kickOff;
    recipe.clock = s.clock;
    s.recordHeader = batchRecordHeader(recipe, "tarvo.league");
    const TeamSetup& setup = teams.setup();
    if (!describeModule(nameA.empty() ? setup.given[0] : nameA, teams.file(0), s.recordA, error) ||
        !describeModule(nameB.empty() ? setup.given[1] : nameB, teams.file(1), s.recordB, error))
        throw py::value_error(error);
    // A league plays sealed copies (/proc/self/fd/N): the record names the
    // file by the name the caller gives it.
    if (!nameA.empty()) s.recordA.file = nameA;
    if (!nameB.empty()) s.recordB.file = nameB;
}

py::dict pairsResultOf(const std::vector<std::pair<std::string, bool>>& lines, const PairedRunResult& r,
                       const PairedRunSettings& s, const PairedLabels& labels) {
    py::dict out;
    py::list lineList;
    for (const auto& [line, ok] : lines) lineList.append(py::make_tuple(line, ok));
    out["lines"] = lineList;
    py::list counts;
    for (int64_t c : r.progress.pentanomial.counts) counts.append(c);
    out["pentanomial"] = counts;
    out["failed_pairs"] = r.progress.failedPairs;
    out["elo"] = s.sprt && r.progress.sprt ? eloDict(sequentialTestElo(*r.progress.sprt, *s.sprt))
                                           : eloDict(r.progress.pentanomial);
    out["sides"] = sidesList(r.progress.sides);
    py::list warnings;
    for (const std::string& w : sideWarnings(r.progress.sides, labels)) warnings.append(w);
    out["warnings"] = warnings;
    out["sprt"] = r.progress.sprt ? py::object(stateDict(*r.progress.sprt)) : py::none();
    return out;
}

void registerStatistics(py::module_& m) {
    // The sequential test's defaults, as tarvo-match has them.
    const SprtSettings defaults;
    py::dict d;
    d["elo0"] = defaults.elo0;
    d["elo1"] = defaults.elo1;
    d["alpha"] = defaults.alpha;
    d["beta"] = defaults.beta;
    d["max_pairs"] = defaults.maxPairs;
    m.attr("SPRT_DEFAULTS") = d;

    m.def(
        "pentanomial_llr",
        [](const std::vector<int64_t>& counts, double elo0, double elo1) {
            return sprtLlr(pentanomialOf(counts), elo0, elo1);
        },
        py::arg("counts"), py::arg("elo0"), py::arg("elo1"),
        "The generalised log-likelihood ratio of Elo elo1 against elo0 for pentanomial counts.");
    m.def(
        "estimate_elo", [](const std::vector<int64_t>& counts) { return eloDict(pentanomialOf(counts)); },
        py::arg("counts"),
        "Elo with its 95 % interval for a fixed number of pairs: a dict of elo, low, high, score, method.");
    m.def(
        "sequential_elo",
        [](const std::vector<int64_t>& counts, double elo0, double elo1, double alpha, double beta,
           int64_t maxPairs) {
            const SprtSettings s = sprtSettingsOf(elo0, elo1, alpha, beta, maxPairs);
            return eloDict(sequentialTestElo(sprtState(pentanomialOf(counts), s), s));
        },
        py::arg("counts"), py::arg("elo0") = SprtSettings{}.elo0, py::arg("elo1") = SprtSettings{}.elo1,
        py::arg("alpha") = SprtSettings{}.alpha, py::arg("beta") = SprtSettings{}.beta,
        py::arg("max_pairs") = SprtSettings{}.maxPairs,
        "The Elo a sequential test that ended at these counts reports, allowing for its stop (method "
        "\"stopped test\"), or the fixed-sample figures where a sample has next to no spread (\"fixed "
        "sample\").");
    m.def(
        "sprt_state",
        [](const std::vector<int64_t>& counts, double elo0, double elo1, double alpha, double beta,
           int64_t maxPairs) {
            return stateDict(
                sprtState(pentanomialOf(counts), sprtSettingsOf(elo0, elo1, alpha, beta, maxPairs)));
        },
        py::arg("counts"), py::arg("elo0") = SprtSettings{}.elo0, py::arg("elo1") = SprtSettings{}.elo1,
        py::arg("alpha") = SprtSettings{}.alpha, py::arg("beta") = SprtSettings{}.beta,
        py::arg("max_pairs") = SprtSettings{}.maxPairs,
        "Where a sequential test stands: a dict of llr, lower, upper, verdict.");
}

}  // namespace

void registerPairs(py::module_& m) {
    registerStatistics(m);
    // Pairs first_pair+1 .. first_pair+count of a paired run, as tarvo-match
    // --pairs plays them (each match in a process of its own forked from
    // this one). With sprt (a dict of elo0, elo1, alpha, beta, max_pairs) the
    // run stops once the test has its answer; with record_dir, each match's
    // record goes to record_dir/match-N.tarvo, naming the modules name_a and
    // name_b (claim_record_folder=False: the caller holds the folder, as a
    // league run does for all its workers). The module hosts share the
    // machine as for machine_jobs matches at once there (0: jobs; a league's workers count them all). Returns a
    // dict: lines (each match's JSON line and whether it was played, in match
    // order), pentanomial, failed_pairs, elo (with sprt, allowing for the
    // stop), sides (module a's wins, draws and losses as team 1 and as team
    // 2), warnings (tarvo-match's side warnings) and sprt (or None).
    m.def(
        "play_pairs",
        [](const std::string& a, int ownA, const std::string& b, int ownB, int64_t ticks, bool kickOff,
           const std::string& clock, const py::object& seed, int64_t firstPair, int64_t count, int64_t jobs,
           bool isolated, int64_t budgetMs, int64_t hardLimitMs, const py::object& sprt,
           const std::string& recordDir, const std::string& nameA, const std::string& nameB,
           int64_t machineJobs, bool claimRecordFolder) {
            const MatchClockSetting setting = clockSetting(clock, seed);
            PairedRunSettings s =
                pairedSettingsOf(ownA, ownB, ticks, kickOff, setting, firstPair, count, jobs, sprt);
            // As tarvo-match --pairs: each module read once, loaded once in a
            // host here (a module that cannot load fails the call, not each
            // match) or bound once for the life of the process.
            const Isolation iso = isolationOf(isolated, budgetMs, hardLimitMs, ticks);
            const std::shared_ptr<const BatchTeams> teams = batchTeams(
                a, b, iso, ticks, std::max<int64_t>(1, machineJobs > 0 ? machineJobs : s.jobs), py::none());
            recordPairsInto(s, recordDir, *teams, nameA, nameB, claimRecordFolder);
            std::vector<std::pair<std::string, bool>> lines;
            PairedRunResult r;
            {
                py::gil_scoped_release release;
                const ForkWithoutInterpreter lean;
                PairedRunCallbacks callbacks;
                callbacks.match = [&](int64_t match, const MatchOutcome& o) {
                    lines.emplace_back(
                        o.ok ? pairedMatchJson(match, o.result) : failedMatchJson(match, o.error, setting),
                        o.ok);
                };
                r = runPairs(s, *teams, callbacks);
            }
            const PairedLabels labels{nameA.empty() ? fileName(a) : nameA,
                                      nameB.empty() ? fileName(b) : nameB};
            return pairsResultOf(lines, r, s, labels);
        },
        py::arg("a"), py::arg("own_a"), py::arg("b"), py::arg("own_b"), py::arg("ticks"), py::arg("kickoff"),
        py::arg("clock"), py::arg("seed"), py::arg("first_pair"), py::arg("count"), py::arg("jobs") = 1,
        py::arg("isolated") = false, py::arg("budget_ms") = kDefaultBudgetMs,
        py::arg("hard_limit_ms") = kDefaultHardLimitMs, py::arg("sprt") = py::none(),
        py::arg("record_dir") = "", py::arg("name_a") = "", py::arg("name_b") = "",
        py::arg("machine_jobs") = 0, py::arg("claim_record_folder") = true);
}

}  // namespace tarvo::python

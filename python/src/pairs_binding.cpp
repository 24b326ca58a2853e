// The extension's paired matches and their statistics: the pentanomial
// counts, Elo with its interval and the sequential test that tarvo-match
// --pairs and --sprt use, and parts of a paired run for the league's
// workers. The statistics are the runner's own, not a second copy.
#include <pybind11/stl.h>

#include <cmath>
#include <map>

#include "binding_common.h"
#include "loader/module_file.h"
#include "loader/module_loader.h"
#include "runner/leg_teams.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/paired_matches.h"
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

// NaN and infinities have no place in JSON: None stands for them.
py::object number(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::none(); }

py::dict eloDict(const Pentanomial& p) {
    const EloEstimate e = estimateElo(p);
    py::dict d;
    d["elo"] = number(e.elo);
    d["low"] = number(e.low);
    d["high"] = number(e.high);
    d["score"] = number(e.score);
    return d;
}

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

}  // namespace

void registerPairs(py::module_& m) {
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
        py::arg("counts"), "Elo with its 95 % interval: a dict of elo, low, high, score.");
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

    // Pairs first_pair+1 .. first_pair+count of a paired run, as tarvo-match
    // --pairs plays them (each match in a process of its own forked from
    // this one). With sprt (a dict of elo0, elo1, alpha, beta, max_pairs) the
    // run stops once the test has its answer; with record_dir, each match's
    // record goes to record_dir/match-N.tarvo, naming the modules name_a and
    // name_b. Returns a dict: lines (each
    // match's JSON line and whether it was played, in match order),
    // pentanomial, failed_pairs, elo, and sprt (or None).
    m.def(
        "play_pairs",
        [](const std::string& a, int ownA, const std::string& b, int ownB, int64_t ticks, bool kickOff,
           const std::string& clock, const py::object& seed, int64_t firstPair, int64_t count, int64_t jobs,
           bool isolated, int64_t budgetMs, int64_t hardLimitMs, const py::object& sprt,
           const std::string& recordDir, const std::string& nameA, const std::string& nameB) {
            const MatchClockSetting setting = clockSetting(clock, seed);
            if (firstPair < 0 || count < 0) throw py::value_error("first_pair and count must be 0 or more");
            if (ticks < 0) throw py::value_error("ticks must be 0 or more");
            if ((ownA != 1 && ownA != 2) || (ownB != 1 && ownB != 2))
                throw py::value_error("a module's own side is 1 or 2");
            PairedRunSettings s;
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
            if (!recordDir.empty()) {
                std::string error;
                if (!prepareRecordFolder(recordDir, error)) throw py::value_error(error);
                s.recordDir = recordDir;
                RecordHeader& h = s.recordHeader;
                h.tarvoVersion = tarvoVersion();
                h.program = "tarvo.league";
                h.ticks = ticks;
                h.kickOff = kickOff;
                h.clock = setting.mode;
                h.seed = setting.mode == ClockMode::Match ? setting.seed : 0;
                if (!describeModule(nameA.empty() ? a : nameA, a, s.recordA, error) ||
                    !describeModule(nameB.empty() ? b : nameB, b, s.recordB, error))
                    throw py::value_error(error);
                // A league plays sealed copies (/proc/self/fd/N): the record
                // names the file by the name the caller gives it.
                if (!nameA.empty()) s.recordA.file = nameA;
                if (!nameB.empty()) s.recordB.file = nameB;
            }
            const Isolation iso = isolationOf(isolated, budgetMs, hardLimitMs, ticks);
            LegTeamsFn teams;
            // Each module read once into a sealed copy that every host of
            // this call loads, whatever happens to the file meanwhile.
            ModuleFile files[2];
            if (iso.on) {
                // Each module loads once in a host here, so a module that
                // cannot load fails the call, not each match.
                TeamSetup setup = iso.setup;
                setup.given[0] = a;
                setup.given[1] = b;
                std::string error;
                if (!setup.openModules(files, error)) throwBindError(error);
                setup.files[0] = &files[0];
                setup.files[1] = &files[1];
                std::vector<std::string> notices;
                if (!setup.checkHosted(ticks > 0 ? ticks : kNoSetLength, error, notices))
                    throwBindError(error);
                for (const std::string& line : notices)
                    PyErr_WarnEx(PyExc_RuntimeWarning, ("tarvo: " + line).c_str(), 1);
                teams = hostedLegTeams(a, b, iso.settings, files[0].fd(), files[1].fd());
                s.keepOpen = {files[0].fd(), files[1].fd()};
            } else {
                // One binding per pair of files for the life of the process.
                static std::map<std::pair<std::string, std::string>, BoundModules> bound;
                auto it = bound.find({a, b});
                if (it == bound.end()) {
                    BoundModules modules;
                    std::string error;
                    if (!bindTeams(a, b, modules, error)) throwBindError(error);
                    it = bound.emplace(std::make_pair(a, b), modules).first;
                }
                teams = boundLegTeams(it->second.team1, it->second.team2);
            }
            std::vector<std::pair<std::string, bool>> lines;
            PairedRunResult r;
            {
                py::gil_scoped_release release;
                PairedRunCallbacks callbacks;
                callbacks.match = [&](int64_t match, const MatchOutcome& o) {
                    lines.emplace_back(
                        o.ok ? pairedMatchJson(match, o.result) : failedMatchJson(match, o.error, setting),
                        o.ok);
                };
                r = runPairs(s, SidedModule{a, ownA}, SidedModule{b, ownB}, teams, callbacks);
            }
            py::dict out;
            py::list lineList;
            for (const auto& [line, ok] : lines) lineList.append(py::make_tuple(line, ok));
            out["lines"] = lineList;
            py::list counts;
            for (int64_t c : r.progress.pentanomial.counts) counts.append(c);
            out["pentanomial"] = counts;
            out["failed_pairs"] = r.progress.failedPairs;
            out["elo"] = eloDict(r.progress.pentanomial);
            out["sprt"] = r.progress.sprt ? py::object(stateDict(*r.progress.sprt)) : py::none();
            return out;
        },
        py::arg("a"), py::arg("own_a"), py::arg("b"), py::arg("own_b"), py::arg("ticks"), py::arg("kickoff"),
        py::arg("clock"), py::arg("seed"), py::arg("first_pair"), py::arg("count"), py::arg("jobs") = 1,
        py::arg("isolated") = false, py::arg("budget_ms") = kDefaultBudgetMs,
        py::arg("hard_limit_ms") = kDefaultHardLimitMs, py::arg("sprt") = py::none(),
        py::arg("record_dir") = "", py::arg("name_a") = "", py::arg("name_b") = "");
}

}  // namespace tarvo::python

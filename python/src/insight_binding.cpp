// The extension's statistics and re-runs: a record played again with its
// statistics, and a team re-run against a record.
#include <pybind11/stl.h>

#include "binding_common.h"
#include "loader/module_loader.h"
#include "record/record.h"
#include "runner/match_log.h"
#include "runner/match_records.h"
#include "runner/match_report.h"
#include "runner/paired_matches.h"
#include "runner/rerun.h"

namespace tarvo::python {

namespace {

[[noreturn]] void throwDiverged(const std::string& path, int64_t tick, const std::string& what) {
    throw py::value_error(path + ": the match diverges from its record at tick " + std::to_string(tick) +
                          " (" + what + ")");
}

Record readOrRaise(const std::string& path) {
    Record record;
    std::string error;
    if (!readRecord(path, record, error)) throw py::value_error(error);
    return record;
}

// The team to re-run: a module path (bound here, or in a host of its own) or
// a Python strategy. `own` gets the side it was written for where it says
// (PATH:1, PATH:2, a Python team's played_across), else stays 0: the record's.
OwnedTeam rerunTeam(const py::object& given, int side, const Isolation& iso, int& own) {
    own = 0;
    if (isModulePath(given)) {
        SidedModule m;
        std::string error;
        if (!parseSidedModule(pathOf(given), 0, m, error)) throw py::value_error(error);
        own = m.own;
        const std::string& path = m.path;
        if (iso.on) return {isolatedTeam(side, path, iso.settings), false, path};
        const ModuleBinding b = bindStrategyModule("team " + std::to_string(side), path);
        if (!b.ok) throwBindError(b.error);
        return moduleTeam(b.module, path);
    }
    if (isPythonStrategy(given)) {
        if (py::hasattr(given, "played_across"))
            own = py::bool_(given.attr("played_across")) ? 3 - side : side;
        return pythonTeam(given, side);
    }
    throw py::type_error("expected a module path or an object with place() and decide(), got " +
                         py::str(given.get_type().attr("__name__")).cast<std::string>());
}

}  // namespace

void registerInsight(py::module_& m) {
    // tarvo-match --replay FILE --stats --json.
    m.def(
        "replay_stats_json",
        [](const std::string& path) {
            const Record record = readOrRaise(path);
            ReplayOutcome outcome;
            {
                py::gil_scoped_release release;
                outcome = replayMatch(record, {}, true);
            }
            if (outcome.diverged) throwDiverged(path, outcome.divergedAt, outcome.divergence);
            return matchJson(record.header.match, outcome.result);
        },
        py::arg("path"));

    // tarvo-match --replay FILE --log --json [--team T --robot R --kind K,.. --grep TEXT]:
    // the rows as one JSON array.
    m.def(
        "log_json",
        [](const std::string& path, int team, int robot, const std::vector<std::string>& kinds,
           const std::string& text) {
            if (team < 0 || team > 2) throw py::value_error("team must be 1 or 2");
            if (robot < 0 || robot > 3) throw py::value_error("robot must be 1, 2 or 3");
            for (const std::string& k : kinds)
                if (!isLogKindName(k))
                    throw py::value_error("no log rows of kind '" + k + "' (kinds: " + logKindNames() + ")");
            const Record record = readOrRaise(path);
            MatchLog log;
            {
                py::gil_scoped_release release;
                log = buildMatchLog(record);
            }
            if (log.diverged) throwDiverged(path, log.divergedAt, log.divergence);
            const LogFilter filter{team, robot, text, kinds};
            std::string out = "[";
            for (const LogRow& row : log.rows)
                if (logRowMatches(row, filter)) out += (out.size() > 1 ? "," : "") + logRowJson(row);
            return out + "]";
        },
        py::arg("path"), py::arg("team") = 0, py::arg("robot") = 0,
        py::arg("kinds") = std::vector<std::string>{}, py::arg("text") = "");

    // tarvo-match --replay FILE --rerun T=MODULE [--rerun-all] --json.
    m.def(
        "rerun_json",
        [](const std::string& path, int side, const py::object& module, bool all, bool isolated,
           int64_t budgetMs, int64_t hardLimitMs) {
            if (side != 1 && side != 2) throw py::value_error("team must be 1 or 2");
            const Record record = readOrRaise(path);
            const Isolation iso = isolationOf(isolated, budgetMs, hardLimitMs, record.header.ticks);
            int own = 0;
            OwnedTeam owned = rerunTeam(module, side, iso, own);
            RerunOutcome outcome;
            runCore(owned.python, [&] { outcome = rerunMatch(record, side, *owned.team, all, own); });
            if (outcome.diverged) throwDiverged(path, outcome.divergedAt, outcome.divergence);
            return rerunJson(outcome, side, owned.label);
        },
        py::arg("path"), py::arg("team"), py::arg("module"), py::arg("all") = true,
        py::arg("isolated") = false, py::arg("budget_ms") = 50, py::arg("hard_limit_ms") = 1000);
}

}  // namespace tarvo::python

// The extension's batches: parts of a batch of module matches played as
// tarvo-match plays them, for the tournament's workers.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <map>

#include "binding_common.h"
#include "isolation/machine_share.h"
#include "loader/module_loader.h"
#include "loader/sided_team.h"
#include "runner/debug_observer.h"
#include "runner/match_play.h"
#include "runner/match_pool.h"
#include "runner/match_report.h"
#include "runner/team_setup.h"

namespace tarvo::python {

namespace {

// The runner's JSON line of each match of a part, in match order, and
// whether it was played.
py::list linesOf(const std::vector<std::optional<MatchOutcome>>& outcomes, int64_t first,
                 const MatchClockSetting& setting) {
    py::list out;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const int64_t number = first + static_cast<int64_t>(i) + 1;
        if (!outcomes[i]) {
            out.append(py::make_tuple(failedMatchJson(number, "the match was not played", setting), false));
            continue;
        }
        const MatchOutcome& o = *outcomes[i];
        out.append(py::make_tuple(
            o.ok ? matchJson(number, o.result) : failedMatchJson(number, o.error, setting), o.ok));
    }
    return out;
}

// One match as tarvo-match plays it, so that a seed's lines are the same
// from either: each module told its own side, and what it draws counted.
MatchResult playAsTheRunner(const Teams& teams, int64_t ticks, bool kickOff, const MatchClockSetting& setting,
                            int64_t match, const std::function<void(int64_t)>& progress) {
    SidedTeams sided(teams, 1, 2);
    DebugObserver debug;
    MatchResult result = playMatch(sided.teams, ticks, kickOff, setting, match, progress, &debug);
    debug.report(result);
    return result;
}

}  // namespace

void registerBatches(py::module_& m) {
    // A part of a batch of module matches, played as tarvo-match plays them
    // (each match in a process of its own, forked from this one): match
    // numbers first+1 .. first+count of the seed. Returns one JSON line per
    // match, in match order, and whether it was played. The module hosts
    // spin while they wait when `spin` says so, or (None) by tarvo-match's
    // rule for `machine_jobs` matches at once on this machine (0: `jobs`),
    // which also shares out the memory the hosts may map.
    m.def(
        "play_matches",
        [](const std::string& team1, const std::string& team2, int64_t ticks, bool kickOff,
           const std::string& clock, const py::object& seed, int64_t first, int64_t count, int64_t jobs,
           bool isolated, int64_t budgetMs, int64_t hardLimitMs, const py::object& spin,
           int64_t machineJobs) {
            const MatchClockSetting setting = clockSetting(clock, seed);
            if (first < 0 || count < 0) throw py::value_error("first and count must be 0 or more");
            if (ticks < 0) throw py::value_error("ticks must be 0 or more");
            const Isolation iso = isolationOf(isolated, budgetMs, hardLimitMs, ticks);
            if (iso.on) {
                // As tarvo-match plays a batch: each module loads once in a
                // quiet host here (a module that cannot load fails the call,
                // not each match), and every match process starts both hosts
                // of its own before it waits for either.
                TeamSetup setup = iso.setup;
                setup.given[0] = team1;
                setup.given[1] = team2;
                std::string error;
                // Each module read once into a sealed copy that every host of
                // this call loads, whatever happens to the file meanwhile.
                ModuleFile files[2];
                if (!setup.openModules(files, error)) throwBindError(error);
                setup.files[0] = &files[0];
                setup.files[1] = &files[1];
                std::vector<std::string> notices;
                if (!setup.checkHosted(ticks, error, notices)) throwBindError(error);
                for (const std::string& line : notices)
                    PyErr_WarnEx(PyExc_RuntimeWarning, ("tarvo: " + line).c_str(), 1);
                // Hosts spin while they wait only while the processors free
                // now leave room for the matches at once on this machine (the
                // tournament counts its workers there); budgets count
                // processor time either way.
                IsolationSettings settings = machineShared(iso.settings, machineJobs, jobs);
                settings.spin = spin.is_none()      ? MatchShare::Mode::Judged
                                : spin.cast<bool>() ? MatchShare::Mode::Always
                                                    : MatchShare::Mode::Never;
                std::vector<std::optional<MatchOutcome>> outcomes(static_cast<std::size_t>(count));
                {
                    py::gil_scoped_release release;
                    ContractTeams none(StrategyModule{}, StrategyModule{});
                    MatchPool pool(none, ticks, kickOff, setting);
                    pool.setFirstMatch(first);
                    pool.keepOpen({files[0].fd(), files[1].fd()});
                    pool.setPlay([&](int64_t match, const std::function<void(int64_t)>& progress,
                                     MatchResult& result, std::string&) {
                        HostedTeams<IsolatedTeam> hosts(team1, team2, settings, files[0].fd(), files[1].fd());
                        result = playAsTheRunner(hosts.teams(), ticks, kickOff, setting, match, progress);
                        return true;
                    });
                    pool.run(count, std::max<int64_t>(1, jobs), [&](int64_t i, MatchOutcome o) {
                        outcomes[static_cast<std::size_t>(i)] = std::move(o);
                    });
                }
                return linesOf(outcomes, first, setting);
            }
            // One binding per pair of files for the life of the process: a
            // worker plays many parts, and a second copy of a module (one
            // file on both sides) is made once.
            static std::map<std::pair<std::string, std::string>, BoundModules> bound;
            auto it = bound.find({team1, team2});
            if (it == bound.end()) {
                BoundModules modules;
                std::string error;
                if (!bindTeams(team1, team2, modules, error)) throwBindError(error);
                it = bound.emplace(std::make_pair(team1, team2), modules).first;
            }
            const BoundModules modules = it->second;
            std::vector<std::optional<MatchOutcome>> outcomes(static_cast<std::size_t>(count));
            {
                py::gil_scoped_release release;
                ContractTeams teams(modules.team1, modules.team2);
                MatchPool pool(teams, ticks, kickOff, setting);
                pool.setFirstMatch(first);
                pool.setPlay([&](int64_t match, const std::function<void(int64_t)>& progress,
                                 MatchResult& result, std::string&) {
                    result = playAsTheRunner(teams, ticks, kickOff, setting, match, progress);
                    return true;
                });
                pool.run(count, std::max<int64_t>(1, jobs), [&](int64_t i, MatchOutcome o) {
                    outcomes[static_cast<std::size_t>(i)] = std::move(o);
                });
            }
            return linesOf(outcomes, first, setting);
        },
        py::arg("team1"), py::arg("team2"), py::arg("ticks"), py::arg("kickoff"), py::arg("clock"),
        py::arg("seed"), py::arg("first"), py::arg("count"), py::arg("jobs") = 1, py::arg("isolated") = false,
        py::arg("budget_ms") = kDefaultBudgetMs, py::arg("hard_limit_ms") = kDefaultHardLimitMs,
        py::arg("spin") = py::none(), py::arg("machine_jobs") = 0);
}

}  // namespace tarvo::python

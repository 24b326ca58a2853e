// The extension's batches: parts of a batch of module matches played as
// tarvo-match plays them, for the tournament's workers.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>

#include "binding_common.h"
#include "fork_memory.h"
#include "runner/match_pool.h"
#include "runner/match_recipe.h"
#include "runner/match_report.h"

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
            const std::shared_ptr<const BatchTeams> shared = batchTeams(
                team1, team2, iso, ticks, std::max<int64_t>(1, machineJobs > 0 ? machineJobs : jobs), spin);
            const BatchTeams& teams = *shared;
            // Each match as tarvo-match plays it (each module told its own
            // side, what it draws counted), so a seed's lines are the same
            // from either.
            MatchRecipe recipe;
            recipe.ticks = ticks;
            recipe.kickOff = kickOff;
            recipe.clock = setting;
            std::vector<std::optional<MatchOutcome>> outcomes(static_cast<std::size_t>(count));
            {
                py::gil_scoped_release release;
                const ForkWithoutInterpreter lean;
                Teams none;
                MatchPool pool(none, ticks, kickOff, setting);
                pool.setFirstMatch(first);
                pool.keepOpen(teams.keepOpen());
                pool.setPlay(recipePlay(recipe, teams));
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

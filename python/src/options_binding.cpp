// tarvo-match's option rules for the Python command lines: the tournament
// and the league hand the values they share with tarvo-match to its own
// parser, so that all three accept and refuse the same values, in the same
// words.
#include <pybind11/stl.h>

#include "binding_common.h"
#include "runner/match_options.h"

namespace tarvo::python {

void registerOptions(py::module_& m) {
    m.def(
        "match_options",
        [](const std::vector<std::string>& args) {
            std::vector<const char*> argv{"tarvo-match"};
            for (const std::string& a : args) argv.push_back(a.c_str());
            MatchOptions o;
            std::string error;
            if (!parseMatchOptions(static_cast<int>(argv.size()), argv.data(), o, error))
                throw py::value_error(error);
            py::dict d;
            d["ticks"] = o.ticks;
            d["kickoff"] = o.kickOff;
            d["matches"] = o.matches;
            d["jobs"] = o.jobs;
            d["in_process"] = o.inProcess;
            d["budget_ms"] = o.budgetMs;
            d["hard_limit_ms"] = o.hardLimitMs;
            d["overrun_limit"] = o.overrunPercent;
            d["wall_limit"] = o.wallFactor;
            d["clock"] = clockModeName(o.clock);
            d["seed"] = o.seed ? py::object(py::int_(*o.seed)) : py::none();
            d["elo0"] = o.elo0;
            d["elo1"] = o.elo1;
            d["alpha"] = o.alpha;
            d["beta"] = o.beta;
            d["max_pairs"] = o.maxPairs;
            return d;
        },
        py::arg("args"),
        "tarvo-match's options as its parser reads them: a dict of the values, or ValueError with "
        "tarvo-match's message.");
}

}  // namespace tarvo::python

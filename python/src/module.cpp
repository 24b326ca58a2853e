// tarvo._core: the core, matches and the training environment's engine for
// Python. The pure-Python package `tarvo` builds its public API on this; each
// area registers itself from a file of its own.
#include <pybind11/pybind11.h>

#include <dlfcn.h>

#include "binding_common.h"
#include "env_core.h"
#include "fork_memory.h"
#include "isolation/machine_share.h"
#include "isolation/terminal_text.h"
#include "loader/host_clock.h"
#include "loader/match_clock.h"
#include "simulation/match_constants.h"

namespace py = pybind11;
using namespace tarvo;
using namespace tarvo::python;

PYBIND11_MODULE(_core, m) {
    m.doc() = "TARVO's core for Python (use the package tarvo, not this module)";
    // Before numpy is imported below, whose objects are most of a worker's.
    trackInterpreterArenas();
    PYBIND11_NUMPY_DTYPE(BodyView, heading, x, y, vx, vy);
    PYBIND11_NUMPY_DTYPE_EX(tarvo::Body, heading, "heading", turnLeft, "turn_left", size, "size", x, "x", y,
                            "y", vx, "vx", vy, "vy", accX, "acc_x", accY, "acc_y", color, "color");
    setBodyViewDtype(py::dtype::of<BodyView>());
    registerTeamError(m);
    // The shipped modules look up the host's time-of-day function in the
    // process's global scope, and Python loads extensions RTLD_LOCAL: open
    // this extension once more, into the global scope, before any module is.
    {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&tarvo_host_time_of_day), &info) == 0 ||
            info.dli_fname == nullptr ||
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr)
            throw std::runtime_error("tarvo: cannot serve the match clock to modules");
    }
    m.attr("SHIPPED_MODULE_DIR") = shippedModuleDir();
    m.attr("TICKS_PER_SECOND") = kTicksPerSecond;
    m.attr("DECISION_PERIOD") = kDecisionPeriod;
    m.attr("DEFAULT_TICKS") = kDefaultTicks;
    m.attr("MAX_TICKS") = kMaxTicks;
    m.attr("DEFAULT_BUDGET_MS") = kDefaultBudgetMs;
    m.attr("DEFAULT_HARD_LIMIT_MS") = kDefaultHardLimitMs;
    m.attr("MAX_LIMIT_MS") = kMaxLimitMs;
    m.attr("MAX_SEED") = kMaxSeed;
    m.attr("MAX_AGENT_SPEED") = kMaxAgentSpeed;
    m.attr("MAX_AGENT_TURN") = kMaxAgentTurn;
    m.attr("body_dtype") = py::dtype::of<Body>();
    m.attr("view_dtype") = py::dtype::of<BodyView>();

    m.def(
        "seed_from_wall_clock", [] { return seedFromWallClock(); },
        "A fresh seed drawn from the wall clock, as tarvo-match draws one.");
    m.def("usable_processors", &usableProcessors,
          "Processors this process may use: its affinity, lowered to its cgroup's CPU quota.");
    m.def("match_start_time_of_day", &matchStartTimeOfDay, py::arg("seed"), py::arg("match"));
    m.def(
        "terminal_text",
        [](const py::bytes& text) {
            const std::string escaped = terminalText(std::string(text));
            return py::str(escaped);
        },
        py::arg("text"),
        "Text from a module or a shared file made safe for a terminal, as tarvo-match prints it: control "
        "characters and line breaks escaped (\\x1b, \\n, \\u009b), bytes that are no UTF-8 as \\xNN.");

    registerMatches(m);
    registerEnvironments(m);
    registerRecords(m);
    registerBatches(m);
    registerPairs(m);
    registerInsight(m);
    registerOptions(m);
}

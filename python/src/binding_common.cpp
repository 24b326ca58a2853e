#include "binding_common.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "loader/module_loader.h"
#include "runner/shared_options.h"

namespace tarvo::python {

namespace {

// A module team keeps its binding's description for messages.
class ModuleTeam : public ContractTeam {
public:
    explicit ModuleTeam(StrategyModule m) : ContractTeam(m) {}
};

}  // namespace

std::recursive_mutex coreMutex;

const std::string& shippedModuleDir() {
    static const std::string dir = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&throwBindError), &info) == 0 || info.dli_fname == nullptr)
            return std::string(TARVO_SHIPPED_MODULE_DIR);
        const std::string extension = info.dli_fname;
        const std::size_t slash = extension.find_last_of('/');
        const std::string folder = slash == std::string::npos ? std::string(".") : extension.substr(0, slash);
        char real[PATH_MAX];
        const auto resolved = [&](const std::string& path) {
            return realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
        };
        // In the build tree the build's bin/; installed, a copy inside the
        // package (a wheel), or the system's: a Debian package puts this
        // package in <prefix>/lib/python3/dist-packages/tarvo and them in
        // <prefix>/lib/<multiarch>/tarvo.
        if (resolved(folder) == resolved(TARVO_PYTHON_PACKAGE_BUILD_DIR))
            return std::string(TARVO_SHIPPED_MODULE_DIR);
        for (const std::string& candidate :
             {folder + "/bin", folder + "/../../../../" TARVO_INSTALL_PRIVATE_DIR}) {
            const std::string found = resolved(candidate);
            if (!found.empty() && access((found + "/tarvo-module-host").c_str(), X_OK) == 0) return found;
        }
        return std::string(TARVO_SHIPPED_MODULE_DIR);
    }();
    return dir;
}

void throwBindError(const std::string& error) {
    // The error must be set first: error_already_set picks up Python's current error when it is
    // built.
    PyErr_SetString(PyExc_OSError, error.c_str());
    throw py::error_already_set();
}

Isolation isolationOf(bool isolated, int64_t budgetMs, int64_t hardLimitMs, int64_t ticks) {
    // The command lines' rule and words (budget_ms is --budget-ms there).
    const std::string error = limitsError(budgetMs, hardLimitMs);
    if (!error.empty()) throw py::value_error(error);
    Isolation iso;
    iso.on = isolated;
    iso.setup.budgetMs = budgetMs;
    iso.setup.hardLimitMs = hardLimitMs;
    iso.setup.shippedDir = shippedModuleDir();
    // As the runner allows; a match of no set length gets no CPU limit.
    iso.settings = iso.setup.hostSettings(ticks > 0 ? ticks : kNoSetLength);
    return iso;
}

std::unique_ptr<IsolatedTeam> isolatedTeam(int side, const std::string& path,
                                           const IsolationSettings& settings) {
    auto team = std::make_unique<IsolatedTeam>(side, path, settings);
    // On a refusal the unique_ptr drops the new team as the exception leaves. A notice only warns
    // and the team is still returned.
    const HostVerdict verdict = judgeHost(*team, false);
    if (!verdict.ok) throwBindError(verdict.error);
    if (!verdict.notice.empty()) PyErr_WarnEx(PyExc_RuntimeWarning, ("tarvo: " + verdict.notice).c_str(), 1);
    return team;
}

// The batch's teams: a module that cannot load fails the call, not each
// match. Isolated, each module loads once in a quiet host here and the
// hosts spin by tarvo-match's rule for `atOnce` matches at once on this
// machine (the tournament counts its workers there), or as `spin` says.
// Bound in-process, once per pair of files for the life of the process: a
// worker plays many parts, and a second copy of a module (one file on both
// sides) is made once.
std::shared_ptr<const BatchTeams> batchTeams(const std::string& team1, const std::string& team2,
                                             const Isolation& iso, int64_t ticks, int64_t atOnce,
                                             const py::object& spin) {
    TeamSetup setup = iso.setup;
    setup.given[0] = team1;
    setup.given[1] = team2;
    setup.inProcess = !iso.on;
    static std::map<std::pair<std::string, std::string>, std::shared_ptr<const BatchTeams>> bound;
    if (setup.inProcess) {
        const auto it = bound.find({team1, team2});
        if (it != bound.end()) return it->second;
    }
    auto teams = std::make_shared<BatchTeams>();
    std::string error;
    std::vector<std::string> notices;
    const std::optional<bool> spinning =
        spin.is_none() ? std::nullopt : std::optional<bool>(spin.cast<bool>());
    if (!teams->prepare(setup, ticks, atOnce, error, notices, spinning)) {
        // The loader knows a bound copy by its /proc/self/fd name: the
        // copies of a binding that failed midway stay open, so that no later
        // copy reusing the number is handed the library loaded from them.
        static std::vector<std::shared_ptr<const BatchTeams>> refused;
        if (setup.inProcess) refused.push_back(teams);
        throwBindError(error);
    }
    for (const std::string& line : notices) PyErr_WarnEx(PyExc_RuntimeWarning, ("tarvo: " + line).c_str(), 1);
    if (setup.inProcess) bound.emplace(std::make_pair(team1, team2), teams);
    return teams;
}

bool isModulePath(const py::handle& given) {
    return py::isinstance<py::str>(given) || py::isinstance<py::bytes>(given) ||
           py::hasattr(given, "__fspath__");
}

std::string pathOf(const py::handle& given) {
    py::object os = py::module_::import("os");
    // os.fsdecode takes the same three kinds isModulePath accepts, calling __fspath__ where there
    // is one.
    return py::str(os.attr("fsdecode")(given)).cast<std::string>();
}

OwnedTeam moduleTeam(const StrategyModule& m, const std::string& path) {
    return {std::make_unique<ModuleTeam>(m), false, path};
}

OwnedTeam pythonTeam(const py::object& given, int side) {
    return {std::make_unique<PythonTeam>(given, side), true,
            py::str(given.get_type().attr("__name__")).cast<std::string>()};
}

py::list eventsOf(const RefereeLog& rec) {
    // Goals and fouls in the order the tick makes them: in one tick the
    // goal-area rule comes before the goal test.
    py::list out;
    const auto& goals = rec.goals();
    const auto& fouls = rec.fouls();
    std::size_t g = 0, f = 0;
    while (g < goals.size() || f < fouls.size()) {
        // A merge of two logs that must each be in tick order. The size tests come first so that a
        // log already used up is not indexed. With a foul and a goal both at tick 500, <= takes
        // the foul.
        const bool foulFirst = f < fouls.size() && (g == goals.size() || fouls[f].tick <= goals[g].tick);
        py::dict e;
        if (foulFirst) {
            e["tick"] = fouls[f].tick;
            e["type"] = "foul";
            e["team"] = fouls[f].team;
            ++f;
        } else {
            e["tick"] = goals[g].tick;
            e["type"] = "goal";
            e["goal"] = goals[g].goal == Goal::Left ? "left" : "right";
            // The robot that touched the ball last since the restart, if any.
            e["team"] = goals[g].team == 0 ? py::object(py::none()) : py::int_(goals[g].team);
            e["robot"] = goals[g].robot == 0 ? py::object(py::none()) : py::int_(goals[g].robot);
            e["own_goal"] = goals[g].ownGoal;
            ++g;
        }
        out.append(std::move(e));
    }
    return out;
}

py::array bodiesOf(const World& w) {
    return py::array_t<Body>(7, w.bodies.slot.data());  // a copy, index order -3..3
}

// A copy of n snapshots as int16, shape (n, 7, 5), or (7, 5) for one alone.
py::array viewArray(const BodyView* v, std::size_t n, bool single) {
    // v must point to n * 7 views, and single goes with n == 1. The plain memory copy relies on
    // BodyView being five int16 values without padding.
    std::vector<py::ssize_t> shape;
    if (!single) shape.push_back(static_cast<py::ssize_t>(n));
    shape.push_back(7);
    shape.push_back(5);
    py::array_t<int16_t> a(shape);
    std::memcpy(a.mutable_data(), v, n * 7 * sizeof(BodyView));
    return a;
}

MatchClockSetting clockSetting(const std::string& mode, const py::object& seed) {
    const auto m = clockModeFromName(mode);
    if (!m) throw py::value_error("clock must be \"match\" or \"wall\", not \"" + mode + "\"");
    MatchClockSetting c;
    c.mode = *m;
    // The wall clock ignores the seed given, so None is fine there.
    if (c.mode == ClockMode::Match) {
        if (seed.is_none()) throw py::value_error("the match clock needs a seed");
        const py::int_ value = py::reinterpret_borrow<py::object>(seed);
        // Compared as Python integers, before the cast, so a negative or huge seed gets this
        // message and not a cast error.
        if (value < py::int_(0) || value > py::int_(kMaxSeed))
            throw py::value_error("seed must be 0..4294967295");
        c.seed = value.cast<uint64_t>();
    }
    return c;
}

py::object forfeitOf(const std::optional<Forfeit>& f) {
    if (!f) return py::none();
    py::dict d;
    d["team"] = f->team;
    d["tick"] = f->tick;
    d["reason"] = f->reason;
    return d;
}
}  // namespace tarvo::python

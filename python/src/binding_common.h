// What the extension's registration files share: turning what a caller gave
// into teams, running the core with or without Python's lock, and the plain
// Python values of the core's results.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "isolation/isolated_team.h"
#include "loader/sided_team.h"
#include "loader/match_clock.h"
#include "match_core.h"
#include "python_team.h"
#include "runner/batch_teams.h"
#include "runner/match_result.h"
#include "runner/referee_log.h"
#include "runner/team_setup.h"
#include "simulation/contract_team.h"
#include "simulation/mirrored_team.h"
#include "simulation/world.h"

namespace tarvo::python {

namespace py = pybind11;

// The folder of the shipped modules and the module host this extension
// plays: the build's bin/ in a build tree. A relative setting, as an
// installed package has, is taken from the extension's own folder, so the
// package works wherever it is installed.
const std::string& shippedModuleDir();

// Raises OSError with the loader's message (a module that cannot be bound).
[[noreturn]] void throwBindError(const std::string& error);

// How module teams play: in this process, or each in a module host of its
// own (sandboxed, with a time budget per call; a host that dies or hangs
// makes its team forfeit the match).
struct Isolation {
    bool on = false;
    TeamSetup setup;             // the limits, as every front end sets teams up
    IsolationSettings settings;  // a host's, from setup
};

// The isolation asked for, checked; ticks: the match's length (0: none set)
// for the host's CPU-time limit.
Isolation isolationOf(bool isolated, int64_t budgetMs, int64_t hardLimitMs, int64_t ticks);

// The teams of a batch or a paired run of team1's and team2's modules,
// made ready as tarvo-match makes them (runner/batch_teams.h); a module that
// cannot load raises OSError. The hosts share the machine as `atOnce`
// matches at once allow, or spin as `spin` (a bool, or None) says.
std::shared_ptr<const BatchTeams> batchTeams(const std::string& team1, const std::string& team2,
                                             const Isolation& iso, int64_t ticks, int64_t atOnce,
                                             const py::object& spin);

// A module team in a host of its own, started and loaded; a module that
// cannot be loaded is refused as the in-process loader refuses it.
std::unique_ptr<IsolatedTeam> isolatedTeam(int side, const std::string& path,
                                           const IsolationSettings& settings);

// Whether the caller gave a module path (str, bytes or os.PathLike).
bool isModulePath(const py::handle& given);
// A module path the caller gave, as the file system spells it.
std::string pathOf(const py::handle& given);

// A module team in this process, bound already.
OwnedTeam moduleTeam(const StrategyModule& m, const std::string& path);
// A team played by a Python object (place and decide).
OwnedTeam pythonTeam(const py::object& given, int side);

// A team played across the centre line that owns what it mirrors.
class OwnedMirror : public MirroredTeam {
public:
    explicit OwnedMirror(std::unique_ptr<Team> inner) : MirroredTeam(inner.get()), inner_(std::move(inner)) {}

private:
    std::unique_ptr<Team> inner_;
};

// A team on a side its module was not written for, owning the team it wraps.
class OwnedSided : public SidedTeam {
public:
    OwnedSided(std::unique_ptr<Team> inner, HostSides sides)
        : SidedTeam(inner.get(), sides), inner_(std::move(inner)) {}

private:
    std::unique_ptr<Team> inner_;
};

// "match" or "wall" and the seed the match clock needs, checked.
MatchClockSetting clockSetting(const std::string& mode, const py::object& seed);

// Goals and fouls as dicts, in the order the ticks made them.
py::list eventsOf(const RefereeLog& rec);
// The seven bodies as a structured array (a copy, index order -3..3).
py::array bodiesOf(const World& w);
// A copy of n snapshots as int16, shape (n, 7, 5), or (7, 5) for one alone.
py::array viewArray(const BodyView* v, std::size_t n, bool single = false);
// None, or {"team", "tick", "reason"}.
py::object forfeitOf(const std::optional<Forfeit>& f);

// Modules keep module-wide variables (the shipped ones their random seed),
// and the time of day served to them is one per thread: one match at a time
// per thread calls into modules. Recursive, because a Python team may itself
// play a match (a look-ahead search) from inside its decide().
extern std::recursive_mutex coreMutex;

// Runs f with the GIL released unless a Python team needs it; a team's
// failure comes out as tarvo.TeamError.
template <class F>
void runCore(bool needsGil, F&& f) {
    try {
        if (needsGil) {
            std::lock_guard<std::recursive_mutex> lock(coreMutex);
            f();
        } else {
            py::gil_scoped_release release;
            std::lock_guard<std::recursive_mutex> lock(coreMutex);
            f();
        }
    } catch (const TeamFailure& failure) {
        raiseTeamError(failure);
        throw py::error_already_set();
    }
}

// Refuses a second thread into one match while the first has the GIL released.
class BusyGuard {
public:
    explicit BusyGuard(std::atomic<bool>& busy) : busy_(busy) {
        if (busy_.exchange(true))
            throw std::runtime_error("this match is already being stepped in another thread");
    }
    ~BusyGuard() { busy_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    std::atomic<bool>& busy_;
};

// One registration function per area of the extension.
void registerMatches(py::module_& m);
void registerEnvironments(py::module_& m);
void registerRecords(py::module_& m);
void registerBatches(py::module_& m);
void registerPairs(py::module_& m);
void registerInsight(py::module_& m);  // statistics and re-runs
void registerOptions(py::module_& m);  // tarvo-match's option rules

}  // namespace tarvo::python

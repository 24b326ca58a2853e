// The extension's matches: tarvo.Match on the core, played tick by tick.
#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <functional>

#include "record/scenario.h"
#include "binding_common.h"
#include "loader/module_loader.h"
#include "record/record.h"
#include "runner/match_records.h"
#include "runner/paired_matches.h"
#include "runner/match_report.h"
#include "simulation/world_hash.h"

namespace tarvo::python {

namespace {

// A team whose restarts a module places and whose decisions a Python team
// makes (tarvo.Placed).
// The placer is the team it forwards to (its failures and overruns are the
// team's); the decisions, and the notice of one due, go to the decider.
class PlacedTeam : public ForwardingTeam {
public:
    PlacedTeam(std::unique_ptr<Team> placer, std::unique_ptr<Team> decider)
        : ForwardingTeam(placer.get()), placer_(std::move(placer)), decider_(std::move(decider)) {}

    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        decider_->decide(world, previous, answers);
    }
    void decisionDue(const World& world, const Decision& previous) override {
        decider_->decisionDue(world, previous);
    }

private:
    std::unique_ptr<Team> placer_;
    std::unique_ptr<Team> decider_;
};

bool isPlaced(const py::handle& given) {
    return py::hasattr(given, "placement_module") && py::hasattr(given, "strategy");
}

// Whether a module path names the side its module was written for.
bool isSided(const std::string& text) {
    return text.size() > 2 && text[text.size() - 2] == ':' && (text.back() == '1' || text.back() == '2');
}

// Two teams from what the caller gave for each: a module path (str or
// os.PathLike), a Python strategy (place and decide), or None (no team: its
// robots are never moved by a team). Two module paths are bound as the runner
// binds them, so one file on both sides gets two independent copies.
std::pair<OwnedTeam, OwnedTeam> makeTeams(const py::object& given1, const py::object& given2,
                                          const Isolation& iso) {
    std::function<OwnedTeam(const py::object&, int)> one;
    one = [&iso, &one](const py::object& given, int side) -> OwnedTeam {
        if (given.is_none()) return {nullptr, false, "none"};
        if (isPlaced(given)) {
            const py::object module = given.attr("placement_module");
            const py::object strategy = given.attr("strategy");
            if (!isModulePath(module) || !isPythonStrategy(strategy))
                throw py::type_error("tarvo.Placed needs a module path and a Python team");
            OwnedTeam placer = one(module, side);
            OwnedTeam decider = pythonTeam(strategy, side);
            return {std::make_unique<PlacedTeam>(std::move(placer.team), std::move(decider.team)), true,
                    decider.label};
        }
        if (isModulePath(given)) {
            // PATH, or PATH:1 / PATH:2 for the side the module was written
            // for (played on the other side, it sees the field turned round).
            SidedModule m;
            std::string error;
            if (!parseSidedModule(pathOf(given), side, m, error)) throw py::value_error(error);
            OwnedTeam t;
            if (iso.on) {
                t = {isolatedTeam(side, m.path, iso.settings), false, m.path};
            } else {
                const ModuleBinding b = bindStrategyModule(side == 1 ? "team 1" : "team 2", m.path);
                if (!b.ok) throwBindError(b.error);
                t = moduleTeam(b.module, m.path);
            }
            if (m.own != side)
                t.team = std::make_unique<OwnedSided>(std::move(t.team), HostSides{side, m.own});
            return t;
        }
        if (isPythonStrategy(given)) {
            // A Python team written for the other side (played_across = True)
            // sees the field turned round, as a module on its other side does.
            OwnedTeam t = pythonTeam(given, side);
            if (py::hasattr(given, "played_across") && py::bool_(given.attr("played_across")))
                t.team = std::make_unique<OwnedMirror>(std::move(t.team));
            return t;
        }
        throw py::type_error("team " + std::to_string(side) +
                             ": expected a module path or an object with place() and decide(), got " +
                             py::str(given.get_type().attr("__name__")).cast<std::string>());
    };
    if (!iso.on && !given1.is_none() && !given2.is_none() && isModulePath(given1) && isModulePath(given2)) {
        SidedModule m1, m2;
        std::string error;
        if (!parseSidedModule(pathOf(given1), 1, m1, error) ||
            !parseSidedModule(pathOf(given2), 2, m2, error))
            throw py::value_error(error);
        BoundModules modules;
        if (!bindTeams(m1.path, m2.path, modules, error)) throwBindError(error);
        std::pair<OwnedTeam, OwnedTeam> teams{moduleTeam(modules.team1, m1.path),
                                              moduleTeam(modules.team2, m2.path)};
        if (m1.own != 1)
            teams.first.team =
                std::make_unique<OwnedSided>(std::move(teams.first.team), HostSides{1, m1.own});
        if (m2.own != 2)
            teams.second.team =
                std::make_unique<OwnedSided>(std::move(teams.second.team), HostSides{2, m2.own});
        return teams;
    }
    std::pair<OwnedTeam, OwnedTeam> teams{one(given1, 1), one(given2, 2)};
    // Two hosts: each team's answer time is its own, whichever is read first.
    auto* host1 = dynamic_cast<IsolatedTeam*>(teams.first.team.get());
    auto* host2 = dynamic_cast<IsolatedTeam*>(teams.second.team.get());
    if (host1 != nullptr && host2 != nullptr) host1->watchAlongside(*host2);
    return teams;
}

struct PyMatch {
    std::unique_ptr<MatchCore> core;
    std::atomic<bool> busy{false};

    void checkPlayable() const {
        if (core->failed())
            throw std::runtime_error("the match stopped when a team failed (" + core->failure() +
                                     "); restore() a saved state to go on");
    }
};

// A team as a record names it: a module by its file name and digest, as the
// runner does; a Python team by its class (no file, no digest).
void describeTeam(const OwnedTeam& team, const py::object& given, RecordedModule& out) {
    if (team.team == nullptr) {
        out.name = "none";
        return;
    }
    if (team.python) {
        out.name = "python:" + team.label;
        return;
    }
    // The record holds the answers as the core took them, so a module played
    // on its other side is named by its file alone.
    std::string path = pathOf(given);
    if (isSided(path)) path.resize(path.size() - 2);
    const std::size_t slash = path.find_last_of('/');
    std::string error;
    if (!describeModule(slash == std::string::npos ? path : path.substr(slash + 1), path, out, error))
        throwBindError(error);
}

// The side the team given for `side` was written for, as makeTeams reads it
// (a placing module beside a Python team: the slot's, one side for neither).
int ownSideOf(const py::object& given, int side) {
    if (given.is_none() || isPlaced(given)) return side;
    if (isModulePath(given)) {
        const std::string path = pathOf(given);
        return isSided(path) ? path.back() - '0' : side;
    }
    if (py::hasattr(given, "played_across") && py::bool_(given.attr("played_across"))) return 3 - side;
    return side;
}

// Making a match, with or without its record.
void defineMatchSetup(py::class_<PyMatch>& match) {
    match
        .def(py::init([](const py::object& team1, const py::object& team2, bool kickOff,
                         const std::string& clock, const py::object& seed, int64_t match, bool record,
                         bool isolated, int64_t budgetMs, int64_t hardLimitMs,
                         const py::object& scenarioText) {
                 if (match < 1) throw py::value_error("match numbers count from 1");
                 std::optional<tarvo::Scenario> scenario;
                 if (!scenarioText.is_none()) {
                     std::string error;
                     if (!parseScenario(scenarioText.cast<std::string>(), "scenario", scenario.emplace(),
                                        error))
                         throw py::value_error(error);
                 }
                 const MatchClockSetting setting = clockSetting(clock, seed);
                 auto teams = makeTeams(team1, team2, isolationOf(isolated, budgetMs, hardLimitMs, 0));
                 std::optional<RecordHeader> header;
                 if (record) {
                     header.emplace();
                     header->tarvoVersion = tarvoVersion();
                     header->program = "python";
                     header->kickOff = kickOff;
                     header->clock = setting.mode;
                     header->seed = setting.seed;
                     header->match = match;
                     describeTeam(teams.first, team1, header->team1);
                     describeTeam(teams.second, team2, header->team2);
                     header->team1Own = ownSideOf(team1, 1);
                     header->team2Own = ownSideOf(team2, 2);
                 }
                 auto pm = std::make_unique<PyMatch>();
                 const bool gil = teams.first.python || teams.second.python;
                 runCore(gil, [&] {
                     pm->core = std::make_unique<MatchCore>(std::move(teams.first), std::move(teams.second),
                                                            kickOff, setting, match, header, scenario);
                 });
                 return pm;
             }),
             py::arg("team1"), py::arg("team2"), py::arg("kickoff") = true, py::arg("clock") = "match",
             py::arg("seed") = py::none(), py::arg("match") = 1, py::arg("record") = true,
             py::arg("isolated") = false, py::arg("budget_ms") = kDefaultBudgetMs,
             py::arg("hard_limit_ms") = kDefaultHardLimitMs, py::arg("scenario") = py::none())
        .def("record_bytes", [](const PyMatch& pm) { return py::bytes(pm.core->recordBytes()); })
        .def_property_readonly("recording", [](const PyMatch& pm) { return pm.core->recording(); });
}

// Playing a match on.
void defineMatchStepping(py::class_<PyMatch>& match) {
    match.def(
        "step",
        [](PyMatch& pm, int64_t ticks) {
            if (ticks < 0) throw py::value_error("ticks must be 0 or more");
            BusyGuard guard(pm.busy);
            pm.checkPlayable();
            if (pm.core->forfeit())
                throw std::runtime_error("the match has ended: " + pm.core->forfeit()->reason);
            // In slices of a fraction of a second, so that Ctrl-C stops a long run.
            constexpr int64_t kSlice = 1 << 18;
            for (int64_t left = ticks; left > 0 && !pm.core->forfeit(); left -= kSlice) {
                runCore(pm.core->needsGil(), [&] { pm.core->step(std::min(left, kSlice)); });
                if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            }
        },
        py::arg("ticks") = 1);
}

// What the match stands at, and what it is.
void defineMatchReadouts(py::class_<PyMatch>& match) {
    match.def("hash", [](const PyMatch& pm) { return worldHash(pm.core->world()); })
        .def_property_readonly("ticks", [](const PyMatch& pm) { return pm.core->world().ticks; })
        .def_property_readonly("clock_ms", [](const PyMatch& pm) { return pm.core->world().matchClock; })
        .def_property_readonly("score",
                               [](const PyMatch& pm) {
                                   return py::make_tuple(pm.core->world().scoreLeftGoal,
                                                         pm.core->world().scoreRightGoal);
                               })
        .def_property_readonly("running", [](const PyMatch& pm) { return pm.core->world().running; })
        .def_property_readonly("bodies", [](const PyMatch& pm) { return bodiesOf(pm.core->world()); })
        .def_property_readonly("world_view",
                               [](const PyMatch& pm) {
                                   return py::array_t<BodyView>(7, pm.core->world().worldView.slot.data());
                               })
        .def_property_readonly(
            "decisions",
            [](const PyMatch& pm) {
                const World& w = pm.core->world();
                return py::make_tuple(
                    py::make_tuple(w.team1Decision.action, w.team1Decision.speed, w.team1Decision.turn),
                    py::make_tuple(w.team2Decision.action, w.team2Decision.speed, w.team2Decision.turn));
            })
        .def_property_readonly("events", [](const PyMatch& pm) { return eventsOf(pm.core->events()); })
        .def_property_readonly("failed", [](const PyMatch& pm) { return pm.core->failed(); })
        .def_property_readonly("forfeit", [](const PyMatch& pm) { return forfeitOf(pm.core->forfeit()); })
        .def_property_readonly("seed",
                               [](const PyMatch& pm) -> py::object {
                                   if (pm.core->clock().mode != ClockMode::Match) return py::none();
                                   return py::int_(pm.core->clock().seed);
                               })
        .def_property_readonly("clock_mode",
                               [](const PyMatch& pm) { return clockModeName(pm.core->clock().mode); })
        .def_property_readonly("match_number", [](const PyMatch& pm) { return pm.core->matchNumber(); })
        .def("team_label", [](const PyMatch& pm, int side) { return pm.core->team(side).label; })
        .def(
            "result_json",
            [](const PyMatch& pm, int64_t number) { return matchJson(number, pm.core->result()); },
            py::arg("match") = 1);
}

// Saving a whole match's state and going back to it.
void defineMatchSaving(py::class_<PyMatch>& match) {
    match.def("save", [](const PyMatch& pm) { return pm.core->save(); })
        .def("restore", [](PyMatch& pm, const MatchState& s) {
            BusyGuard guard(pm.busy);
            pm.core->restore(s);
        });
}

}  // namespace

void registerMatches(py::module_& m) {
    m.def(
        "scenario_json",
        [](const std::string& text, const std::string& name) {
            tarvo::Scenario s;
            std::string error;
            if (!parseScenario(text, name, s, error)) throw py::value_error(error);
            return scenarioJson(s);
        },
        py::arg("text"), py::arg("name") = "scenario",
        "The scenario in JSON text, read as every front end reads it, written back with every field.");
    py::class_<MatchState>(m, "MatchState", "A copy of a whole match's state (save/restore).")
        .def_property_readonly("ticks", [](const MatchState& s) { return s.world.ticks; })
        .def("hash", [](const MatchState& s) { return worldHash(s.world); });

    py::class_<PyMatch> match(m, "Match");
    defineMatchSetup(match);
    defineMatchStepping(match);
    defineMatchReadouts(match);
    defineMatchSaving(match);
}

}  // namespace tarvo::python

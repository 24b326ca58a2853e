// tarvo._core: the core, matches and the training environment's engine for
// Python. The pure-Python package `tarvo` builds its public API on this.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <cstring>
#include <mutex>

#include "env_core.h"
#include "isolation/isolated_team.h"
#include "loader/host_clock.h"
#include "loader/match_clock.h"
#include "loader/module_loader.h"
#include "match_core.h"
#include "python_team.h"
#include "record/record.h"
#include "simulation/contract_team.h"
#include "simulation/world_hash.h"
#include "runner/match_pool.h"
#include "runner/match_records.h"
#include "runner/match_report.h"


namespace py = pybind11;
using namespace tarvo;
using namespace tarvo::python;

namespace {

// A module team keeps its binding's description for messages.
class ModuleTeam : public ContractTeam {
public:
    explicit ModuleTeam(StrategyModule m) : ContractTeam(m) {}
};

[[noreturn]] void throwBindError(const std::string& error) {
    PyErr_SetString(PyExc_OSError, error.c_str());
    throw py::error_already_set();
}

// How module teams play: in this process, or each in a module host of its
// own (sandboxed, with a time budget per call; a host that dies or hangs
// makes its team forfeit the match).
struct Isolation {
    bool on = false;
    IsolationSettings settings;
};

Isolation isolationOf(bool isolated, int64_t budgetMs, int64_t hardLimitMs, int64_t ticks) {
    if (budgetMs < 1 || hardLimitMs < budgetMs)
        throw py::value_error("budget_ms must be 1 or more and hard_limit_ms at least budget_ms");
    Isolation iso;
    iso.on = isolated;
    iso.settings.budgetMs = budgetMs;
    iso.settings.hardLimitMs = hardLimitMs;
    iso.settings.hostPath = std::string(TARVO_SHIPPED_MODULE_DIR) + "/tarvo-module-host";
    // As the runner allows: room for a module that spends its whole budget on
    // every call; a match of no set length gets no CPU limit.
    iso.settings.cpuSeconds = ticks > 0 ? (ticks / 100 + 100) * budgetMs / 1000 + 10 : 0;
    return iso;
}

// A module team in a host of its own, started and loaded; a module that
// cannot be loaded is refused as the in-process loader refuses it.
std::unique_ptr<IsolatedTeam> isolatedTeam(int side, const std::string& path,
                                           const IsolationSettings& settings) {
    auto team = std::make_unique<IsolatedTeam>(side, path, settings);
    if (team->loadRefused()) throwBindError(team->loadError());
    if (!team->sandboxGaps().empty() &&
        sayOnce("the kernel refuses part of the module sandbox: " + team->sandboxGaps())) {
        PyErr_WarnEx(PyExc_RuntimeWarning,
                     ("tarvo: the kernel refuses part of the module sandbox: " +
                      team->sandboxGaps() + "; playing on without it").c_str(),
                     1);
    }
    return team;
}

bool isModulePath(const py::handle& given) {
    return py::isinstance<py::str>(given) || py::isinstance<py::bytes>(given) ||
           py::hasattr(given, "__fspath__");
}

std::string pathOf(const py::handle& given) {
    py::object os = py::module_::import("os");
    return py::str(os.attr("fsdecode")(given)).cast<std::string>();
}

OwnedTeam moduleTeam(const StrategyModule& m, const std::string& path) {
    return {std::make_unique<ModuleTeam>(m), false, path};
}

OwnedTeam pythonTeam(const py::object& given, int side) {
    return {std::make_unique<PythonTeam>(given, side), true,
            py::str(given.get_type().attr("__name__")).cast<std::string>()};
}

// Two teams from what the caller gave for each: a module path (str or
// os.PathLike), a Python strategy (place and decide), or None (no team: its
// robots are never moved by a team). Two module paths are bound as the runner
// binds them, so one file on both sides gets two independent copies.
std::pair<OwnedTeam, OwnedTeam> makeTeams(const py::object& given1, const py::object& given2,
                                          const Isolation& iso) {
    const auto one = [&iso](const py::object& given, int side) -> OwnedTeam {
        if (given.is_none()) return {nullptr, false, "none"};
        if (isModulePath(given) && iso.on) {
            const std::string path = pathOf(given);
            return {isolatedTeam(side, path, iso.settings), false, path};
        }
        if (isModulePath(given)) {
            const std::string path = pathOf(given);
            const ModuleBinding b =
                bindStrategyModule(side == 1 ? "team 1" : "team 2", path);
            if (!b.ok) throwBindError(b.error);
            return moduleTeam(b.module, path);
        }
        if (isPythonStrategy(given)) return pythonTeam(given, side);
        throw py::type_error(
            "team " + std::to_string(side) +
            ": expected a module path or an object with place() and decide(), got " +
            py::str(given.get_type().attr("__name__")).cast<std::string>());
    };
    if (!iso.on && !given1.is_none() && !given2.is_none() && isModulePath(given1) &&
        isModulePath(given2)) {
        const std::string p1 = pathOf(given1), p2 = pathOf(given2);
        BoundModules modules;
        std::string error;
        if (!bindTeams(p1, p2, modules, error)) throwBindError(error);
        return {moduleTeam(modules.team1, p1), moduleTeam(modules.team2, p2)};
    }
    return {one(given1, 1), one(given2, 2)};
}

// Runs f with the GIL released unless a Python team needs it; a team's
// failure comes out as tarvo.TeamError.
//
// Modules keep module-wide variables (the shipped ones their random seed),
// and the time of day served to them is one per process: one match at a time
// calls into modules. Recursive, because a Python team may itself play a
// match (a look-ahead search) from inside its decide().
std::recursive_mutex coreMutex;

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
        if (busy_.exchange(true)) throw std::runtime_error("this match is already being stepped in another thread");
    }
    ~BusyGuard() { busy_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    std::atomic<bool>& busy_;
};

struct PyMatch {
    std::unique_ptr<MatchCore> core;
    std::atomic<bool> busy{false};

    void checkPlayable() const {
        if (core->failed())
            throw std::runtime_error("the match stopped when a team failed (" + core->failure() +
                                     "); restore() a saved state to go on");
    }
};

py::list eventsOf(const RefereeLog& rec) {
    // Goals and fouls in the order the tick makes them: in one tick the
    // goal-area rule comes before the goal test.
    py::list out;
    const auto& goals = rec.goals();
    const auto& fouls = rec.fouls();
    std::size_t g = 0, f = 0;
    while (g < goals.size() || f < fouls.size()) {
        const bool foulFirst =
            f < fouls.size() && (g == goals.size() || fouls[f].tick <= goals[g].tick);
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
py::array viewArray(const BodyView* v, std::size_t n, bool single = false) {
    std::vector<py::ssize_t> shape;
    if (!single) shape.push_back(static_cast<py::ssize_t>(n));
    shape.push_back(7);
    shape.push_back(5);
    py::array_t<int16_t> a(shape);
    std::memcpy(a.mutable_data(), v, n * 7 * sizeof(BodyView));
    return a;
}

// Reads an (N, 3, 3) array of any numeric type into int16 actions held to
// the agent's bounds, rounding a fractional value to the nearest integer.
template <class T>
void readActions(const py::array& in, int16_t* out, std::size_t n) {
    const T* p = static_cast<const T*>(in.data());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i % 3;
        double v = static_cast<double>(p[i]);
        if (v != v) v = 0;  // NaN
        const double lo = k == 0 ? 0 : k == 1 ? -kMaxAgentSpeed : -kMaxAgentTurn;
        const double hi = k == 0 ? 1 : k == 1 ? kMaxAgentSpeed : kMaxAgentTurn;
        v = v < lo ? lo : v > hi ? hi : v;
        out[i] = static_cast<int16_t>(std::nearbyint(v));
    }
}

void convertActions(const py::handle& actions, std::vector<int16_t>& out, int matches) {
    py::array a = py::array::ensure(actions, py::array::c_style);
    if (!a) throw py::type_error("actions must be array-like numbers");
    const std::size_t want = static_cast<std::size_t>(matches) * 9;
    if (static_cast<std::size_t>(a.size()) != want)
        throw py::value_error("actions must have shape (" +
                              (matches == 1 ? std::string("3, 3") : std::to_string(matches) + ", 3, 3") +
                              "): robots 1..3 x (action, speed, turn), got " +
                              std::to_string(a.size()) + " numbers");
    out.resize(want);
    switch (a.dtype().num()) {
        case py::detail::npy_api::NPY_SHORT_: readActions<int16_t>(a, out.data(), want); break;
        case py::detail::npy_api::NPY_INT_: readActions<int32_t>(a, out.data(), want); break;
        case py::detail::npy_api::NPY_LONG_: readActions<long>(a, out.data(), want); break;
        case py::detail::npy_api::NPY_LONGLONG_: readActions<long long>(a, out.data(), want); break;
        case py::detail::npy_api::NPY_FLOAT_: readActions<float>(a, out.data(), want); break;
        case py::detail::npy_api::NPY_DOUBLE_: readActions<double>(a, out.data(), want); break;
        default: {
            py::array_t<double, py::array::c_style | py::array::forcecast> d(a);
            readActions<double>(d, out.data(), want);
        }
    }
}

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
    const std::string path = pathOf(given);
    const std::size_t slash = path.find_last_of('/');
    std::string error;
    if (!describeModule(slash == std::string::npos ? path : path.substr(slash + 1), path, out,
                        error))
        throwBindError(error);
}

MatchClockSetting clockSetting(const std::string& mode, const py::object& seed) {
    const auto m = clockModeFromName(mode);
    if (!m) throw py::value_error("clock must be \"match\" or \"wall\", not \"" + mode + "\"");
    MatchClockSetting c;
    c.mode = *m;
    if (c.mode == ClockMode::Match) {
        if (seed.is_none()) throw py::value_error("the match clock needs a seed");
        const py::int_ value = py::reinterpret_borrow<py::object>(seed);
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
        out.append(py::make_tuple(o.ok ? matchJson(number, o.result)
                                       : failedMatchJson(number, o.error, setting),
                                  o.ok));
    }
    return out;
}

struct PyEnv {
    std::unique_ptr<EnvCore> core;
    std::vector<int16_t> actions;
    std::atomic<bool> busy{false};

    void checkIndex(int i) const {
        if (i < 0 || i >= core->size()) throw py::index_error("no match " + std::to_string(i));
    }
};

EnvCore::TeamFactory factoryFor(const py::object& given, int side, const Isolation& iso) {
    if (given.is_none()) return [] { return OwnedTeam{nullptr, false, "none"}; };
    if (isModulePath(given) && iso.on) {
        const std::string path = pathOf(given);
        isolatedTeam(side, path, iso.settings);  // refuses a module that cannot load, now
        const IsolationSettings settings = iso.settings;
        return [side, path, settings] {
            return OwnedTeam{std::make_unique<IsolatedTeam>(side, path, settings), false, path};
        };
    }
    if (isModulePath(given)) {
        const std::string path = pathOf(given);
        const ModuleBinding b = bindStrategyModule(side == 1 ? "team 1" : "team 2", path);
        if (!b.ok) throwBindError(b.error);
        const StrategyModule m = b.module;
        return [m, path] { return moduleTeam(m, path); };
    }
    if (isPythonStrategy(given) || py::hasattr(given, "place")) {
        return [given, side] { return pythonTeam(given, side); };
    }
    throw py::type_error("expected a module path, a Python team or None");
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "TARVO's core for Python (use the package tarvo, not this module)";
    PYBIND11_NUMPY_DTYPE(BodyView, heading, x, y, vx, vy);
    PYBIND11_NUMPY_DTYPE_EX(tarvo::Body, heading, "heading", turnLeft, "turn_left", size, "size",
                            x, "x", y, "y", vx, "vx", vy, "vy", accX, "acc_x", accY, "acc_y",
                            color, "color");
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
    m.attr("SHIPPED_MODULE_DIR") = TARVO_SHIPPED_MODULE_DIR;
    m.attr("TICKS_PER_SECOND") = 2000;
    m.attr("DECISION_PERIOD") = 100;
    m.attr("MAX_AGENT_SPEED") = kMaxAgentSpeed;
    m.attr("MAX_AGENT_TURN") = kMaxAgentTurn;
    m.attr("body_dtype") = py::dtype::of<Body>();
    m.attr("view_dtype") = py::dtype::of<BodyView>();

    m.def("seed_from_wall_clock", [] { return seedFromWallClock(); },
          "A fresh seed drawn from the wall clock, as tarvo-match draws one.");
    m.def("match_start_time_of_day", &matchStartTimeOfDay, py::arg("seed"), py::arg("match"));

    // A part of a batch of module matches, played as tarvo-match plays them
    // (each match in a process of its own, forked from this one): match
    // numbers first+1 .. first+count of the seed. Returns one JSON line per
    // match, in match order, and whether it was played.
    m.def(
        "play_matches",
        [](const std::string& team1, const std::string& team2, int64_t ticks, bool kickOff,
           const std::string& clock, const py::object& seed, int64_t first, int64_t count,
           int64_t jobs, bool isolated, int64_t budgetMs, int64_t hardLimitMs) {
            const MatchClockSetting setting = clockSetting(clock, seed);
            if (first < 0 || count < 0) throw py::value_error("first and count must be 0 or more");
            if (ticks < 0) throw py::value_error("ticks must be 0 or more");
            const Isolation iso = isolationOf(isolated, budgetMs, hardLimitMs, ticks);
            if (iso.on) {
                // As the runner does: each module loads once in a host here,
                // so a module that cannot load fails the call, not each match.
                IsolationSettings quiet = iso.settings;
                quiet.passOutput = false;
                isolatedTeam(1, team1, quiet);
                isolatedTeam(2, team2, quiet);
                std::vector<std::optional<MatchOutcome>> outcomes(static_cast<std::size_t>(count));
                {
                    py::gil_scoped_release release;
                    ContractTeams none(StrategyModule{}, StrategyModule{});
                    MatchPool pool(none, ticks, kickOff, setting);
                    pool.setFirstMatch(first);
                    // Every match process starts module hosts of its own.
                    pool.setPlay([&](int64_t match, const std::function<void(int64_t)>& progress,
                                     MatchResult& result, std::string&) {
                        IsolationSettings s = iso.settings;
                        s.startOnly = true;
                        IsolatedTeam one(1, team1, s), two(2, team2, s);
                        one.awaitReady();  // both load at once
                        two.awaitReady();
                        result = playMatch({&one, &two}, ticks, kickOff, setting, match, progress);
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
                pool.run(count, std::max<int64_t>(1, jobs), [&](int64_t i, MatchOutcome o) {
                    outcomes[static_cast<std::size_t>(i)] = std::move(o);
                });
            }
            return linesOf(outcomes, first, setting);
        },
        py::arg("team1"), py::arg("team2"), py::arg("ticks"), py::arg("kickoff"),
        py::arg("clock"), py::arg("seed"), py::arg("first"), py::arg("count"),
        py::arg("jobs") = 1, py::arg("isolated") = false, py::arg("budget_ms") = 50,
        py::arg("hard_limit_ms") = 1000);

    // tarvo-match --replay FILE --json: the match a record holds, played
    // again through the core with no module.
    m.def("replay_json", [](const std::string& path) {
        Record record;
        std::string error;
        if (!readRecord(path, record, error)) throw py::value_error(error);
        ReplayOutcome outcome;
        {
            py::gil_scoped_release release;
            outcome = replayMatch(record);
        }
        if (outcome.diverged)
            throw py::value_error(path + ": the match diverges from its record at tick " +
                                  std::to_string(outcome.divergedAt) + " (" + outcome.divergence + ")");
        std::string json = matchJson(record.header.match, outcome.result);
        if (!outcome.complete)
            json.insert(json.size() - 1, ",\"complete\":false,\"ends_at\":" + std::to_string(outcome.endsAt));
        return json;
    }, py::arg("path"));

    // A record's header and entries as plain Python values.
    m.def("read_record", [](const std::string& path) {
        Record record;
        std::string error;
        if (!readRecord(path, record, error)) throw py::value_error(error);
        const RecordHeader& h = record.header;
        const auto team = [](const RecordedModule& t) {
            py::dict d;
            d["name"] = t.name;
            d["file"] = t.file;
            d["sha256"] = hexDigest(t.sha256);
            return d;
        };
        py::dict header;
        header["format_version"] = h.formatVersion;
        header["tarvo_version"] = h.tarvoVersion;
        header["program"] = h.program;
        header["team1"] = team(h.team1);
        header["team2"] = team(h.team2);
        header["ticks"] = h.ticks;
        header["kickoff"] = h.kickOff;
        header["clock"] = clockModeName(h.clock);
        header["seed"] = h.seed;
        header["match"] = h.match;
        static const char* const kinds[] = {"", "press", "place", "decide", "goal", "foul", "hash", "end", "forfeit"};
        py::list entries;
        for (const RecordEntry& e : record.entries) {
            py::dict d;
            const auto k = static_cast<std::size_t>(e.kind);
            d["kind"] = k < std::size(kinds) ? kinds[k] : "?";
            d["tick"] = e.tick;
            switch (e.kind) {
                case EntryKind::Press: d["control"] = static_cast<int>(e.control); break;
                case EntryKind::Place: {
                    d["team"] = e.team;
                    d["place_kind"] = e.placeKind;
                    py::list p;
                    for (const Placement& q : e.placements) p.append(py::make_tuple(q.x, q.y, q.heading));
                    d["placements"] = p;
                    break;
                }
                case EntryKind::Decide: {
                    d["team"] = e.team;
                    py::list a;
                    for (const Decision& q : e.answers) a.append(py::make_tuple(q.action, q.speed, q.turn));
                    d["answers"] = a;
                    break;
                }
                case EntryKind::Goal: d["goal"] = e.goal == Goal::Left ? "left" : "right"; break;
                case EntryKind::Foul: d["team"] = e.team; break;
                case EntryKind::Hash: d["hash"] = e.hash; break;
                case EntryKind::End:
                    d["hash"] = e.hash;
                    d["overruns"] = py::make_tuple(e.overruns[0], e.overruns[1]);
                    break;
                case EntryKind::Forfeit:
                    d["team"] = e.team;
                    d["reason"] = e.reason;
                    break;
            }
            entries.append(std::move(d));
        }
        py::dict out;
        out["header"] = header;
        out["entries"] = entries;
        out["complete"] = record.complete;
        return out;
    }, py::arg("path"));

    py::class_<MatchState>(m, "MatchState", "A copy of a whole match's state (save/restore).")
        .def_property_readonly("ticks", [](const MatchState& s) { return s.world.ticks; })
        .def("hash", [](const MatchState& s) { return worldHash(s.world); });

    py::class_<PyMatch>(m, "Match")
        .def(py::init([](const py::object& team1, const py::object& team2, bool kickOff,
                         const std::string& clock, const py::object& seed, int64_t match,
                         bool record, bool isolated, int64_t budgetMs, int64_t hardLimitMs) {
                 if (match < 1) throw py::value_error("match numbers count from 1");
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
                 }
                 auto pm = std::make_unique<PyMatch>();
                 const bool gil = teams.first.python || teams.second.python;
                 runCore(gil, [&] {
                     pm->core = std::make_unique<MatchCore>(std::move(teams.first),
                                                            std::move(teams.second), kickOff,
                                                            setting, match, header);
                 });
                 return pm;
             }),
             py::arg("team1"), py::arg("team2"), py::arg("kickoff") = true,
             py::arg("clock") = "match", py::arg("seed") = py::none(), py::arg("match") = 1,
             py::arg("record") = true, py::arg("isolated") = false, py::arg("budget_ms") = 50,
             py::arg("hard_limit_ms") = 1000)
        .def("record_bytes", [](const PyMatch& pm) { return py::bytes(pm.core->recordBytes()); })
        .def_property_readonly("recording", [](const PyMatch& pm) { return pm.core->recording(); })
        .def("step",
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
             py::arg("ticks") = 1)
        .def("hash", [](const PyMatch& pm) { return worldHash(pm.core->world()); })
        .def_property_readonly("ticks", [](const PyMatch& pm) { return pm.core->world().ticks; })
        .def_property_readonly("clock_ms", [](const PyMatch& pm) { return pm.core->world().matchClock; })
        .def_property_readonly("score", [](const PyMatch& pm) {
            return py::make_tuple(pm.core->world().scoreLeftGoal, pm.core->world().scoreRightGoal);
        })
        .def_property_readonly("running", [](const PyMatch& pm) { return pm.core->world().running; })
        .def_property_readonly("bodies", [](const PyMatch& pm) { return bodiesOf(pm.core->world()); })
        .def_property_readonly("world_view", [](const PyMatch& pm) {
            return py::array_t<BodyView>(7, pm.core->world().worldView.slot.data());
        })
        .def_property_readonly("decisions", [](const PyMatch& pm) {
            const World& w = pm.core->world();
            return py::make_tuple(py::make_tuple(w.team1Decision.action, w.team1Decision.speed, w.team1Decision.turn),
                                  py::make_tuple(w.team2Decision.action, w.team2Decision.speed, w.team2Decision.turn));
        })
        .def_property_readonly("events", [](const PyMatch& pm) { return eventsOf(pm.core->events()); })
        .def_property_readonly("failed", [](const PyMatch& pm) { return pm.core->failed(); })
        .def_property_readonly("forfeit", [](const PyMatch& pm) { return forfeitOf(pm.core->forfeit()); })
        .def_property_readonly("seed", [](const PyMatch& pm) -> py::object {
            if (pm.core->clock().mode != ClockMode::Match) return py::none();
            return py::int_(pm.core->clock().seed);
        })
        .def_property_readonly("clock_mode", [](const PyMatch& pm) { return clockModeName(pm.core->clock().mode); })
        .def_property_readonly("match_number", [](const PyMatch& pm) { return pm.core->matchNumber(); })
        .def("team_label", [](const PyMatch& pm, int side) { return pm.core->team(side).label; })
        .def("result_json",
             [](const PyMatch& pm, int64_t number) { return matchJson(number, pm.core->result()); },
             py::arg("match") = 1)
        .def("save", [](const PyMatch& pm) { return pm.core->save(); })
        .def("restore", [](PyMatch& pm, const MatchState& s) {
            BusyGuard guard(pm.busy);
            pm.core->restore(s);
        });

    py::class_<PyEnv>(m, "EnvCore")
        .def(py::init([](int matches, int side, const py::object& opponent,
                         const py::object& placement, int64_t limitTicks, bool isolated,
                         int64_t budgetMs, int64_t hardLimitMs) {
                 if (matches < 1) throw py::value_error("num_envs must be 1 or more");
                 if (side != 1 && side != 2) throw py::value_error("team must be 1 or 2");
                 if (limitTicks < 100) throw py::value_error("the match-time limit must be at least one decision cycle");
                 const Isolation iso = isolationOf(isolated, budgetMs, hardLimitMs, limitTicks);
                 auto e = std::make_unique<PyEnv>();
                 e->core = std::make_unique<EnvCore>(matches, side, factoryFor(opponent, 3 - side, iso),
                                                     factoryFor(placement, side, iso), limitTicks);
                 return e;
             }),
             py::arg("matches"), py::arg("team"), py::arg("opponent"), py::arg("placement"),
             py::arg("limit_ticks"), py::arg("isolated") = false, py::arg("budget_ms") = 50,
             py::arg("hard_limit_ms") = 1000)
        .def("terminated", [](PyEnv& e) {
            py::array_t<bool> a(e.core->size());
            for (int i = 0; i < e.core->size(); ++i) a.mutable_data()[i] = e.core->terminated()[i] != 0;
            return a;
        })
        .def("forfeit", [](const PyEnv& e, int i) { e.checkIndex(i); return forfeitOf(e.core->forfeit(i)); })
        .def_property_readonly("size", [](const PyEnv& e) { return e.core->size(); })
        .def("set_clock",
             [](PyEnv& e, const std::string& clock, const py::object& seed) {
                 e.core->setClock(clockSetting(clock, seed));
             })
        .def("match_number", [](const PyEnv& e, int i) { e.checkIndex(i); return e.core->matchNumber(i); })
        .def("reset",
             [](PyEnv& e, int i) {
                 e.checkIndex(i);
                 BusyGuard guard(e.busy);
                 runCore(e.core->needsGil(), [&] { e.core->reset(i); });
                 return viewArray(e.core->obs(i), 1, true);
             })
        .def("step",
             [](PyEnv& e, const py::handle& actions, bool autoReset) {
                 BusyGuard guard(e.busy);
                 for (int i = 0; i < e.core->size(); ++i)
                     if (e.core->failed(i)) throw std::runtime_error("match " + std::to_string(i) + " stopped when a team failed: reset it");
                 convertActions(actions, e.actions, e.core->size());
                 runCore(e.core->needsGil(), [&] { e.core->step(e.actions.data(), autoReset); });
             },
             py::arg("actions"), py::arg("autoreset") = true)
        // The one-match fast path: (observation, scored, conceded, truncated).
        .def("step1",
             [](PyEnv& e, const py::handle& action) {
                 BusyGuard guard(e.busy);
                 if (e.core->failed(0)) throw std::runtime_error("the match stopped when a team failed: reset() it");
                 convertActions(action, e.actions, 1);
                 runCore(e.core->needsGil(), [&] { e.core->step(e.actions.data(), false); });
                 return py::make_tuple(viewArray(e.core->obs(0), 1, true), e.core->scored()[0], e.core->conceded()[0],
                                       e.core->truncated()[0] != 0, e.core->terminated()[0] != 0);
             })
        .def("observations", [](PyEnv& e) { return viewArray(e.core->obs(0), static_cast<std::size_t>(e.core->size())); })
        .def("final_observations", [](PyEnv& e) { return viewArray(e.core->finalObs(0), static_cast<std::size_t>(e.core->size())); })
        .def("scored", [](PyEnv& e) { return py::array_t<int16_t>(e.core->size(), e.core->scored()); })
        .def("conceded", [](PyEnv& e) { return py::array_t<int16_t>(e.core->size(), e.core->conceded()); })
        .def("truncated", [](PyEnv& e) {
            py::array_t<bool> a(e.core->size());
            for (int i = 0; i < e.core->size(); ++i) a.mutable_data()[i] = e.core->truncated()[i] != 0;
            return a;
        })
        .def("was_reset", [](PyEnv& e) {
            py::array_t<bool> a(e.core->size());
            for (int i = 0; i < e.core->size(); ++i) a.mutable_data()[i] = e.core->reset_flags()[i] != 0;
            return a;
        })
        .def("score", [](const PyEnv& e, int i) {
            e.checkIndex(i);
            return py::make_tuple(e.core->world(i).scoreLeftGoal, e.core->world(i).scoreRightGoal);
        })
        .def("ticks", [](const PyEnv& e, int i) { e.checkIndex(i); return e.core->world(i).ticks; })
        .def("clock_ms", [](const PyEnv& e, int i) { e.checkIndex(i); return e.core->world(i).matchClock; })
        .def("bodies", [](const PyEnv& e, int i) { e.checkIndex(i); return bodiesOf(e.core->world(i)); })
        .def("hash", [](const PyEnv& e, int i) { e.checkIndex(i); return worldHash(e.core->world(i)); })
        .def("events", [](const PyEnv& e, int i) { e.checkIndex(i); return eventsOf(e.core->events(i)); });
}

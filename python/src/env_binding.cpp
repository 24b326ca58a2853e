// The extension's training environments: N matches stepped decision cycle
// by decision cycle on the environment pool, the agent's actions in,
// observations, rewards and flags out in arrays made once per environment.
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "binding_common.h"
#include "env_core.h"
#include "loader/module_loader.h"
#include "loader/sided_team.h"
#include "module_copies.h"
#include "runner/paired_matches.h"
#include "simulation/mirrored_team.h"
#include "simulation/world_hash.h"

namespace tarvo::python {

namespace {

// In the order of the last axis of the action array; readActions picks the name for its message
// with the same index k.
const char* const kActionFields[3] = {"action", "speed", "turn"};

// Reads an (N, 3, 3) array of any numeric type into int16 actions, rounding
// a fractional value to the nearest integer. A NaN or a value outside the
// bounds is refused: read silently it would be an action the policy never
// chose.
template <class T>
void readActions(const py::array& in, int16_t* out, std::size_t n, int matches) {
    // Elements are read flat, so the array must be C-contiguous and of type T, which
    // convertActions sees to. Index 14, for example, is field 2 (turn) of robot 14 / 3 % 3 + 1 = 2
    // in group 14 / 9 = 1.
    const T* p = static_cast<const T*>(in.data());
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i % 3;
        const double v = static_cast<double>(p[i]);
        const double lo = k == 0 ? 0 : k == 1 ? -kMaxAgentSpeed : -kMaxAgentTurn;
        const double hi = k == 0 ? 1 : k == 1 ? kMaxAgentSpeed : kMaxAgentTurn;
        // Written as "not inside" because every comparison with NaN is false: testing v < lo || v
        // > hi would let NaN through. The test comes before rounding, so an action of 1.4 is
        // refused and not rounded down to 1.
        if (!(v >= lo && v <= hi)) {
            std::string where = "robot " + std::to_string(i / 3 % 3 + 1);
            if (matches > 1) where = "environment " + std::to_string(i / 9) + ", " + where;
            throw py::value_error("action of " + where + ": " + kActionFields[k] + " " +
                                  (std::isnan(v) ? std::string("is NaN")
                                                 : py::repr(py::float_(v)).cast<std::string>() +
                                                       " is outside " + std::to_string(static_cast<int>(lo)) +
                                                       ".." + std::to_string(static_cast<int>(hi))));
        }
        if constexpr (std::is_integral_v<T>) {
            out[i] = static_cast<int16_t>(p[i]);  // within bounds: no rounding to do
        } else {
            // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5
            // becomes 4.
            out[i] = static_cast<int16_t>(std::nearbyint(v));
        }
    }
}

void convertActions(const py::handle& actions, std::vector<int16_t>& out, int matches) {
    // c_style makes a contiguous copy of a sliced or transposed array, which the flat reading in
    // readActions needs. ensure gives an empty handle instead of throwing when the conversion
    // fails.
    py::array a = py::array::ensure(actions, py::array::c_style);
    if (!a) throw py::type_error("actions must be array-like numbers");
    const std::size_t want = static_cast<std::size_t>(matches) * 9;
    // Only the number of elements is compared, so for one match a flat array of 9 passes as well
    // as (3, 3).
    if (static_cast<std::size_t>(a.size()) != want)
        throw py::value_error("actions must have shape (" +
                              (matches == 1 ? std::string("3, 3") : std::to_string(matches) + ", 3, 3") +
                              "): robots 1..3 x (action, speed, turn), got " + std::to_string(a.size()) +
                              " numbers");
    out.resize(want);
    // Common types are read in place without a converted copy. NumPy keeps separate type numbers
    // for int, long and long long even where two of them have the same width, so each needs its
    // own case.
    switch (a.dtype().num()) {
        case py::detail::npy_api::NPY_SHORT_:
            readActions<int16_t>(a, out.data(), want, matches);
            break;
        case py::detail::npy_api::NPY_INT_:
            readActions<int32_t>(a, out.data(), want, matches);
            break;
        case py::detail::npy_api::NPY_LONG_:
            readActions<long>(a, out.data(), want, matches);
            break;
        case py::detail::npy_api::NPY_LONGLONG_:
            readActions<long long>(a, out.data(), want, matches);
            break;
        case py::detail::npy_api::NPY_FLOAT_:
            readActions<float>(a, out.data(), want, matches);
            break;
        case py::detail::npy_api::NPY_DOUBLE_:
            readActions<double>(a, out.data(), want, matches);
            break;
        default: {
            // The other types, such as int8, bool or float16, go through a temporary array of
            // doubles and then the same bounds check.
            py::array_t<double, py::array::c_style | py::array::forcecast> d(a);
            readActions<double>(d, out.data(), want, matches);
        }
    }
}

// The plain step's outputs beside the core's: rewards and the infos' goal
// counts, as the float arrays training code sums.
struct PlainOutputs {
    std::vector<double> rewards, scored, conceded;
};

// What one Python EnvCore object holds. The action and id vectors are scratch space reused from
// call to call. Since play may release Python's lock, a second thread could reach them during a
// step; the busy flag, held through a BusyGuard, turns it away.
struct PyEnv {
    std::shared_ptr<EnvCore> core;
    std::vector<int16_t> actions;
    std::vector<int> ids;
    std::atomic<bool> busy{false};
    std::shared_ptr<PlainOutputs> plain = std::make_shared<PlainOutputs>();
    // (obs, rewards, terminated, truncated, score, scored, conceded), made at
    // the first plain step. Their memory is kept by a capsule of its own, not
    // by this object, which would then hold itself alive.
    py::tuple plainViews;

    void checkIndex(int i) const {
        // Negative indices are refused too; they do not count from the end as in a Python list.
        if (i < 0 || i >= core->size()) throw py::index_error("no environment " + std::to_string(i));
    }
    // A synchronous call while matches sent are still out would race them.
    void checkIdle() const {
        if (core->pending() != 0)
            throw std::runtime_error(std::to_string(core->pending()) +
                                     " environments were sent and not yet received: recv() them first");
    }
    // Runs f without Python's lock unless a Python team needs it; a Python
    // team's Ctrl-C comes out as it is.
    template <class F>
    void play(F&& f) {
        // f may run without the lock, so it must not touch Python objects: callers convert
        // arguments before play and raise Python errors after it. The release object takes the
        // lock back on the way out, also when f throws.
        if (core->needsGil()) {
            f();
        } else {
            py::gil_scoped_release release;
            f();
        }
    }
};

// Slot indices from None (all) or a sequence of ints, checked.
std::vector<int> slotIds(const PyEnv& e, const py::object& given) {
    // The ids come back in the order given, and nothing is sorted.
    std::vector<int> ids;
    if (given.is_none()) {
        for (int i = 0; i < e.core->size(); ++i) ids.push_back(i);
        return ids;
    }
    // A repeated id would put the same match twice into one reset or send. checkIndex has to run
    // before seen is indexed, because the vector's operator[] checks no bounds.
    std::vector<bool> seen(static_cast<std::size_t>(e.core->size()));
    for (const py::handle h : given) {
        const int i = h.cast<int>();
        e.checkIndex(i);
        if (seen[static_cast<std::size_t>(i)])
            throw py::value_error("environment " + std::to_string(i) + " given twice");
        seen[static_cast<std::size_t>(i)] = true;
        ids.push_back(i);
    }
    return ids;
}

// How each match gets its teams: in-process modules as a copy per match,
// isolated modules as a host per match, Python teams as a wrapper each.
EnvCore::TeamFactory factoryFor(const py::object& given, int side, const Isolation& iso) {
    // The factory outlives this call and is asked once per slot index, so each branch captures
    // what it needs by value. For None it hands out a null team.
    if (given.is_none()) return [](int) { return OwnedTeam{nullptr, false, "none"}; };
    if (isModulePath(given)) {
        // PATH, or PATH:1 / PATH:2 for the side the module was written for
        // (played on the other side, it sees the field turned round).
        SidedModule m;
        std::string error;
        if (!parseSidedModule(pathOf(given), side, m, error)) throw py::value_error(error);
        const std::string path = m.path;
        const HostSides sides{side, m.own};
        // Wraps a team only when it plays a side it was not written for. A module written for team
        // 1 and playing team 2 has sides {2, 1} and gets an OwnedSided, which mirrors the field;
        // with {2, 2} the team goes through as it is.
        const auto sided = [sides](OwnedTeam t) {
            if (sides.own != sides.playing) t.team = std::make_unique<OwnedSided>(std::move(t.team), sides);
            return t;
        };
        if (iso.on) {
            // This host is thrown away at once; it exists for the judgement isolatedTeam makes.
            // The hosts made per slot below do not go through that judgement, so without this line
            // a bad module would not be refused here.
            isolatedTeam(side, path, iso.settings);  // refuses a module that cannot load, now
            // A copy, because iso is only a reference to the caller's object and may be gone when
            // the factory runs.
            const IsolationSettings settings = iso.settings;
            return [side, path, settings, sided](int) {
                return sided(OwnedTeam{std::make_unique<IsolatedTeam>(side, path, settings), false, path});
            };
        }
        // Shared so that the copies live as long as the factory and every copy made of it.
        auto copies = std::make_shared<ModuleCopies>(side == 1 ? "team 1" : "team 2", path);
        StrategyModule first;
        // Slot 0 is tried now so that a module that cannot be bound raises OSError while the
        // environment is being built. Failures for later slots come out of the factory as
        // std::runtime_error.
        if (!copies->copy(0, first, error)) throwBindError(error);
        return [copies, path, sided](int slot) {
            StrategyModule module;
            std::string why;
            if (!copies->copy(slot, module, why)) throw std::runtime_error(why);
            return sided(moduleTeam(module, path));
        };
    }
    if (isPythonStrategy(given)) {
        // A Python team that asks for its own frame (team_frame = True) plays
        // team 2 as a team written for team 1, across the centre line.
        const bool across =
            side == 2 && py::hasattr(given, "team_frame") && py::bool_(given.attr("team_frame"));
        // The one Python object serves every slot: each match gets a wrapper of its own, but state
        // the object keeps is shared between matches. The capture holds a reference, so the object
        // stays alive with the factory.
        return [given, side, across](int) {
            OwnedTeam t = pythonTeam(given, side);
            if (across) t.team = std::make_unique<OwnedMirror>(std::move(t.team));
            return t;
        };
    }
    throw py::type_error("team " + std::to_string(side) +
                         ": expected a module path, an object with place() and decide(), or None");
}

// A NumPy view of memory the core owns, kept alive by the environment.
template <class T>
py::array viewOf(const py::object& owner, T* data, std::vector<py::ssize_t> shape, const py::dtype& dtype) {
    // Strides are in bytes and built from the last axis back. For int16 and shape (n, 7, 5) they
    // come out as 2, then 2 * 5 = 10, then 10 * 7 = 70. The loop condition tests k before lowering
    // it, so the unsigned index runs down to 0 without wrapping.
    std::vector<py::ssize_t> strides(shape.size());
    py::ssize_t stride = static_cast<py::ssize_t>(sizeof(T));
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = stride;
        stride *= shape[k];
    }
    // Passing owner as the base makes NumPy use the memory in place and hold a reference to owner.
    // Without a base pybind11 would copy the data, and later steps would not show in the array.
    return py::array(dtype, shape, strides, data, owner);
}

// The arrays the plain step returns, viewing memory the core and `plain` own.
py::tuple plainViewsOf(PyEnv& e) {
    // The capsule owns one more share of both objects, so an array the caller still holds stays
    // valid after the environment is gone. The shares are given up when the last of the arrays is
    // dropped.
    auto* keep = new std::pair<std::shared_ptr<EnvCore>, std::shared_ptr<PlainOutputs>>(e.core, e.plain);
    const py::capsule owner(keep, [](void* p) {
        delete static_cast<std::pair<std::shared_ptr<EnvCore>, std::shared_ptr<PlainOutputs>>*>(p);
    });
    EnvCore& c = *e.core;
    PlainOutputs& p = *e.plain;
    const auto n = static_cast<py::ssize_t>(c.size());
    const auto k = static_cast<std::size_t>(c.size());
    // Sized before data() is taken below. The vectors must not be resized later, or the arrays
    // handed out would point at freed memory.
    p.rewards.assign(k, 0.0);
    p.scored.assign(k, 0.0);
    p.conceded.assign(k, 0.0);
    const py::dtype i16 = py::dtype::of<int16_t>(), f64 = py::dtype::of<double>(),
                    flag = py::dtype::of<bool>();
    // The order is fixed: step_plain returns items 0 to 3 by position and takes items 4 to 6 as
    // its infos. The first view starts at the first body's heading and reads the rest as
    // consecutive int16 values.
    return py::make_tuple(viewOf(owner, &c.obs(0)->heading, {n, 7, 5}, i16),
                          viewOf(owner, p.rewards.data(), {n}, f64), viewOf(owner, c.terminated(), {n}, flag),
                          viewOf(owner, c.truncated(), {n}, flag), viewOf(owner, c.score(), {n, 2}, i16),
                          viewOf(owner, p.scored.data(), {n}, f64),
                          viewOf(owner, p.conceded.data(), {n}, f64));
}

// A fresh copy of an array.
py::object copied(const py::handle& a) {
    // NewCopy returns a new reference, hence the steal; a null result means NumPy has already set
    // the Python error.
    PyObject* c = py::detail::npy_api::get().PyArray_NewCopy_(a.ptr(), 0);
    if (c == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(c);
}

// A step of every match with the goal difference as reward and the plain
// infos (score, scored, conceded), returned from here while no match
// ended or reset in it; None otherwise, when the caller reads the rest
// from the buffers. copy=False returns the same arrays at every step,
// which the next step overwrites.
// A step of every match with the goal difference as reward and the plain
// infos (score, scored, conceded), returned from here while no match ended
// or reset in it; None otherwise, when the caller reads the rest from the
// buffers. copy=False returns the same arrays at every step, which the next
// step overwrites. Without autoreset a match that ended stays as it ended,
// for the caller to reset.
py::object stepPlain(PyEnv& e, const py::handle& actions, bool copy, bool autoReset) {
    BusyGuard guard(e.busy);
    e.checkIdle();
    EnvCore& c = *e.core;
    if (c.views() != 1) throw std::logic_error("step_plain is for one agent per match");
    if (e.plainViews.empty()) e.plainViews = plainViewsOf(e);
    convertActions(actions, e.actions, c.size());
    e.play([&] { c.step(e.actions.data(), autoReset); });
    PlainOutputs& p = *e.plain;
    bool ended = false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.size()); ++i) {
        ended = ended || c.terminated()[i] != 0 || c.resetFlags()[i] != 0 || c.truncated()[i] != 0;
        p.scored[i] = c.scored()[i];
        p.conceded[i] = c.conceded()[i];
        p.rewards[i] = p.scored[i] - p.conceded[i];
    }
    if (ended) return py::none();
    const py::tuple& v = e.plainViews;
    const auto out = [&](std::size_t k) -> py::object { return copy ? copied(v[k]) : v[k]; };
    // The keys made once, for the life of the process.
    static PyObject* const keys[3] = {PyUnicode_InternFromString("score"),
                                      PyUnicode_InternFromString("scored"),
                                      PyUnicode_InternFromString("conceded")};
    py::dict infos;
    for (std::size_t k = 0; k < 3; ++k)
        if (PyDict_SetItem(infos.ptr(), keys[k], out(4 + k).ptr()) != 0) throw py::error_already_set();
    return py::make_tuple(out(0), out(1), out(2), out(3), std::move(infos));
}

// Making the matches, their threads and the buffers every step writes into.
void defineConstruction(py::class_<PyEnv>& env) {
    env.def(py::init([](int matches, int side, const py::object& opponent, const py::object& placement,
                        int64_t limitTicks, bool isolated, int64_t budgetMs, int64_t hardLimitMs, int workers,
                        bool teamFrame, bool bothSides) {
                if (matches < 1) throw py::value_error("num_envs must be 1 or more");
                if (side != 1 && side != 2) throw py::value_error("team must be 1 or 2");
                if (limitTicks < 100)
                    throw py::value_error("the match-time limit must be at least one decision cycle");
                if (workers < 1) throw py::value_error("threads must be 1 or more");
                Isolation iso = isolationOf(isolated, budgetMs, hardLimitMs, limitTicks);
                // The threads play this many matches at once: their hosts share the machine by it.
                iso.settings.machineJobs = std::min(matches, workers);
                auto e = std::make_unique<PyEnv>();
                // Team 2's agent in its own frame is a team written for team 1:
                // its placement team is, too.
                const int placedAs = teamFrame ? 1 : side;
                const int opponentAs = bothSides ? (teamFrame ? 1 : 2) : 3 - side;
                e->core = std::make_shared<EnvCore>(matches, side, factoryFor(opponent, opponentAs, iso),
                                                    factoryFor(placement, placedAs, iso), limitTicks, workers,
                                                    EnvCore::Frame{teamFrame, bothSides});
                return e;
            }),
            py::arg("matches"), py::arg("team"), py::arg("opponent"), py::arg("placement"),
            py::arg("limit_ticks"), py::arg("isolated") = false, py::arg("budget_ms") = kDefaultBudgetMs,
            py::arg("hard_limit_ms") = kDefaultHardLimitMs, py::arg("threads") = 1,
            py::arg("team_frame") = false, py::arg("both_sides") = false)
        .def_property_readonly("size", [](const PyEnv& e) { return e.core->size(); })
        .def_property_readonly("threads", [](const PyEnv& e) { return e.core->workers(); })
        .def_property(
            "spin", [](const PyEnv& e) { return e.core->spins(); },
            [](PyEnv& e, const py::object& spin) {
                e.checkIdle();
                e.core->setSpin(spin.is_none()      ? SpinJudge::Mode::Auto
                                : spin.cast<bool>() ? SpinJudge::Mode::Always
                                                    : SpinJudge::Mode::Never);
            })
        .def_property_readonly("needs_gil", [](const PyEnv& e) { return e.core->needsGil(); })
        // The arrays every step writes into, made once: observations (N, 7, 5),
        // and so on. They change at the next step.
        .def("buffers", [](py::object self) {
            PyEnv& e = self.cast<PyEnv&>();
            EnvCore& c = *e.core;
            const auto n = static_cast<py::ssize_t>(c.size());
            const py::dtype i16 = py::dtype::of<int16_t>(), flag = py::dtype::of<bool>();
            py::dict d;
            std::vector<py::ssize_t> shape = {n, 7, 5};
            if (c.views() == 2) shape = {n, 2, 7, 5};
            d["obs"] = viewOf(self, &c.obs(0)->heading, shape, i16);
            d["final_obs"] = viewOf(self, &c.finalObs(0)->heading, shape, i16);
            d["scored"] = viewOf(self, c.scored(), {n}, i16);
            d["conceded"] = viewOf(self, c.conceded(), {n}, i16);
            d["terminated"] = viewOf(self, c.terminated(), {n}, flag);
            d["truncated"] = viewOf(self, c.truncated(), {n}, flag);
            d["reset"] = viewOf(self, c.resetFlags(), {n}, flag);
            d["final_score"] = viewOf(self, c.finalScore(), {n, 2}, i16);
            d["score"] = viewOf(self, c.score(), {n, 2}, i16);
            d["final_ticks"] = viewOf(self, c.finalTicks(), {n}, py::dtype::of<int64_t>());
            return d;
        });
}

// Where each match starts and how its clock runs.
void defineScenarios(py::class_<PyEnv>& env) {
    // places: (7, 4) rows (flag, x, y, heading) for bodies -3..3, flag 1
    // to place with the heading, 2 without it, 0 to leave the body;
    // playing: the agent's robots that answer, as bits.
    env.def(
           "set_scenario",
           [](PyEnv& e, int i, const py::array_t<int64_t, py::array::c_style | py::array::forcecast>& places,
              int playing, const py::object& scenarioText) {
               e.checkIndex(i);
               e.checkIdle();
               if (places.size() != 28) throw py::value_error("places must be (7, 4)");
               Scenario sc;
               const int64_t* p = places.data();
               for (std::size_t b = 0; b < 7; ++b) {
                   const int64_t* row = p + b * 4;
                   sc.bodies[b] = {row[0] != 0, row[0] == 1, static_cast<int16_t>(row[1]),
                                   static_cast<int16_t>(row[2]), static_cast<int16_t>(row[3])};
               }
               sc.playing = static_cast<uint8_t>(playing & 7);
               if (!scenarioText.is_none()) {
                   std::string error;
                   if (!parseScenario(scenarioText.cast<std::string>(), "scenario", sc.moment.emplace(),
                                      error))
                       throw py::value_error(error);
               }
               e.core->setScenario(i, sc);
           },
           py::arg("i"), py::arg("places"), py::arg("playing"), py::arg("scenario") = py::none())
        .def("clear_scenario",
             [](PyEnv& e, int i) {
                 e.checkIndex(i);
                 e.checkIdle();
                 e.core->setScenario(i, Scenario{});
             })
        .def("set_clock",
             [](PyEnv& e, const std::string& clock, const py::object& seed) {
                 e.checkIdle();
                 e.core->setClock(clockSetting(clock, seed));
             })
        .def("set_clock_of", [](PyEnv& e, int i, const std::string& clock, const py::object& seed) {
            e.checkIndex(i);
            e.checkIdle();
            e.core->setClock(i, clockSetting(clock, seed));
        });
}

// Playing all the matches at once.
void defineStepping(py::class_<PyEnv>& env) {
    env.def(
           "reset",
           [](PyEnv& e, const py::object& which) {
               BusyGuard guard(e.busy);
               e.checkIdle();
               const std::vector<int> ids = slotIds(e, which);
               e.play([&] { e.core->reset(ids.data(), ids.size()); });
           },
           py::arg("ids") = py::none())
        .def(
            "step",
            [](PyEnv& e, const py::handle& actions, bool autoReset) {
                BusyGuard guard(e.busy);
                e.checkIdle();
                convertActions(actions, e.actions, e.core->size() * e.core->views());
                e.play([&] { e.core->step(e.actions.data(), autoReset); });
            },
            py::arg("actions"), py::arg("autoreset") = true)
        .def("step_plain", &stepPlain, py::arg("actions"), py::arg("copy") = true,
             py::arg("autoreset") = true);
}

// Playing some matches asynchronously: sent, then received as they end.
void defineSendRecv(py::class_<PyEnv>& env) {
    env.def(
           "send",
           [](PyEnv& e, const py::handle& actions, const py::object& which, bool autoReset) {
               BusyGuard guard(e.busy);
               const std::vector<int> ids = slotIds(e, which);
               for (const int i : ids)
                   if (e.core->inFlight(i))
                       throw std::runtime_error("environment " + std::to_string(i) +
                                                " was sent already: recv() it first");
               convertActions(actions, e.actions, static_cast<int>(ids.size()) * e.core->views());
               e.play([&] { e.core->send(ids.data(), ids.size(), e.actions.data(), autoReset); });
           },
           py::arg("actions"), py::arg("ids") = py::none(), py::arg("autoreset") = true)
        .def("recv",
             [](PyEnv& e, std::size_t count) {
                 BusyGuard guard(e.busy);
                 if (count > e.core->pending())
                     throw std::runtime_error("recv(" + std::to_string(count) + ") with " +
                                              std::to_string(e.core->pending()) + " environments sent");
                 py::array_t<int32_t> ids(static_cast<py::ssize_t>(count));
                 e.ids.resize(count);
                 e.play([&] { e.core->recv(e.ids.data(), count); });
                 std::copy(e.ids.begin(), e.ids.end(), ids.mutable_data());
                 return ids;
             })
        // recv with the plain results built here, as step_plain does: (obs,
        // rewards, terminated, truncated, score, scored, conceded, ids) for
        // the matches received, in their order; (None, ids) where one of
        // them ended or reset, for the caller to read from the buffers.
        .def("recv_plain",
             [](PyEnv& e, std::size_t count) -> py::object {
                 BusyGuard guard(e.busy);
                 EnvCore& c = *e.core;
                 if (c.views() != 1) throw std::logic_error("recv_plain is for one agent per match");
                 if (count > c.pending())
                     throw std::runtime_error("recv(" + std::to_string(count) + ") with " +
                                              std::to_string(c.pending()) + " environments sent");
                 py::array_t<int32_t> ids(static_cast<py::ssize_t>(count));
                 e.ids.resize(count);
                 e.play([&] { c.recv(e.ids.data(), count); });
                 std::copy(e.ids.begin(), e.ids.end(), ids.mutable_data());
                 for (const int i : e.ids)
                     if (c.terminated()[i] != 0 || c.resetFlags()[i] != 0)
                         return py::make_tuple(py::none(), ids);
                 const auto k = static_cast<py::ssize_t>(count);
                 py::array_t<int16_t> obs({k, py::ssize_t{7}, py::ssize_t{5}});
                 py::array_t<int16_t> score({k, py::ssize_t{2}});
                 py::array_t<double> rewards(k), scored(k), conceded(k);
                 py::array_t<bool> terminated(k), truncated(k);
                 int16_t* o = obs.mutable_data();
                 for (std::size_t j = 0; j < count; ++j) {
                     const int i = e.ids[j];
                     const BodyView* v = c.obs(i);
                     for (std::size_t b = 0; b < 7; ++b) {
                         int16_t* row = o + (j * 7 + b) * 5;
                         row[0] = v[b].heading;
                         row[1] = v[b].x;
                         row[2] = v[b].y;
                         row[3] = v[b].vx;
                         row[4] = v[b].vy;
                     }
                     const auto jj = static_cast<py::ssize_t>(j);
                     scored.mutable_at(jj) = c.scored()[i];
                     conceded.mutable_at(jj) = c.conceded()[i];
                     rewards.mutable_at(jj) = static_cast<double>(c.scored()[i]) - c.conceded()[i];
                     terminated.mutable_at(jj) = false;
                     truncated.mutable_at(jj) = c.truncated()[i] != 0;
                     score.mutable_at(jj, 0) = c.score()[i * 2];
                     score.mutable_at(jj, 1) = c.score()[i * 2 + 1];
                 }
                 return py::make_tuple(obs, rewards, terminated, truncated, score, scored, conceded, ids);
             })
        .def_property_readonly("pending", [](const PyEnv& e) { return e.core->pending(); });
}

// Playing one match alone.
void defineSingleStepping(py::class_<PyEnv>& env) {
    // The one-match fast path: (observation, scored, conceded, truncated,
    // terminated); a Python team's failure raises TeamError.
    env.def("step1",
            [](PyEnv& e, const py::handle& action) {
                BusyGuard guard(e.busy);
                if (e.core->failed(0))
                    throw std::runtime_error("the match stopped when a team failed: reset() it");
                convertActions(action, e.actions, 1);
                e.play([&] { e.core->step(e.actions.data(), false); });
                if (e.core->error(0)) {
                    raiseTeamError(*e.core->error(0));
                    throw py::error_already_set();
                }
                return py::make_tuple(viewArray(e.core->obs(0), 1, true), e.core->scored()[0],
                                      e.core->conceded()[0], e.core->truncated()[0] != 0,
                                      e.core->terminated()[0] != 0);
            })
        .def("reset1", [](PyEnv& e, int i) {
            e.checkIndex(i);
            BusyGuard guard(e.busy);
            e.checkIdle();
            e.play([&] { e.core->reset(&i, 1); });
            if (e.core->error(i)) {
                raiseTeamError(*e.core->error(i));
                throw py::error_already_set();
            }
            return viewArray(e.core->obs(i), 1, true);
        });
}

// What each match stands at.
void defineReadouts(py::class_<PyEnv>& env) {
    env.def("forfeit",
            [](const PyEnv& e, int i) {
                e.checkIndex(i);
                return forfeitOf(e.core->forfeit(i));
            })
        .def("error",
             [](const PyEnv& e, int i) -> py::object {
                 e.checkIndex(i);
                 if (!e.core->error(i)) return py::none();
                 return teamError(*e.core->error(i));
             })
        .def("match_number",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return e.core->matchNumber(i);
             })
        .def("final_match",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return e.core->finalMatch(i);
             })
        .def("failed",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return e.core->failed(i);
             })
        .def("score",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return py::make_tuple(e.core->world(i).scoreLeftGoal, e.core->world(i).scoreRightGoal);
             })
        .def("scores",
             [](const PyEnv& e) {
                 py::array_t<int16_t> a({static_cast<py::ssize_t>(e.core->size()), py::ssize_t{2}});
                 for (int i = 0; i < e.core->size(); ++i) {
                     a.mutable_at(i, 0) = e.core->world(i).scoreLeftGoal;
                     a.mutable_at(i, 1) = e.core->world(i).scoreRightGoal;
                 }
                 return a;
             })
        .def("ticks",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return e.core->world(i).ticks;
             })
        .def("clock_ms",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return e.core->world(i).matchClock;
             })
        .def("bodies",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return bodiesOf(e.core->world(i));
             })
        .def("hash",
             [](const PyEnv& e, int i) {
                 e.checkIndex(i);
                 return worldHash(e.core->world(i));
             })
        .def("events", [](const PyEnv& e, int i) {
            e.checkIndex(i);
            return eventsOf(e.core->events(i));
        });
}

}  // namespace

void registerEnvironments(py::module_& m) {
    py::class_<PyEnv> env(m, "EnvCore");
    defineConstruction(env);
    defineScenarios(env);
    defineStepping(env);
    defineSendRecv(env);
    defineSingleStepping(env);
    defineReadouts(env);
}

}  // namespace tarvo::python

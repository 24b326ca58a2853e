// The extension's training environments: N matches stepped decision cycle
// by decision cycle, the agent's actions in, observations and rewards out.
#include <cmath>
#include <cstring>

#include "binding_common.h"
#include "env_core.h"
#include "loader/module_loader.h"
#include "simulation/world_hash.h"

namespace tarvo::python {

namespace {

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

void registerEnvironments(py::module_& m) {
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

}  // namespace tarvo::python

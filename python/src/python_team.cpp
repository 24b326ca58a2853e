#include "python_team.h"

#include <climits>

namespace tarvo::python {

namespace {

PyObject* teamErrorType = nullptr;

// A signed 16-bit output of a team, from any Python integer (int, bool,
// numpy integers). Returns false with a message for anything else.
bool toInt16(PyObject* value, int16_t& out, const char* name, std::string& error) {
    if (!PyIndex_Check(value)) {
        error = std::string(name) + " must be an integer, not " + Py_TYPE(value)->tp_name;
        return false;
    }
    PyObject* index = PyNumber_Index(value);
    if (index == nullptr) {
        PyErr_Clear();
        error = std::string(name) + " must be an integer";
        return false;
    }
    int overflow = 0;
    const long v = PyLong_AsLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow != 0 || v < INT16_MIN || v > INT16_MAX) {
        error = std::string(name) + " is outside the 16-bit range -32768..32767";
        return false;
    }
    out = static_cast<int16_t>(v);
    return true;
}

// Writes what a team returned into up to three outputs: None writes nothing,
// a sequence of three writes each element that is not None. Outputs not
// written keep their values, as a module's unwritten outputs do.
bool writeOutputs(const py::object& result, int16_t* outputs[3], const char* const names[3],
                  std::string& error) {
    if (result.is_none()) return true;
    // Only a sequence: a dict, a set or a generator would iterate (keys, an
    // order of its own, values made on the way) into something that looks
    // like an answer but is none.
    PyObject* seq = PySequence_Check(result.ptr()) != 0 ? PySequence_Fast(result.ptr(), "") : nullptr;
    if (seq == nullptr || PySequence_Fast_GET_SIZE(seq) != 3) {
        if (seq == nullptr) PyErr_Clear();
        Py_XDECREF(seq);
        error = std::string("must return None or a sequence of three (") + names[0] + ", " + names[1] + ", " +
                names[2] + "), not " + Py_TYPE(result.ptr())->tp_name;
        return false;
    }
    bool ok = true;
    int16_t values[3] = {*outputs[0], *outputs[1], *outputs[2]};
    for (Py_ssize_t i = 0; i < 3 && ok; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
        if (item != Py_None) ok = toInt16(item, values[i], names[i], error);
    }
    Py_DECREF(seq);
    if (!ok) return false;
    for (int i = 0; i < 3; ++i) *outputs[i] = values[i];
    return true;
}

}  // namespace

TeamFailure::TeamFailure(int team_, int64_t tick_, std::string call_, std::string message, py::object cause_)
    : std::runtime_error(std::move(message)),
      team(team_),
      tick(tick_),
      call(std::move(call_)),
      cause(std::move(cause_)) {}

void registerTeamError(py::module_& m) {
    py::object base = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
    py::dict ns;
    ns["__module__"] = "tarvo";
    ns["__doc__"] =
        "A team failed during a match: its strategy raised, or answered something "
        "the contract does not allow. Attributes: team (1 or 2), tick (running tick, "
        "0 for the kick-off), call ('place robot N' or 'decide robot N'); the "
        "strategy's own exception, if any, is __cause__.";
    py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(
        "TeamError", py::make_tuple(base), ns);
    m.attr("TeamError") = type;
    teamErrorType = type.release().ptr();  // lives as long as the interpreter
}

py::object teamError(const TeamFailure& f) {
    py::object type = py::reinterpret_borrow<py::object>(teamErrorType);
    py::object exc = type(py::str(f.what()));
    exc.attr("team") = f.team;
    exc.attr("tick") = f.tick;
    exc.attr("call") = f.call;
    if (f.cause && !f.cause.is_none()) {
        PyException_SetCause(exc.ptr(), f.cause.inc_ref().ptr());  // steals the reference
    }
    return exc;
}

void raiseTeamError(const TeamFailure& f) { PyErr_SetObject(teamErrorType, teamError(f).ptr()); }

namespace {
PyObject* viewDtype = nullptr;
}

void setBodyViewDtype(py::dtype dtype) { viewDtype = dtype.release().ptr(); }

py::dtype bodyViewDtype() { return py::reinterpret_borrow<py::dtype>(viewDtype); }

bool isPythonStrategy(const py::handle& obj) {
    if (!py::hasattr(obj, "place") || !py::hasattr(obj, "decide")) return false;
    return PyCallable_Check(obj.attr("place").ptr()) && PyCallable_Check(obj.attr("decide").ptr());
}

PythonTeam::PythonTeam(py::object strategy, int side)
    : strategy_(std::move(strategy)),
      place_(strategy_.attr("place")),
      decide_(strategy_.attr("decide")),
      side_(side) {}

PythonTeam::~PythonTeam() {
    // The core may drop a team outside the GIL (when its match is freed in a
    // thread that released it); Python references need it.
    py::gil_scoped_acquire gil;
    place_ = py::object();
    decide_ = py::object();
    strategy_ = py::object();
}

void PythonTeam::fail(const World& world, const std::string& call, const std::string& message,
                      bool withCause) {
    // Ctrl-C or sys.exit() inside a team is the user stopping the run, not
    // the team failing: it goes out as it came (the match still stops, part
    // of a tick played).
    if (withCause && (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0 ||
                      PyErr_ExceptionMatches(PyExc_SystemExit) != 0))
        throw py::error_already_set();
    py::object cause = py::none();
    std::string text =
        "team " + std::to_string(side_) + ", tick " + std::to_string(world.ticks) + ", " + call + ": ";
    if (withCause) {
        // Take the pending Python exception as the cause.
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        if (trace != nullptr && value != nullptr) PyException_SetTraceback(value, trace);
        cause = py::reinterpret_steal<py::object>(value);
        Py_XDECREF(type);
        Py_XDECREF(trace);
        text += py::str(cause.get_type().attr("__name__")).cast<std::string>() + ": " +
                py::str(cause).cast<std::string>();
    } else {
        text += message;
    }
    throw TeamFailure(side_, world.ticks, call, text, cause);
}

void PythonTeam::place(const World& world, int16_t kind, TeamPlacements& robots) {
    static const char* const names[3] = {"x", "y", "heading"};
    for (int n = 1; n <= 3; ++n) {
        Placement& p = robots[static_cast<std::size_t>(n - 1)];
        const std::string call = "place robot " + std::to_string(n);
        PyObject* r =
            PyObject_CallFunction(place_.ptr(), "iiiii", n, static_cast<int>(kind), static_cast<int>(p.x),
                                  static_cast<int>(p.y), static_cast<int>(p.heading));
        if (r == nullptr) fail(world, call, "", true);
        py::object result = py::reinterpret_steal<py::object>(r);
        int16_t* outputs[3] = {&p.x, &p.y, &p.heading};
        std::string error;
        if (!writeOutputs(result, outputs, names, error)) fail(world, call, "place " + error, false);
    }
}

void PythonTeam::decide(const World& world, const Decision& previous, TeamAnswers& answers) {
    static const char* const names[3] = {"action", "speed", "turn"};
    // One read-only copy of the snapshot for the team's three calls: what a
    // team keeps of it stays as it was, and no robot's call can change what
    // the next one sees.
    py::array view(bodyViewDtype(), {7}, {sizeof(BodyView)}, &world.worldView.slot[0]);
    py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    Decision triple = previous;
    for (int n = 1; n <= 3; ++n) {
        PyObject* r = PyObject_CallFunction(decide_.ptr(), "iO", n, view.ptr());
        const std::string call = "decide robot " + std::to_string(n);
        if (r == nullptr) fail(world, call, "", true);
        py::object result = py::reinterpret_steal<py::object>(r);
        int16_t* outputs[3] = {&triple.action, &triple.speed, &triple.turn};
        std::string error;
        if (!writeOutputs(result, outputs, names, error)) fail(world, call, "decide " + error, false);
        answers[static_cast<std::size_t>(n - 1)] = triple;
    }
}

}  // namespace tarvo::python

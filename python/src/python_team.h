// A team played by a Python object: place(robot, kind, x, y, heading) and
// decide(robot, view), called robot by robot where the core calls a module.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

#include "simulation/teams.h"

namespace tarvo::python {

namespace py = pybind11;

// A team's failure, carried out of the core's tick to the binding's entry
// point, which raises it in Python as TeamError with the original exception
// as its cause.
class TeamFailure : public std::runtime_error {
public:
    TeamFailure(int team, int64_t tick, std::string call, std::string message, py::object cause);
    int team;
    int64_t tick;
    std::string call;  // "place" or "decide", with the robot
    py::object cause;  // the exception the team raised, or None
};

// Raises a TeamFailure as tarvo.TeamError (the caller then throws
// py::error_already_set).
void raiseTeamError(const TeamFailure& failure);
// The same as a tarvo.TeamError object, not raised.
py::object teamError(const TeamFailure& failure);
// The Python class TeamError, created once at import.
void registerTeamError(py::module_& m);

// The numpy dtype of a BodyView (heading, x, y, vx, vy; int16 each).
py::dtype bodyViewDtype();
void setBodyViewDtype(py::dtype dtype);  // once, at import

class PythonTeam : public Team {
public:
    // side: 1 for team 1, 2 for team 2 (only for messages). Needs the GIL
    // whenever the core calls it.
    PythonTeam(py::object strategy, int side);
    ~PythonTeam() override;

    void place(const World& world, int16_t kind, TeamPlacements& robots) override;
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override;

    const py::object& strategy() const { return strategy_; }

private:
    [[noreturn]] void fail(const World& world, const std::string& call, const std::string& message,
                           bool withCause);

    py::object strategy_;
    py::object place_;
    py::object decide_;
    int side_;
};

// Whether obj can play a team: it has callable place and decide.
bool isPythonStrategy(const py::handle& obj);

}  // namespace tarvo::python

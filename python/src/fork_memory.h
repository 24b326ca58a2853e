// What a match process forked from Python leaves behind. A match process
// runs only the core and never the interpreter, yet a fork copies the page
// tables of all the parent's memory, and the interpreter's object arenas
// are the largest part of it: copying them made each match forked from a
// league worker cost about a millisecond more than one forked from
// tarvo-match. While a ForkWithoutInterpreter lives, the matches its
// thread forks are made without the arenas (other threads' forks, and
// Python's own, keep everything).
#pragma once

namespace tarvo::python {

// From now on the interpreter's object arenas are tracked, so that a match
// fork can leave them out. Called once, with the GIL held, at import.
void trackInterpreterArenas();

class ForkWithoutInterpreter {
public:
    ForkWithoutInterpreter();
    ~ForkWithoutInterpreter();
    ForkWithoutInterpreter(const ForkWithoutInterpreter&) = delete;
    ForkWithoutInterpreter& operator=(const ForkWithoutInterpreter&) = delete;

private:
    bool outer_;
};

}  // namespace tarvo::python

// The desktop program from its command line to its exit code.
#pragma once

namespace tarvo {

// Options, then the display check and the binding of both strategy modules
// (each failure ends the run before any window exists), then the two windows
// and the event loop. Returns the exit code: 0 after "Terminar", after the
// main window is closed or after --quit-after-seconds; 1 when no display is
// available or a module cannot be bound; 2 for a bad command line.
int runProgram(int argc, char** argv);

}  // namespace tarvo

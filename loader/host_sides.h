// The host's side of tarvo_host_sides: which side the module called now plays
// and which side it was written for, served to the modules this process
// calls. Set right before each call (modules are called from one thread, one
// at a time), so two modules in one process each hear of their own sides.
// Exported from executables with the match clock (tarvo_serve_host_clock).
#pragma once

#include <cstdint>
#include <optional>

extern "C" {
// Returns 1 and writes both sides (1 or 2) while the process serves them;
// returns 0 and writes nothing otherwise.
__attribute__((visibility("default"))) int tarvo_host_sides(int32_t* playingSide, int32_t* ownSide);
}

namespace tarvo {

struct HostSides {
    int32_t playing = 1;  // the side whose robots the module moves in this match
    int32_t own = 1;      // the side it was written for, whose view it is shown
    bool operator==(const HostSides&) const = default;
};

// From now on the process serves these sides.
void setHostSides(HostSides sides);
// From now on the process says nothing about sides.
void clearHostSides();
// What the process serves now, if anything.
std::optional<HostSides> hostSides();

}  // namespace tarvo

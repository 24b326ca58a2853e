// The sines and cosines the core computes, taken from tables of this
// machine's C library results made when the core is built (see
// library_trig.h). Every build of the core reads the same tables, so a
// build on a C library whose last bits differ (a WebAssembly one, say)
// plays every match exactly as the native program does.
//
// The tables cover every argument a match of the shipped rules produces:
// kick offsets (a ball and a robot touch only closer than kKickReach) and
// headings from kMinTableHeading to kMaxTableHeading (turns keep a heading
// below 360; only a placement can give a heading outside). For an argument
// outside them the native build asks its C library, as it always did; a
// build made with TARVO_TRIG_TABLES_ONLY refuses the match instead.
#pragma once

#include <cstddef>

#include "simulation/library_trig.h"
#include "simulation/world.h"

namespace tarvo {

constexpr int kMinTableHeading = -720;  // degrees
constexpr int kMaxTableHeading = 720;
constexpr int kKickReach = kRobotSize + kBallSize;  // a kick's offset is shorter than this
// No kick gives a ball a larger velocity component (1/2000 unit per tick);
// friction, walls and corners only shrink it.
constexpr int kMaxBallComponent = 4000;

// cos and sin of heading * pi / 180.
HeadingTrig headingTrig(int heading);
// cos and sin of directionOf(dy, dx) for a kick: dx, dy = ball centre minus robot centre.
KickTrig kickTrig(int dx, int dy);
// A build with TARVO_TRIG_TABLES_ONLY refuses a ball velocity outside the
// range whose whole-degree directions are known to round alike in every
// build (see the test of ballDirectionDegrees); elsewhere it does nothing.
void checkBallVelocity(int vx, int vy);

bool headingInTable(int heading);
bool kickOffsetInTable(int dx, int dy);

// The tables as built, for the tests that hold them against the C library:
// entry i of the heading table is heading kMinTableHeading + i; the kick
// table runs dx from -(kKickReach - 1) up and, within each dx, dy up over
// the offsets inside the reach.
std::size_t headingTableSize();
HeadingTrig headingTableEntry(std::size_t i);
std::size_t kickTableSize();
KickTrig kickTableEntry(std::size_t i);

#ifdef TARVO_TRIG_TABLES_ONLY
// Provided by the program of such a build: ends the match with a message
// (what was asked and the arguments); never returns.
[[noreturn]] void refuseUntabledArgument(const char* what, int a, int b);
#endif

}  // namespace tarvo

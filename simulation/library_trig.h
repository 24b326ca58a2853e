// The core's sines and cosines as the C library computes them. The tables in
// exact_trig.h are made from these at build time; the core calls them
// itself only for an argument outside the tables.
#pragma once

namespace tarvo {

// Direction of (dx, dy) in radians, in (-pi/2, 3pi/2]; the zero vector gives 3pi/2.
double directionOf(double dy, double dx);

// cos and sin of a robot's heading: heading * pi / 180 radians.
struct HeadingTrig {
    double cos = 0;
    double sin = 0;
};

// cos and sin of the direction a of a kick's line of centres (ball centre
// minus robot centre, see directionOf); the kick also turns by -a, whose
// cosine and sine are cos and -sin (the tables' maker checks that).
struct KickTrig {
    double cos = 0;
    double sin = 0;
};

HeadingTrig libraryHeadingTrig(int heading);
// dx, dy: ball centre minus robot centre, field units.
KickTrig libraryKickTrig(int dx, int dy);
// cos(-a) and sin(-a) for the same offset.
KickTrig libraryKickTrigBack(int dx, int dy);

}  // namespace tarvo

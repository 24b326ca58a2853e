"""A trained policy as a strategy module.

    python3 -m tarvo.export POLICY.json -o libMYBOT.so [--c libMYBOT.c] [--cc cc]

Writes C source with the policy's weights and formation (a ``TargetPolicy``
of ``tarvo.policy``, saved with its ``save``) and builds it with the C
compiler into a shared library that exports the two entry points,
POSICIONA and ACAOROBO, for team 1's side: it plays in the desktop program,
in tarvo-match and in a league like any module (as team 2 through the
runner's sides, ``PATH:1``). The module answers exactly as the policy's
``act`` and ``place`` do: the same IEEE double arithmetic in the same order,
built without contraction into fused multiply-adds.
"""

import argparse
import os
import subprocess
import sys
import tempfile
from typing import Optional, Sequence

from .policy import TargetPolicy

__all__ = ["c_source", "build_module", "compile_source", "main"]

_TEMPLATE = r"""/* A TARVO strategy module written by python3 -m tarvo.export from a
 * tarvo.policy.TargetPolicy (see its documentation for the form). It plays
 * team 1's side: it attacks the goal at x = 0. */
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

/* The snapshot entry of the strategy contract: heading, x, y, vx, vy. */
typedef struct BodyView {
    int16_t heading;
    int16_t x;
    int16_t y;
    int16_t vx;
    int16_t vy;
} BodyView;

#define EXPORTED __attribute__((visibility("default")))

/* Per robot: d, g, w, s0, s1. */
static const double kParams[3][5] = {
%(params)s
};

/* Per restart kind 1..5 and robot 1..3: x, y, heading. */
static const int16_t kPlacements[5][3][3] = {
%(placements)s
};

static double clip(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

EXPORTED void POSICIONA(int16_t robot, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    if (kind < 1 || kind > 5 || robot < 1 || robot > 3) return;
    *x = kPlacements[kind - 1][robot - 1][0];
    *y = kPlacements[kind - 1][robot - 1][1];
    *heading = kPlacements[kind - 1][robot - 1][2];
}

EXPORTED void ACAOROBO(int16_t robot, const BodyView* view, int16_t* action, int16_t* speed,
                       int16_t* turn) {
    if (robot < 1 || robot > 3) return;
    const double* p = kParams[robot - 1];
    const double d = p[0];
    const double g = clip(p[1], 0.0, 1.0);
    const double w = clip(p[2], 1.0, 179.0);
    const double s0 = p[3], s1 = p[4];
    const BodyView* me = &view[3 + robot];
    const long h = me->heading;
    const double x = me->x, y = me->y;
    const double bx = view[3].x, by = view[3].y;
    const double dx = bx - 0.0, dy = by - 450.0;
    const double n = sqrt(dx * dx + dy * dy);
    double ux = 1.0, uy = 0.0;
    if (n > 0.0) {
        ux = dx / n;
        uy = dy / n;
    }
    double tx = bx + d * ux, ty = by + d * uy;
    if (x < bx) {
        tx = bx + fabs(d);
        ty = y >= by ? by + fabs(d) : by - fabs(d);
    }
    const double px = 1230.0, py = clip(by, 330.0, 570.0);
    const double qx = tx + g * (px - tx), qy = ty + g * (py - ty);
    const long aim = (long)nearbyint(atan2(qy - y, qx - x) * 57.29577951308232);
    long e = ((aim - h) %% 360 + 360) %% 360;
    if (e >= 180) e -= 360;
    if ((double)labs(e) > w) {
        *action = 1;
        *speed = 0;
        *turn = (int16_t)e;
        return;
    }
    const double dist = sqrt((qx - x) * (qx - x) + (qy - y) * (qy - y));
    const double s = clip(2000.0 * (s0 + s1 * dist / 1000.0), -2000.0, 2000.0);
    *action = 0;
    *speed = (int16_t)nearbyint(s);
    *turn = 0;
}
"""


def c_source(policy: TargetPolicy) -> str:
    """The module's C source for a TargetPolicy."""
    params = ",\n".join("    {%s}" % ", ".join(repr(float(v)) for v in row) for row in policy.params)
    placements = ",\n".join(
        "    {%s}" % ", ".join("{%d, %d, %d}" % tuple(int(v) for v in robot) for robot in kind)
        for kind in policy.placements)
    return _TEMPLATE % {"params": params, "placements": placements}


def build_module(policy: TargetPolicy, out_path: str, c_path: Optional[str] = None, cc: str = "cc") -> str:
    """Writes the C source (also to c_path, if given) and builds it into
    out_path; returns out_path. RuntimeError with the compiler's words if it
    fails.

    The same policy gives the same bytes, wherever the source and the module
    are written: the compiler always reads the source under one name in a
    folder of its own, so no temporary name reaches the symbol table."""
    return compile_source(c_source(policy), out_path, c_path, cc, _SOURCE_NAME)


def compile_source(source: str, out_path: str, c_path: Optional[str] = None, cc: str = "cc",
                   source_name: str = "tarvo_policy.c") -> str:
    """Builds a module's C source into out_path (keeping the source at
    c_path too, if given); returns out_path. The compiler reads the source
    under source_name in a folder of its own, so that the same source gives
    the same bytes wherever it is written. RuntimeError with the compiler's
    words if it fails."""
    if c_path is not None:
        with open(c_path, "w") as f:
            f.write(source)
    out_path = os.path.abspath(out_path)
    with tempfile.TemporaryDirectory(prefix="tarvo-export-") as folder:
        with open(os.path.join(folder, source_name), "w") as f:
            f.write(source)
        cmd = [cc, "-std=c11", "-O2", "-fPIC", "-shared", "-ffp-contract=off", "-fno-fast-math",
               "-fvisibility=hidden", "-o", out_path, source_name, "-lm"]
        r = subprocess.run(cmd, capture_output=True, text=True, cwd=folder)
        if r.returncode != 0:
            raise RuntimeError("the C compiler failed (%s): %s" % (" ".join(cmd), r.stderr.strip()))
    return out_path


# The name the compiler reads the source under.
_SOURCE_NAME = "tarvo_policy.c"


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line: writes and builds the module; 0, or 1 with a line
    on stderr."""
    ap = argparse.ArgumentParser(prog="python3 -m tarvo.export",
                                 description="A trained TargetPolicy as a strategy module.")
    ap.add_argument("policy", help="the policy file (TargetPolicy.save)")
    ap.add_argument("-o", "--output", required=True, help="the module to write (libNAME.so)")
    ap.add_argument("--c", dest="c_path", help="also keep the C source here")
    ap.add_argument("--cc", default="cc", help="the C compiler (default cc)")
    args = ap.parse_args(argv)
    try:
        policy = TargetPolicy.load(args.policy)
        build_module(policy, args.output, args.c_path, args.cc)
    except (OSError, ValueError, RuntimeError) as e:
        print("tarvo.export: %s" % e, file=sys.stderr)
        return 1
    print("tarvo.export: wrote %s" % args.output, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

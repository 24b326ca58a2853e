"""A small multilayer perceptron policy and its strategy module.

    python3 -m tarvo.mlp POLICY.npz -o libMYBOT.so [--c libMYBOT.c] [--cc cc]

The policy answers for each robot of team 1's side (it attacks x = 0; as
team 2 it plays through the runner's sides, ``PATH:1``) from the cycle's
snapshot, one forward pass a robot, computed in IEEE double precision in
this order, which the module's C code follows step by step (built without
fused multiply-adds):

1. Features (45): for bodies -3..3 in order, sin h, cos h (h the heading in
   degrees times 0.017453292519943295, by the C library's sin and cos),
   x / 650 - 1, y / 450 - 1, vx / 4000 and vy / 4000 each held to -1..1;
   then a one-hot of the robot (1, 2, 3). With the "egocentric" encoding
   six more (51): the ball, the attacked goal's centre (0, 450) and the
   defended one's (1300, 450) as seen from the robot, each as
   (dx * c + dy * s) / 1300 (ahead) and (dy * c - dx * s) / 1300 (to the
   side of larger headings), dx, dy the point's offset from the robot and
   s, c the sine and cosine of the robot's heading as in 1.
2. Each layer k: out[j] = b[j], then out[j] = out[j] + W[j, i] * in[i] for
   i = 0, 1, ... in order (one rounding a product, one a sum); every layer
   but the last then max(out[j], 0) (ReLU).
3. The last layer gives one score for each row of the action table; the
   robot answers the row of the highest score (the first of equal ones).

``MLPPolicy.reference_scores`` is that computation in NumPy, as written
above (no matrix products, whose summation order is the library's); the
module's answers equal its answers exactly. A policy is saved as NumPy's
.npz: W0, b0, W1, b1, ... (W of shape (outputs, inputs)), the action table
and the placements (as ``tarvo.policy``'s).
"""

import argparse
import math
import os
import sys
from typing import Any, Optional, Sequence

import numpy as np
import numpy.typing as npt

from .policy import DEFAULT_PLACEMENTS
from .wrappers import DISCRETE_ACTIONS

__all__ = ["MLPPolicy", "features", "features_batch", "c_source", "build_module", "FEATURES",
           "ENCODINGS", "feature_count"]

FEATURES = 7 * 6 + 3
DEGREE = 0.017453292519943295  # pi / 180 as the C code writes it
ENCODINGS = ("absolute", "egocentric")
# What the egocentric encoding looks at from the robot: the ball (None) and
# the centres of the attacked and the defended goal.
_SEEN: tuple[Optional[tuple[int, int]], ...] = (None, (0, 450), (1300, 450))


def feature_count(encoding: str = "absolute") -> int:
    """How many features the encoding gives a robot."""
    if encoding not in ENCODINGS:
        raise ValueError("unknown encoding %r (there are %s)" % (encoding, ", ".join(ENCODINGS)))
    return FEATURES + (2 * len(_SEEN) if encoding == "egocentric" else 0)


def features(obs: npt.ArrayLike, robot: int, encoding: str = "absolute") -> npt.NDArray[np.float64]:
    """The features of robot 1..3 for a (7, 5) observation, in float64."""
    o = np.asarray(obs).astype(np.int64)
    out = np.empty(feature_count(encoding), dtype=np.float64)
    for b in range(7):
        h, x, y, vx, vy = (float(v) for v in o[b])
        rad = h * DEGREE
        out[b * 6:b * 6 + 6] = (math.sin(rad), math.cos(rad), x / 650.0 - 1.0, y / 450.0 - 1.0,
                                min(max(vx / 4000.0, -1.0), 1.0), min(max(vy / 4000.0, -1.0), 1.0))
    out[42:45] = 0.0
    out[42 + robot - 1] = 1.0
    if encoding == "egocentric":
        h, x, y = (float(v) for v in o[3 + robot, :3])
        s, c = math.sin(h * DEGREE), math.cos(h * DEGREE)
        for k, point in enumerate(_SEEN):
            px, py = (float(v) for v in (o[3, 1:3] if point is None else np.array(point)))
            dx, dy = px - x, py - y
            out[45 + 2 * k] = (dx * c + dy * s) / 1300.0
            out[46 + 2 * k] = (dy * c - dx * s) / 1300.0
    return out


def features_batch(obs: npt.ArrayLike, encoding: str = "absolute") -> npt.NDArray[np.float64]:
    """The features of all three robots for a batch of observations (k, 7,
    5): (k, 3, F) float64, for training. The same values as ``features``,
    but for sin and cos, which NumPy computes on its own (they may differ in
    the last bit from the C library's)."""
    count = feature_count(encoding)
    o = np.asarray(obs, dtype=np.float64)
    k = o.shape[0]
    rad = o[..., 0] * DEGREE
    body = np.stack([np.sin(rad), np.cos(rad), o[..., 1] / 650.0 - 1.0, o[..., 2] / 450.0 - 1.0,
                     np.clip(o[..., 3] / 4000.0, -1, 1), np.clip(o[..., 4] / 4000.0, -1, 1)], -1)
    out = np.zeros((k, 3, count))
    out[:, :, :42] = body.reshape(k, 1, 42)
    out[:, np.arange(3), 42 + np.arange(3)] = 1.0
    if encoding == "egocentric":
        me = o[:, 4:7]  # robots 1..3
        s, c = np.sin(me[..., 0] * DEGREE), np.cos(me[..., 0] * DEGREE)
        for j, point in enumerate(_SEEN):
            p = o[:, None, 3, 1:3] if point is None else np.array(point, dtype=np.float64)
            dx, dy = p[..., 0] - me[..., 1], p[..., 1] - me[..., 2]
            out[:, :, 45 + 2 * j] = (dx * c + dy * s) / 1300.0
            out[:, :, 46 + 2 * j] = (dy * c - dx * s) / 1300.0
    return out


class MLPPolicy:
    """Layers [(W, b), ...] with W of shape (outputs, inputs): the first takes
    the features of ``encoding`` (45 absolute, 51 egocentric), the last
    gives one score per row of ``table``."""

    def __init__(self, layers: Sequence[tuple[npt.ArrayLike, npt.ArrayLike]], table: Any = None,
                 placements: Optional[npt.ArrayLike] = None, encoding: str = "absolute") -> None:
        self.encoding = str(encoding)
        self.layers = [(np.array(W, dtype=np.float64), np.array(b, dtype=np.float64))
                       for W, b in layers]
        self.table = np.array(DISCRETE_ACTIONS if table is None else table, dtype=np.int64)
        self.placements = np.array(DEFAULT_PLACEMENTS if placements is None else placements,
                                   dtype=np.int64).reshape(5, 3, 3)
        inputs = feature_count(self.encoding)
        for k, (W, b) in enumerate(self.layers):
            if W.ndim != 2 or W.shape[1] != inputs or b.shape != (W.shape[0],):
                raise ValueError("layer %d: W must be (outputs, %d) and b (outputs,)" % (k, inputs))
            if not (np.isfinite(W).all() and np.isfinite(b).all()):
                raise ValueError("layer %d: weights must be finite" % k)
            inputs = W.shape[0]
        if not self.layers or inputs != len(self.table):
            raise ValueError("the last layer must give one score per row of the table (%d)"
                             % len(self.table))

    @classmethod
    def random(cls, hidden: Sequence[int] = (64, 64), seed: Optional[int] = 0,
               table: Any = None, encoding: str = "absolute") -> "MLPPolicy":
        """A policy with normal random weights: hidden layers of these sizes."""
        rng = np.random.default_rng(seed)
        sizes = [feature_count(encoding), *hidden,
                 len(DISCRETE_ACTIONS if table is None else table)]
        return cls([(rng.normal(0, 1 / np.sqrt(i), (o, i)), rng.normal(0, 0.1, o))
                    for i, o in zip(sizes, sizes[1:])], table, encoding=encoding)

    def reference_scores(self, obs: npt.ArrayLike, robot: int) -> npt.NDArray[np.float64]:
        """The scores as the module computes them (see the module's text)."""
        v = features(obs, robot, self.encoding)
        last = len(self.layers) - 1
        for k, (W, b) in enumerate(self.layers):
            out = b.copy()
            for i in range(W.shape[1]):
                out = out + W[:, i] * v[i]
            v = np.maximum(out, 0.0) if k < last else out
        return v

    def robot_action(self, robot: int, obs: npt.ArrayLike) -> tuple[int, ...]:
        """The table's row (3 ints) with the highest score for robot 1..3 and a (7, 5) observation."""
        return tuple(int(x) for x in self.table[int(np.argmax(self.reference_scores(obs, robot)))])

    def __call__(self, obs):
        """The (3, 3) action of team 1's robots for a (7, 5) observation."""
        return np.array([self.robot_action(r, obs) for r in (1, 2, 3)], dtype=np.int64)

    def decide(self, robot: int, view: Any) -> tuple[int, ...]:
        """The team's decision for robot 1..3 from its (7, 5) view."""
        return self.robot_action(robot, np.array(view.tolist()))

    def place(self, robot: int, kind: int, x: int, y: int, heading: int) -> Optional[tuple[int, ...]]:
        """The (x, y, heading) placement of robot 1..3 for placement kind 1..5; None for others."""
        if not 1 <= kind <= 5 or not 1 <= robot <= 3:
            return None
        return tuple(int(v) for v in self.placements[kind - 1][robot - 1])

    def save(self, path: str) -> None:
        """Writes the layers, table and placements to path as an .npz file."""
        arrays: dict[str, npt.NDArray[Any]] = {"table": self.table, "placements": self.placements,
                                               "encoding": np.array(self.encoding)}
        for k, (W, b) in enumerate(self.layers):
            arrays["W%d" % k], arrays["b%d" % k] = W, b
        with open(path, "wb") as f:
            np.savez(f, **arrays)

    @classmethod
    def load(cls, path: str) -> "MLPPolicy":
        """The policy save() wrote to path."""
        with np.load(path) as data:
            layers: list[tuple[Any, Any]] = []
            while "W%d" % len(layers) in data:
                k = len(layers)
                layers.append((data["W%d" % k], data["b%d" % k]))
            # Files from before the egocentric encoding have no "encoding".
            encoding = str(data["encoding"]) if "encoding" in data else "absolute"
            return cls(layers, data["table"], data["placements"], encoding)


_TEMPLATE = r"""/* A TARVO strategy module written by python3 -m tarvo.mlp from a
 * tarvo.mlp.MLPPolicy (see its documentation for the computation, which
 * this code follows in order). It plays team 1's side. */
#include <math.h>
#include <stdint.h>

typedef struct BodyView {
    int16_t heading;
    int16_t x;
    int16_t y;
    int16_t vx;
    int16_t vy;
} BodyView;

#define EXPORTED __attribute__((visibility("default")))
#define WIDEST %(widest)d

%(weights)s

static const int16_t kTable[%(rows)d][3] = {
%(table)s
};

static const int16_t kPlacements[5][3][3] = {
%(placements)s
};

static double clip1(double v) { return v < -1.0 ? -1.0 : v > 1.0 ? 1.0 : v; }

static void layer(const double* w, const double* b, int outputs, int inputs, const double* in,
                  double* out, int relu) {
    for (int j = 0; j < outputs; ++j) {
        double acc = b[j];
        for (int i = 0; i < inputs; ++i) acc = acc + w[j * inputs + i] * in[i];
        out[j] = relu && acc < 0.0 ? 0.0 : acc;
    }
}

EXPORTED void POSICIONA(int16_t robot, int16_t kind, int16_t* x, int16_t* y, int16_t* heading) {
    if (kind < 1 || kind > 5 || robot < 1 || robot > 3) return;
    *x = kPlacements[kind - 1][robot - 1][0];
    *y = kPlacements[kind - 1][robot - 1][1];
    *heading = kPlacements[kind - 1][robot - 1][2];
}

EXPORTED void ACAOROBO(int16_t robot, const BodyView* view, int16_t* action, int16_t* speed,
                       int16_t* turn) {
    if (robot < 1 || robot > 3) return;
    double a[WIDEST], b[WIDEST];
    for (int k = 0; k < 7; ++k) {
        const double rad = (double)view[k].heading * 0.017453292519943295;
        a[k * 6 + 0] = sin(rad);
        a[k * 6 + 1] = cos(rad);
        a[k * 6 + 2] = (double)view[k].x / 650.0 - 1.0;
        a[k * 6 + 3] = (double)view[k].y / 450.0 - 1.0;
        a[k * 6 + 4] = clip1((double)view[k].vx / 4000.0);
        a[k * 6 + 5] = clip1((double)view[k].vy / 4000.0);
    }
    for (int r = 0; r < 3; ++r) a[42 + r] = r == robot - 1 ? 1.0 : 0.0;
%(egocentric)s
    double* in = a;
    double* out = b;
%(forward)s
    int best = 0;
    for (int j = 1; j < %(rows)d; ++j)
        if (in[j] > in[best]) best = j;
    *action = kTable[best][0];
    *speed = kTable[best][1];
    *turn = kTable[best][2];
}
"""


_EGOCENTRIC = r"""    {
        const BodyView* me = &view[3 + robot];
        const double rad = (double)me->heading * 0.017453292519943295;
        const double s = sin(rad), c = cos(rad);
        const double px[3] = {(double)view[3].x, 0.0, 1300.0};
        const double py[3] = {(double)view[3].y, 450.0, 450.0};
        for (int k = 0; k < 3; ++k) {
            const double dx = px[k] - (double)me->x, dy = py[k] - (double)me->y;
            a[45 + 2 * k] = (dx * c + dy * s) / 1300.0;
            a[46 + 2 * k] = (dy * c - dx * s) / 1300.0;
        }
    }"""


def _doubles(values):
    # repr gives the shortest text that reads back as the same double.
    return ", ".join(repr(float(v)) for v in np.ravel(values))


def c_source(policy: "MLPPolicy") -> str:
    """The module's C source for an MLPPolicy."""
    weights, forward = [], []
    last = len(policy.layers) - 1
    for k, (W, b) in enumerate(policy.layers):
        weights.append("static const double kW%d[%d] = {%s};" % (k, W.size, _doubles(W)))
        weights.append("static const double kB%d[%d] = {%s};" % (k, b.size, _doubles(b)))
        forward.append("    layer(kW%d, kB%d, %d, %d, in, out, %d);" % (
            k, k, W.shape[0], W.shape[1], 0 if k == last else 1))
        forward.append("    { double* t = in; in = out; out = t; }")
    widest = max([feature_count(policy.encoding)] + [W.shape[0] for W, _ in policy.layers])
    table = ",\n".join("    {%d, %d, %d}" % tuple(int(v) for v in row) for row in policy.table)
    placements = ",\n".join(
        "    {%s}" % ", ".join("{%d, %d, %d}" % tuple(int(v) for v in robot) for robot in kind)
        for kind in policy.placements)
    return _TEMPLATE % {"widest": widest, "weights": "\n".join(weights), "rows": len(policy.table),
                        "table": table, "placements": placements, "forward": "\n".join(forward),
                        "egocentric": _EGOCENTRIC if policy.encoding == "egocentric" else ""}


_SOURCE_NAME = "tarvo_mlp.c"


def build_module(policy: "MLPPolicy", out_path: str, c_path: Optional[str] = None,
                 cc: str = "cc") -> Any:
    """Writes the C source (also to c_path) and builds out_path; the same
    policy gives the same bytes (the source is compiled under one name)."""
    out_path = os.path.abspath(out_path)
    if not os.path.isdir(os.path.dirname(out_path)):
        raise OSError("no folder %s for the module" % os.path.dirname(out_path))
    from .export import compile_source
    return compile_source(c_source(policy), out_path, c_path, cc, _SOURCE_NAME)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m tarvo.mlp",
                                 description="An MLPPolicy as a strategy module.")
    ap.add_argument("policy", help="the policy file (MLPPolicy.save, .npz)")
    ap.add_argument("-o", "--output", required=True, help="the module to write (libNAME.so)")
    ap.add_argument("--c", dest="c_path", help="also keep the C source here")
    ap.add_argument("--cc", default="cc", help="the C compiler (default cc)")
    args = ap.parse_args(argv)
    try:
        build_module(MLPPolicy.load(args.policy), args.output, args.c_path, args.cc)
    except (OSError, ValueError, KeyError, RuntimeError) as e:
        print("tarvo.mlp: %s" % e, file=sys.stderr)
        return 1
    print("tarvo.mlp: wrote %s" % args.output, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""A small trainable controller of a documented form, for training and export.

``TargetPolicy`` plays team 1's side (in the team's own frame it plays
either side): it attacks the goal at x = 0 and defends the one at x = 1300.
Each robot r (1..3) has five parameters, a row of ``params`` (3, 5):

    d  how far behind the ball (from the attacked goal's centre (0, 450)) it aims
    g  how far it leans from there to its guard point (1230, ball's y held to
       330..570): 0 attacks, 1 guards; held to 0..1
    w  the heading error (degrees) above which it turns instead of driving;
       held to 1..179
    s0, s1  its driving speed: 2000 x (s0 + s1 x distance / 1000), held to
       -2000..2000 and rounded to the nearest (halves to even)

For robot r at (x, y) with view heading h and the ball at (bx, by):

    (ux, uy) = unit vector from (0, 450) to the ball ((1, 0) when it is there)
    T  = (bx + d ux, by + d uy), or, when the robot is nearer the attacked
         goal's line than the ball (x < bx), (bx + |d|, by + |d|) if y >= by
         and (bx + |d|, by - |d|) otherwise, to come round the ball
    P  = (1230, min(max(by, 330), 570))
    Q  = T + g (P - T)
    e  = the angle of Q - (x, y) in whole degrees (atan2, rounded) minus h,
         brought to -180..179
    if |e| > w: action 1 (turn), turn e;  else action 0, speed as above.

Every step is IEEE double arithmetic in this order, so the module that
``tarvo.export`` writes from a policy answers exactly as ``act`` does.
Restarts place the robots by ``placements`` (5 restart kinds x 3 robots x
(x, y, heading)); by default team 1's shipped formation.
"""

import json
import math

from typing import Any, Optional

import numpy as np
import numpy.typing as npt

__all__ = ["TargetPolicy", "DEFAULT_PLACEMENTS"]

# Team 1's formation at each restart kind (kick-off, after a left goal, after
# a right goal, team 1's area foul, team 2's area foul), robots 1..3.
DEFAULT_PLACEMENTS = [
    [[1260, 450, 90], [788, 550, 180], [603, 410, 180]],
    [[1260, 450, 90], [900, 650, 180], [900, 250, 180]],
    [[1260, 450, 90], [788, 550, 180], [603, 410, 36]],
    [[1260, 450, 90], [1100, 250, 180], [1100, 650, 180]],
    [[1260, 450, 90], [600, 450, 180], [600, 250, 180]],
]

GOAL = (0.0, 450.0)
GUARD_X = 1230.0
GUARD_LOW, GUARD_HIGH = 330.0, 570.0


def _clip(v: float, lo: float, hi: float) -> float:
    return lo if v < lo else hi if v > hi else v


def _round_even(v: float) -> int:
    # Python's round: halves to even, as C's nearbyint in the default mode.
    return int(round(v))


class TargetPolicy:
    """See the module's text. ``params``: (3, 5) array-like, one row per
    robot (d field units behind the ball, g 0..1 towards the guard point,
    w degrees beyond which it turns, s0 and s1 the speed's terms as a
    fraction of 2000 units a second); ``placements``: (5, 3, 3), x, y and
    heading (field units, degrees) of robots 1..3 for each restart kind."""

    def __init__(self, params: npt.ArrayLike, placements: Optional[npt.ArrayLike] = None) -> None:
        self.params = np.array(params, dtype=np.float64).reshape(3, 5)
        if not np.all(np.isfinite(self.params)):
            raise ValueError("the policy's parameters must be finite numbers")
        self.placements = np.array(DEFAULT_PLACEMENTS if placements is None else placements,
                                   dtype=np.int64).reshape(5, 3, 3)

    def robot_action(self, robot: int, obs: Any) -> tuple[int, int, int]:
        """(action, speed, turn) of robot 1..3 for a (7, 5) observation."""
        d, g, w, s0, s1 = (float(v) for v in self.params[robot - 1])
        g = _clip(g, 0.0, 1.0)
        w = _clip(w, 1.0, 179.0)
        h = int(obs[3 + robot][0])
        x = float(int(obs[3 + robot][1]))
        y = float(int(obs[3 + robot][2]))
        bx = float(int(obs[3][1]))
        by = float(int(obs[3][2]))
        dx = bx - GOAL[0]
        dy = by - GOAL[1]
        n = math.sqrt(dx * dx + dy * dy)
        if n > 0.0:
            ux = dx / n
            uy = dy / n
        else:
            ux = 1.0
            uy = 0.0
        tx = bx + d * ux
        ty = by + d * uy
        if x < bx:
            # On the goal's side of the ball: round it, on the side it is on.
            tx = bx + abs(d)
            ty = by + abs(d) if y >= by else by - abs(d)
        px = GUARD_X
        py = _clip(by, GUARD_LOW, GUARD_HIGH)
        qx = tx + g * (px - tx)
        qy = ty + g * (py - ty)
        aim = _round_even(math.atan2(qy - y, qx - x) * 57.29577951308232)
        e = (aim - h) % 360
        if e >= 180:
            e -= 360
        if abs(e) > w:
            return 1, 0, e
        dist = math.sqrt((qx - x) * (qx - x) + (qy - y) * (qy - y))
        speed = _clip(2000.0 * (s0 + s1 * dist / 1000.0), -2000.0, 2000.0)
        return 0, _round_even(speed), 0

    def __call__(self, obs: Any) -> npt.NDArray[np.int16]:
        """The (3, 3) action for one observation."""
        return np.array([self.robot_action(r, obs) for r in (1, 2, 3)], dtype=np.int16)

    act = __call__

    def act_batch(self, obs: npt.ArrayLike) -> npt.NDArray[np.int16]:
        """Actions (N, 3, 3) for observations (N, 7, 5): the same arithmetic
        on arrays (NumPy's atan2 may differ from the C library's in the last
        bit, which can move a rounding at a half degree)."""
        obs = np.asarray(obs)
        assert isinstance(obs, np.ndarray)
        out = np.zeros((obs.shape[0], 3, 3), dtype=np.int16)
        bx = obs[:, 3, 1].astype(np.float64)
        by = obs[:, 3, 2].astype(np.float64)
        dx, dy = bx - GOAL[0], by - GOAL[1]
        n = np.sqrt(dx * dx + dy * dy)
        safe = np.where(n > 0, n, 1.0)
        ux = np.where(n > 0, dx / safe, 1.0)
        uy = np.where(n > 0, dy / safe, 0.0)
        for r in (1, 2, 3):
            d, g, w, s0, s1 = self.params[r - 1]
            g = min(max(g, 0.0), 1.0)
            w = min(max(w, 1.0), 179.0)
            h = obs[:, 3 + r, 0].astype(np.int64)
            x = obs[:, 3 + r, 1].astype(np.float64)
            y = obs[:, 3 + r, 2].astype(np.float64)
            tx, ty = bx + d * ux, by + d * uy
            ahead = x < bx
            tx = np.where(ahead, bx + abs(d), tx)
            ty = np.where(ahead, np.where(y >= by, by + abs(d), by - abs(d)), ty)
            px, py = GUARD_X, np.clip(by, GUARD_LOW, GUARD_HIGH)
            qx, qy = tx + g * (px - tx), ty + g * (py - ty)
            aim = np.rint(np.arctan2(qy - y, qx - x) * 57.29577951308232).astype(np.int64)
            e = (aim - h) % 360
            e = np.where(e >= 180, e - 360, e)
            turn = np.abs(e) > w
            dist = np.sqrt((qx - x) ** 2 + (qy - y) ** 2)
            speed = np.rint(np.clip(2000.0 * (s0 + s1 * dist / 1000.0), -2000, 2000))
            out[:, r - 1, 0] = turn
            out[:, r - 1, 1] = np.where(turn, 0, speed)
            out[:, r - 1, 2] = np.where(turn, e, 0)
        return out

    def decide(self, robot: int, view: Any) -> tuple[int, int, int]:
        """As a Python team (tarvo.Match(team1=policy)): robot's answer."""
        return self.robot_action(robot, view)

    def place(self, robot: int, kind: int, x: int, y: int, heading: int) -> Optional[tuple[int, ...]]:
        """The placement a Python team answers (the module answers the same)."""
        if not 1 <= kind <= 5 or not 1 <= robot <= 3:
            return None
        return tuple(int(v) for v in self.placements[kind - 1][robot - 1])

    def to_json(self) -> str:
        """The policy as one line of JSON (the file save() writes)."""
        return json.dumps({"form": "tarvo.policy.TargetPolicy", "params": self.params.tolist(),
                           "placements": self.placements.tolist()})

    @classmethod
    def from_json(cls, text: str) -> "TargetPolicy":
        """A policy from to_json()'s text; ValueError for anything else."""
        data = json.loads(text)
        if data.get("form") != "tarvo.policy.TargetPolicy":
            raise ValueError("not a TargetPolicy file")
        return cls(data["params"], data.get("placements"))

    def save(self, path: str) -> None:
        """Writes to_json() to path."""
        with open(path, "w") as f:
            f.write(self.to_json() + "\n")

    @classmethod
    def load(cls, path: str) -> "TargetPolicy":
        """A policy from a file save() wrote."""
        with open(path) as f:
            return cls.from_json(f.read())

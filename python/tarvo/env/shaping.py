"""Shaping terms added to the goal difference of a step."""

from typing import Any, Optional

import numpy as np
import numpy.typing as npt

__all__ = ["SHAPING_TERMS", "POSSESSION_REACH"]


SHAPING_TERMS = ("ball_progress", "possession")
POSSESSION_REACH = 100  # field units between centres within which a robot holds the ball


def _check_shaping(shaping: Optional[dict[str, float]]) -> dict[str, float]:
    shaping = dict(shaping or {})
    for name, scale in shaping.items():
        if name not in SHAPING_TERMS:
            raise ValueError("unknown shaping term %r (there are %s)"
                             % (name, ", ".join(SHAPING_TERMS)))
        if not np.isfinite(float(scale)):
            raise ValueError("the scale of %s must be a finite number" % name)
    return {k: float(v) for k, v in shaping.items()}


def _ball_x(obs: npt.NDArray[Any]) -> npt.NDArray[np.float64]:
    return obs[..., 3, 1].astype(np.float64)


def _possession(obs: npt.ArrayLike, team: int) -> npt.NDArray[np.float64]:
    """+1 where the agent's team holds the ball, -1 where the other does, else 0."""
    obs = np.asarray(obs)
    ball = obs[..., 3, 1:3].astype(np.float64)
    robots = obs[..., [4, 5, 6, 2, 1, 0], 1:3].astype(np.float64)  # team 1's, then team 2's
    d = np.hypot(*(robots - ball[..., None, :]).transpose(-1, *range(robots.ndim - 1)))
    d1 = d[..., :3].min(-1)
    d2 = d[..., 3:].min(-1)
    mine, theirs = (d1, d2) if team == 1 else (d2, d1)
    return np.where((mine < theirs) & (mine <= POSSESSION_REACH), 1.0,
                    np.where((theirs < mine) & (theirs <= POSSESSION_REACH), -1.0, 0.0))


def _shaped(shaping: dict[str, float], team: int, before: npt.NDArray[Any], after: npt.NDArray[Any],
            scored: npt.ArrayLike = 0, conceded: npt.ArrayLike = 0) -> Any:
    """The shaping terms of a step from the observations before and after
    it (team: the frame's team, 1 attacking x = 0). In a step with a goal
    the ball's progress runs to the goal line it crossed: the kick-off
    placement that follows moves the ball, but nobody played it there."""
    r: Any = 0.0
    if "ball_progress" in shaping:
        attacked = 0.0 if team == 1 else 1300.0
        end = np.where(np.asarray(scored) > 0, attacked,
                       np.where(np.asarray(conceded) > 0, 1300.0 - attacked, _ball_x(after)))
        moved = _ball_x(before) - end  # towards x = 0
        r = r + shaping["ball_progress"] * (moved if team == 1 else -moved)
    if "possession" in shaping:
        r = r + shaping["possession"] * _possession(after, team)
    return r

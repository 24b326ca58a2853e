"""Wrappers of the training environments.

``UnitActions(env)``: actions in [-1, 1]. Each of (action, speed, turn) is
mapped linearly onto its bounds (action: -1..1 onto 0..1, so a value of 0 or
more turns and less than 0 drives; speed onto -2000..2000; turn onto
-360..360), then rounded by the environment as usual. Outside [-1, 1] is
refused, as the environment refuses values outside its own bounds.

``UnitObservations(env)``: observations as float32 in [-1, 1]: x over the
field's width and y over its height onto -1..1, headings divided by 360 (a
robot's keeps its sign), velocities divided by 4000 (a kicked ball's
fastest) and held to -1..1.

``TeamFrame(env)``: the same environment (made again with the same
settings) with team 2's observations and actions in the team's own frame,
the core's mirror (see ``tarvo.env``); for team 1 it changes nothing.

Each works on SoccerEnv and on VectorSoccerEnv (then on every match).
"""

from typing import Any, Optional, Sequence

import numpy as np
import numpy.typing as npt

from . import env as _env

__all__ = ["UnitActions", "UnitObservations", "TeamFrame", "unit_to_action", "unit_observation"]

_LOW, _HIGH = (a.astype(np.float64) for a in _env.action_low_high())
_SCALE = np.array([1300.0, 900.0])


def unit_to_action(unit: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """An action of the environment, shape (..., 3, 3): robots x (action,
    speed in field units per second, turn in degrees), from one in [-1, 1]
    of the same shape."""
    u = np.asarray(unit, dtype=np.float64)
    if not np.all((u >= -1) & (u <= 1)):
        raise ValueError("actions must be in [-1, 1] (and not NaN)")
    a = _LOW + (u + 1) / 2 * (_HIGH - _LOW)
    a[..., 0] = (u[..., 0] >= 0).astype(np.float64)
    return a


def unit_observation(obs: npt.ArrayLike) -> npt.NDArray[np.float32]:
    """An observation (..., 7, 5) (or a batch) as float32 in [-1, 1], of the
    same shape."""
    o = np.asarray(obs, dtype=np.float32)
    out = np.empty_like(o)
    out[..., 0] = o[..., 0] / 360.0
    out[..., 1] = o[..., 1] / 650.0 - 1
    out[..., 2] = o[..., 2] / 450.0 - 1
    out[..., 3:5] = np.clip(o[..., 3:5] / 4000.0, -1, 1)
    return out


class _Wrapper:
    def __init__(self, env: Any) -> None:
        self.env = env

    def __getattr__(self, name: str) -> Any:
        return getattr(self.env, name)

    @property
    def unwrapped(self) -> Any:
        """The environment beneath every wrapper."""
        return self.env.unwrapped

    def close(self) -> None:
        """Closes the wrapped environment."""
        self.env.close()


class UnitActions(_Wrapper):
    """The environment with actions in [-1, 1] (see the module's text)."""

    def __init__(self, env: Any) -> None:
        super().__init__(env)
        shape = env.action_space.shape
        self.action_space = _env.box(-1.0, 1.0, shape, np.float32)

    def step(self, action: npt.ArrayLike) -> Any:
        """The environment's step with the action mapped from [-1, 1]."""
        return self.env.step(unit_to_action(action))

    def send(self, actions: npt.ArrayLike, env_ids: Optional[Sequence[int]] = None) -> Any:
        """The vector environment's send with the actions mapped from [-1, 1]."""
        return self.env.send(unit_to_action(actions), env_ids)


class UnitObservations(_Wrapper):
    """The environment with observations as float32 in [-1, 1]."""

    def __init__(self, env: Any) -> None:
        super().__init__(env)
        self.observation_space = _env.box(-1.0, 1.0, env.observation_space.shape, np.float32)

    def reset(self, **kwargs: Any) -> tuple[npt.NDArray[np.float32], Any]:
        """The environment's reset, its observation mapped to [-1, 1]."""
        obs, info = self.env.reset(**kwargs)
        return unit_observation(obs), info

    def step(self, action: npt.ArrayLike) -> tuple[Any, ...]:
        """The environment's step, its observation mapped to [-1, 1]."""
        obs, *rest = self.env.step(action)
        return (unit_observation(obs), *rest)


def TeamFrame(env: Any) -> Any:
    """The environment again, same settings, in the team's own frame."""
    base = env.unwrapped
    made = dict(base._made_with, team_frame=True)
    return type(base)(**made)

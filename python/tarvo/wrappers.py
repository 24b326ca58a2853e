"""Wrappers of the training environments.

Each is a Gymnasium wrapper (``gymnasium.ObservationWrapper``,
``ActionWrapper``, ``Wrapper``, or for a vector environment
``gymnasium.vector.VectorObservationWrapper`` and so on) when Gymnasium is
installed, and a subclass of this module's stand-ins of those classes (the
same attributes and calls) when it is not; Gymnasium's own wrappers may wrap
them and they may wrap Gymnasium's. Given a vector environment (one with
``num_envs``) each makes its vector form, which converts every match's
observations and actions, ``infos["final_obs"]``, ``send()`` and ``recv()``.

``UnitActions(env)``: actions in [-1, 1]. Each of (action, speed, turn) is
mapped linearly onto its bounds (action: -1..1 onto 0..1, so a value of 0 or
more turns and less than 0 drives; speed onto -2000..2000; turn onto
-360..360), then rounded by the environment as usual. Outside [-1, 1] is
refused, as the environment refuses values outside its own bounds. A robot
that turns ignores its speed and one that drives its turn.

``DiscreteActions(env, table=DISCRETE_ACTIONS)``: one choice a robot, an
index into a table of (action, speed, turn) triples (a MultiDiscrete space
of shape (3,), (N, 3) for N matches), so no part of an action goes unused.
The default table: stand still (a turn by 0); drive at -2000, -1000, -500,
500, 1000, 2000; turn by -90, -30, -10, 10, 30, 90 degrees.

``UnitObservations(env, headings="degrees")``: observations as float32 in
[-1, 1], shape (7, 5): headings divided by 360 (a robot's keeps its sign,
so -90 and 270, the same direction, differ), x over the field's width and
y over its height onto -1..1, velocities divided by 4000 (a kicked ball's
fastest) and held to -1..1. headings="sincos" gives shape (7, 6) instead:
(sin h, cos h, x, y, vx, vy), one value for each direction (the ball's
heading is its direction of motion, 270 at rest).

``TeamFrame(env)``: the environment made again with the same settings with
team 2's observations and actions in the team's own frame, the core's
mirror (see ``tarvo.env``), under the same wrappers of this module (an
outer wrapper it cannot make again, such as one of Gymnasium's, is refused:
put TeamFrame first). For team 1 it changes nothing.
"""

from typing import TYPE_CHECKING, Any, Optional, Sequence

import numpy as np
import numpy.typing as npt

from . import env as _env
from .env.bases import _VectorBase
from .spaces import HAVE_GYMNASIUM, multi_discrete

__all__ = ["UnitActions", "UnitObservations", "TeamFrame", "DiscreteActions", "DISCRETE_ACTIONS",
           "unit_to_action", "unit_observation", "Wrapper", "ObservationWrapper",
           "ActionWrapper", "VectorWrapper", "VectorObservationWrapper", "VectorActionWrapper"]

_LOW, _HIGH = (a.astype(np.float64) for a in _env.action_low_high())

# (action, speed, turn) of each choice of DiscreteActions' default table.
DISCRETE_ACTIONS = np.array(
    [(1, 0, 0)] + [(0, s, 0) for s in (-2000, -1000, -500, 500, 1000, 2000)] +
    [(1, 0, t) for t in (-90, -30, -10, 10, 30, 90)], dtype=np.int16)
DISCRETE_ACTIONS.flags.writeable = False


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


HEADINGS = ("degrees", "sincos")


def unit_observation(obs: npt.ArrayLike, headings: str = "degrees") -> npt.NDArray[np.float32]:
    """An observation (or a batch: any leading shape) as float32 in [-1, 1]:
    (..., 7, 5), or (..., 7, 6) with headings="sincos"."""
    o = np.asarray(obs, dtype=np.float32)
    sincos = _headings(headings) == "sincos"
    out = np.empty(o.shape[:-1] + (6 if sincos else 5,), dtype=np.float32)
    k = 2 if sincos else 1
    if sincos:
        rad = np.deg2rad(o[..., 0].astype(np.float64))
        out[..., 0] = np.sin(rad)
        out[..., 1] = np.cos(rad)
    else:
        out[..., 0] = o[..., 0] / 360.0
    out[..., k] = o[..., 1] / 650.0 - 1
    out[..., k + 1] = o[..., 2] / 450.0 - 1
    out[..., k + 2:k + 4] = np.clip(o[..., 3:5] / 4000.0, -1, 1)
    return out


def _headings(headings):
    if headings not in HEADINGS:
        raise ValueError("headings must be one of %s, got %r" % (", ".join(HEADINGS), headings))
    return headings


def _is_vector(env):
    return hasattr(env, "num_envs")


# --- The base classes: Gymnasium's, or stand-ins with the same behaviour ---

# The type checker sees the stand-ins (Gymnasium is not in Debian).
if not TYPE_CHECKING and HAVE_GYMNASIUM:  # pragma: no cover
    import gymnasium as _gym
    from gymnasium import vector as _gym_vector
    Wrapper, ObservationWrapper, ActionWrapper = (_gym.Wrapper, _gym.ObservationWrapper,
                                                  _gym.ActionWrapper)
    VectorWrapper = _gym_vector.VectorWrapper
    VectorObservationWrapper = _gym_vector.VectorObservationWrapper
    VectorActionWrapper = _gym_vector.VectorActionWrapper
else:
    class Wrapper:
        """Stands in for gymnasium.Wrapper: the wrapped environment's spaces,
        metadata, render mode and random generator unless set here."""

        def __init__(self, env):
            if not isinstance(env, _env._EnvBase) and not isinstance(env, Wrapper):
                raise TypeError("expected an environment, got %s" % type(env).__name__)
            self.env = env
            self._action_space = None
            self._observation_space = None
            self._metadata = None

        def step(self, action):
            return self.env.step(action)

        def reset(self, *, seed=None, options=None):
            return self.env.reset(seed=seed, options=options)

        def render(self):
            return self.env.render()

        def close(self):
            return self.env.close()

        @property
        def unwrapped(self):
            return self.env.unwrapped

        @property
        def action_space(self):
            return self.env.action_space if self._action_space is None else self._action_space

        @action_space.setter
        def action_space(self, space):
            self._action_space = space

        @property
        def observation_space(self):
            return (self.env.observation_space if self._observation_space is None
                    else self._observation_space)

        @observation_space.setter
        def observation_space(self, space):
            self._observation_space = space

        @property
        def metadata(self):
            return self.env.metadata if self._metadata is None else self._metadata

        @metadata.setter
        def metadata(self, value):
            self._metadata = value

        @property
        def render_mode(self):
            return self.env.render_mode

        @property
        def np_random(self):
            return self.env.np_random

        @np_random.setter
        def np_random(self, value):
            self.env.np_random = value

        @property
        def np_random_seed(self):
            return self.env.np_random_seed

        @property
        def spec(self):
            return self.env.spec

        def __repr__(self):
            return "<%s%r>" % (type(self).__name__, self.env)

    class ObservationWrapper(Wrapper):
        """Stands in for gymnasium.ObservationWrapper."""

        def reset(self, *, seed=None, options=None):
            obs, info = self.env.reset(seed=seed, options=options)
            return self.observation(obs), info

        def step(self, action):
            obs, reward, terminated, truncated, info = self.env.step(action)
            return self.observation(obs), reward, terminated, truncated, info

        def observation(self, observation):
            raise NotImplementedError

    class ActionWrapper(Wrapper):
        """Stands in for gymnasium.ActionWrapper."""

        def step(self, action):
            return self.env.step(self.action(action))

        def action(self, action):
            raise NotImplementedError

    class VectorWrapper:
        """Stands in for gymnasium.vector.VectorWrapper."""

        def __init__(self, env):
            if not isinstance(env, (_VectorBase, VectorWrapper)):
                raise TypeError("expected a vector environment, got %s" % type(env).__name__)
            self.env = env
            self._observation_space = None
            self._action_space = None
            self._single_observation_space = None
            self._single_action_space = None
            self._metadata = None

        def reset(self, *, seed=None, options=None):
            return self.env.reset(seed=seed, options=options)

        def step(self, actions):
            return self.env.step(actions)

        def render(self):
            return self.env.render()

        def close(self, **kwargs):
            return self.env.close(**kwargs)

        @property
        def unwrapped(self):
            return self.env.unwrapped

        @property
        def num_envs(self):
            return self.env.num_envs

        @property
        def closed(self):
            return self.env.closed

        def _space(name: Any) -> Any:
            hidden = "_" + name

            def get(self):
                own = getattr(self, hidden)
                return getattr(self.env, name) if own is None else own

            def put(self, space):
                setattr(self, hidden, space)
            return property(get, put)

        observation_space = _space("observation_space")
        action_space = _space("action_space")
        single_observation_space = _space("single_observation_space")
        single_action_space = _space("single_action_space")
        metadata = _space("metadata")
        del _space

        @property
        def render_mode(self):
            return self.env.render_mode

        @property
        def np_random(self):
            return self.env.np_random

        @np_random.setter
        def np_random(self, value):
            self.env.np_random = value

        @property
        def np_random_seed(self):
            return self.env.np_random_seed

        @property
        def spec(self):
            return self.env.spec

        def __repr__(self):
            return "<%s%r>" % (type(self).__name__, self.env)

    class VectorObservationWrapper(VectorWrapper):
        """Stands in for gymnasium.vector.VectorObservationWrapper."""

        def reset(self, *, seed=None, options=None):
            obs, infos = self.env.reset(seed=seed, options=options)
            return self.observations(obs), infos

        def step(self, actions):
            obs, rewards, terminated, truncated, infos = self.env.step(actions)
            return self.observations(obs), rewards, terminated, truncated, infos

        def observations(self, observations):
            raise NotImplementedError

    class VectorActionWrapper(VectorWrapper):
        """Stands in for gymnasium.vector.VectorActionWrapper."""

        def step(self, actions):
            return self.env.step(self.actions(actions))

        def actions(self, actions):
            raise NotImplementedError


# --- TARVO's wrappers ---

class _Ours:
    """What this module's wrappers share: what else the environment offers
    (send, recv, hash, bodies, ...) read through, and the settings they were
    made with, for TeamFrame to wrap an environment made again."""

    _settings: dict[str, Any] = {}

    def __getattr__(self, name):
        if name == "env" or name.startswith("__"):
            raise AttributeError(name)
        return getattr(self.env, name)

    def _again(self, env):
        return type(self)(env, **self._settings)


class _Dispatch:
    """A wrapper class that gives its vector form for a vector environment."""

    _vector: Any = None

    def __new__(cls, env=None, *args, **kwargs):
        # (Unpickling makes the object without arguments, then fills it in.)
        if env is not None and _is_vector(env) and cls._vector is not None:
            return cls._vector(env, *args, **kwargs)
        return super().__new__(cls)


class UnitActions(_Dispatch, _Ours, ActionWrapper):
    """Actions in [-1, 1] (see the module's text)."""

    def __init__(self, env: Any) -> None:
        super().__init__(env)
        self.action_space = _env.box(-1.0, 1.0, env.action_space.shape, np.float32)

    def action(self, action: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """The (3, 3) action in the simulator's units (wheel speeds, kick)
        from one in [-1, 1], same shape."""
        return unit_to_action(action)


class _VectorUnitActions(_Ours, VectorActionWrapper):
    """UnitActions of every match of a vector environment."""

    def __init__(self, env):
        super().__init__(env)
        self.action_space = _env.box(-1.0, 1.0, env.action_space.shape, np.float32)
        self.single_action_space = _env.box(-1.0, 1.0, env.single_action_space.shape, np.float32)

    def actions(self, actions):
        return unit_to_action(actions)

    def send(self, actions: npt.ArrayLike, env_ids: Optional[Sequence[int]] = None) -> Any:
        """The vector environment's send with the actions mapped from [-1, 1]."""
        return self.env.send(unit_to_action(actions), env_ids)


UnitActions._vector = _VectorUnitActions


def _table(table):
    t = np.array(DISCRETE_ACTIONS if table is None else table, dtype=np.float64)
    if t.ndim != 2 or t.shape[1] != 3 or len(t) < 1:
        raise ValueError("the table must be rows of (action, speed, turn)")
    low, high = _LOW[0], _HIGH[0]
    if not (np.all(t >= low) and np.all(t <= high)) or np.any(t != np.rint(t)):
        raise ValueError("every row of the table must be an action of the environment: "
                         "integers within %s..%s" % (low.astype(int).tolist(),
                                                     high.astype(int).tolist()))
    return t.astype(np.int16)


def _choose(table, choices, shape):
    c = np.asarray(choices)
    if c.shape != shape or not np.issubdtype(c.dtype, np.integer):
        raise ValueError("actions must be integer choices of shape %s, got %s %s"
                         % (shape, c.shape, c.dtype))
    if (c < 0).any() or (c >= len(table)).any():
        raise ValueError("a choice must be 0..%d" % (len(table) - 1))
    return table[c]


class DiscreteActions(_Dispatch, _Ours, ActionWrapper):
    """One choice from a table of actions a robot (see the module's text)."""

    def __init__(self, env: Any, table: Optional[npt.ArrayLike] = None) -> None:
        super().__init__(env)
        self.table = _table(table)
        self._settings = {"table": None if table is None else self.table}
        self.action_space = multi_discrete(np.full(env.action_space.shape[:-1], len(self.table)))

    def action(self, action: npt.ArrayLike) -> Any:
        """The (3, 3) int16 action (one table row a robot) for the robots'
        choices: 3 ints, each 0..len(table) - 1."""
        return _choose(self.table, action, self.action_space.shape)


class _VectorDiscreteActions(_Ours, VectorActionWrapper):
    def __init__(self, env, table=None):
        super().__init__(env)
        self.table = _table(table)
        self._settings = {"table": None if table is None else self.table}
        self.action_space = multi_discrete(np.full(env.action_space.shape[:-1], len(self.table)))
        self.single_action_space = multi_discrete(np.full(3, len(self.table)))

    def actions(self, actions):
        return _choose(self.table, actions, self.action_space.shape)

    def send(self, actions, env_ids=None):
        n = self.num_envs if env_ids is None else len(env_ids)
        return self.env.send(_choose(self.table, actions, (n, 3)), env_ids)


DiscreteActions._vector = _VectorDiscreteActions


def _unit_box(shape, headings):
    return _env.box(-1.0, 1.0, shape[:-1] + (6 if headings == "sincos" else 5,), np.float32)


class UnitObservations(_Dispatch, _Ours, ObservationWrapper):
    """Observations as float32 in [-1, 1] (see the module's text)."""

    def __init__(self, env: Any, headings: str = "degrees") -> None:
        super().__init__(env)
        self.headings = _headings(headings)
        self._settings = {"headings": self.headings}
        self.observation_space = _unit_box(env.observation_space.shape, self.headings)

    def observation(self, observation: npt.ArrayLike) -> npt.NDArray[np.float32]:
        """The (7, 5) observation (or (7, 6) with headings="sincos") as
        float32 in [-1, 1]."""
        return unit_observation(observation, self.headings)


class _VectorUnitObservations(_Ours, VectorObservationWrapper):
    """UnitObservations of every match, the last observation of a match that
    reset itself (``infos["final_obs"]``) and recv()'s among them."""

    def __init__(self, env, headings="degrees"):
        super().__init__(env)
        self.headings = _headings(headings)
        self._settings = {"headings": self.headings}
        self.observation_space = _unit_box(env.observation_space.shape, self.headings)
        self.single_observation_space = _unit_box(env.single_observation_space.shape,
                                                  self.headings)

    def observations(self, observations):
        return unit_observation(observations, self.headings)

    def _infos(self, infos):
        if "final_obs" in infos:
            infos = dict(infos)
            final = np.empty(len(infos["final_obs"]), dtype=object)
            for j, o in enumerate(infos["final_obs"]):
                final[j] = None if o is None else self.observations(o)
            infos["final_obs"] = final
            if "final_observation" in infos:
                infos["final_observation"] = final
        return infos

    def step(self, actions):
        obs, rewards, terminated, truncated, infos = self.env.step(actions)
        return self.observations(obs), rewards, terminated, truncated, self._infos(infos)

    def recv(self, num=None):
        obs, rewards, terminated, truncated, infos, ids = self.env.recv(num)
        return self.observations(obs), rewards, terminated, truncated, self._infos(infos), ids


UnitObservations._vector = _VectorUnitObservations


def _in_team_frame(env):
    """The environment made again in the team's frame, under the same
    wrappers of this module."""
    chain = []
    e = env
    while isinstance(e, (Wrapper, VectorWrapper)) or not hasattr(e, "_made_with"):
        if not isinstance(e, _Ours):
            raise TypeError("TeamFrame cannot make %s again in the team's frame: apply "
                            "TeamFrame to the environment first, then the other wrappers"
                            % type(e).__name__)
        chain.append(e)
        e = e.env
    made = type(e)(**dict(e._made_with, team_frame=True))
    for w in reversed(chain):
        made = w._again(made)
    return made


class TeamFrame(_Dispatch, _Ours, Wrapper):
    """The environment again, same settings and wrappers, in the team's own frame."""

    def __init__(self, env: Any) -> None:
        super().__init__(_in_team_frame(env))

    def _again(self, env):
        return type(self)(env)


class _VectorTeamFrame(_Ours, VectorWrapper):
    def __init__(self, env):
        super().__init__(_in_team_frame(env))

    def _again(self, env):
        return type(self)(env)


TeamFrame._vector = _VectorTeamFrame

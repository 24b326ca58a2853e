"""A gym-style training environment on the TARVO core.

One step is one decision cycle (100 ticks, 50 ms of match time): the agent
answers for its team's three robots, the other team is a strategy module or
a Python team, and the core plays on to the next decision cycle.

Observation: ``int16`` array of shape (7, 5), the snapshot the agent's
robots would be given at that cycle, exactly as a module sees it: rows are
bodies -3..3 (row i + 3 is body i: 0 the ball, +n team 1's robot n, -n team
2's robot n), columns heading, x, y, vx, vy. Robot headings are reduced
modulo 360 keeping their sign; the ball's heading is its direction of motion
(-90..270, 270 at rest). Positions in field units (0..1300 by 0..900),
velocities in 1/2000 unit per tick. Coordinates are absolute for both
sides: nothing is mirrored for team 2. Bounds are the int16 range.

Action: array of shape (3, 3), one row per robot 1..3: (action, speed,
turn). action 0 drives at speed along the robot's heading (-2000..2000),
action 1 stops it and turns it clockwise by turn degrees (-360..360, one
degree a tick). Values outside the bounds are held at them; fractional
values are rounded to the nearest integer.

Reward: by default the goal difference of the step (goals scored minus
goals conceded by the agent's team). Pass ``reward_fn(obs, scored,
conceded, info) -> float`` or override :meth:`SoccerEnv.reward` for another.
``terminated`` comes only when a team forfeits (an isolated module that
crashed or hung: ``info["forfeit"]`` says which and why); ``truncated``
comes at the last decision point before ``max_seconds`` of match time (one
more step would play past it).

Modules play in this process; isolated=True plays the opponent and the
placement module each in a sandboxed module host, as tarvo-match does
(budget_ms, hard_limit_ms as for tarvo.Match), at the cost of two round
trips between processes per step.

Clock: with clock="match" (the default) the modules read the match clock:
``reset(seed=S)`` starts matches 1, 2, 3, ... of seed S (one per episode),
each the match ``tarvo-match --seed S`` plays as that number with the same
teams, so a seed replays a run of episodes exactly; without a seed a fresh
one is drawn at the first reset. clock="wall" lets them read the real time.

Restarts place the agent's robots through ``placement``: by default the
shipped module of the agent's side (ZORVIK1 for team 1, ZORVIK2 for team 2).
"""

import numpy as np

import tarvo
from . import _core
from .spaces import HAVE_GYMNASIUM, box

__all__ = ["SoccerEnv", "VectorSoccerEnv", "observation_space", "action_space"]

_I16 = np.iinfo(np.int16)


def observation_space():
    return box(_I16.min, _I16.max, (7, 5), np.int16)


def action_space():
    low = np.array([[0, -_core.MAX_AGENT_SPEED, -_core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    high = np.array([[1, _core.MAX_AGENT_SPEED, _core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    if HAVE_GYMNASIUM:  # pragma: no cover
        from gymnasium.spaces import Box
        return Box(low=low, high=high, dtype=np.int16)
    from .spaces import Box
    return Box(low, high, (3, 3), np.int16)


if HAVE_GYMNASIUM:  # pragma: no cover
    import gymnasium as _gym
    _EnvBase = _gym.Env
else:
    class _EnvBase:
        """Stands in for gymnasium.Env where Gymnasium is not installed."""
        metadata = {"render_modes": []}
        render_mode = None
        spec = None

        def close(self):
            pass

        @property
        def unwrapped(self):
            return self


_given_team = tarvo._given_team


def _checked_teams(team, opponent, placement):
    """The opponent and placement an environment plays for ``team``; by
    default the shipped module of each side."""
    if team not in (1, 2):
        raise ValueError("team must be 1 or 2")
    if opponent is None:
        opponent = tarvo.ZORVIK2 if team == 1 else tarvo.ZORVIK1
    if placement is None:
        placement = tarvo.ZORVIK1 if team == 1 else tarvo.ZORVIK2
    return opponent, placement


class SoccerEnv(_EnvBase):
    """One match, one decision cycle per step. See the module's text."""

    metadata = {"render_modes": []}

    def __init__(self, team=1, opponent=None, placement=None, max_seconds=60.0,
                 reward_fn=None, seed=None, clock="match", isolated=False, budget_ms=50,
                 hard_limit_ms=1000):
        opponent, placement = _checked_teams(team, opponent, placement)
        self.team = team
        self.clock = clock
        self.max_seconds = float(max_seconds)
        self.reward_fn = reward_fn
        self.observation_space = observation_space()
        self.action_space = action_space()
        limit = int(round(self.max_seconds * tarvo.TICKS_PER_SECOND))
        self._core = _core.EnvCore(1, team, _given_team(opponent), _given_team(placement), limit,
                                   bool(isolated), int(budget_ms), int(hard_limit_ms))
        self._seed = seed
        self._clock_set = False
        self._needs_reset = True

    @property
    def seed(self):
        return self._seed

    def reset(self, *, seed=None, options=None):
        if seed is not None:
            self._seed = seed
            self._clock_set = False
            self.action_space.seed(seed)
        if not self._clock_set:
            if self.clock == "match" and self._seed is None:
                self._seed = _core.seed_from_wall_clock()
            self._core.set_clock(self.clock, self._seed if self.clock == "match" else None)
            self._clock_set = True
        obs = self._core.reset(0)
        self._needs_reset = False
        return obs, self._info(0, 0)

    def step(self, action):
        if self._needs_reset:
            raise RuntimeError("call reset() first (the episode has ended or never started)")
        obs, scored, conceded, truncated, terminated = self._core.step1(action)
        info = self._info(scored, conceded)
        if terminated:
            info["forfeit"] = self._core.forfeit(0)
        if self.reward_fn is None:
            reward = self.reward(obs, scored, conceded, info)
        else:
            reward = float(self.reward_fn(obs, scored, conceded, info))
        if truncated or terminated:
            self._needs_reset = True
        return obs, reward, terminated, truncated, info

    def reward(self, obs, scored, conceded, info):
        """Goals scored minus goals conceded in the step; override to shape."""
        return float(scored - conceded)

    def _info(self, scored, conceded):
        return {"score": self._core.score(0), "ticks": self._core.ticks(0),
                "scored": scored, "conceded": conceded, "match": self._core.match_number(0)}

    # What the core holds about the match under way.
    @property
    def bodies(self):
        return self._core.bodies(0)

    @property
    def events(self):
        return self._core.events(0)

    def hash(self):
        return self._core.hash(0)


class VectorSoccerEnv:
    """N matches stepped together in C++: ``step(actions)`` with actions of
    shape (N, 3, 3) returns observations (N, 7, 5), rewards (N,) float64,
    terminated and truncated (N,) bool, and infos (a dict of arrays).

    A match that ends (truncated, or terminated by a forfeit; its forfeit in
    ``infos["forfeit"][i]``) is reset in the same step (the observation returned
    for it is the new match's first); its last observation is in
    ``infos["final_observation"][i]`` where ``infos["_final_observation"][i]``
    is True, as Gymnasium's vector environments of the 0.29 series do.
    Without a Python opponent the whole step runs without the GIL.
    """

    def __init__(self, num_envs, team=1, opponent=None, placement=None, max_seconds=60.0,
                 reward_fn=None, seed=None, clock="match", isolated=False, budget_ms=50,
                 hard_limit_ms=1000):
        opponent, placement = _checked_teams(team, opponent, placement)
        self.num_envs = int(num_envs)
        self.team = team
        self.max_seconds = float(max_seconds)
        self.reward_fn = reward_fn
        self.single_observation_space = observation_space()
        self.single_action_space = action_space()
        self.observation_space = box(_I16.min, _I16.max, (self.num_envs, 7, 5), np.int16)
        self.action_space = box(
            np.broadcast_to(self.single_action_space.low, (self.num_envs, 3, 3)),
            np.broadcast_to(self.single_action_space.high, (self.num_envs, 3, 3)),
            (self.num_envs, 3, 3), np.int16)
        limit = int(round(self.max_seconds * tarvo.TICKS_PER_SECOND))
        self._core = _core.EnvCore(self.num_envs, team, _given_team(opponent),
                                   _given_team(placement), limit, bool(isolated), int(budget_ms),
                                   int(hard_limit_ms))
        self._seed = seed
        self.clock = clock
        self._started = False

    def reset(self, *, seed=None, options=None):
        """Starts N new matches: numbers 1..N of the seed (a truncated match
        is followed by the next number, in the order they end)."""
        if seed is not None:
            self._seed = seed
        if self.clock == "match" and self._seed is None:
            self._seed = _core.seed_from_wall_clock()
        self._core.set_clock(self.clock, self._seed if self.clock == "match" else None)
        for i in range(self.num_envs):
            self._core.reset(i)
        self._started = True
        return self._core.observations(), {"score": self._scores()}

    def step(self, actions):
        if not self._started:
            raise RuntimeError("call reset() first")
        self._core.step(actions, True)
        obs = self._core.observations()
        scored = self._core.scored().astype(np.float64)
        conceded = self._core.conceded().astype(np.float64)
        truncated = self._core.truncated()
        terminated = self._core.terminated()
        infos = {"score": self._scores(), "scored": scored, "conceded": conceded}
        if terminated.any():
            fo = np.empty(self.num_envs, dtype=object)
            for i in np.flatnonzero(terminated):
                fo[i] = self._core.forfeit(i)
            infos["forfeit"] = fo
            infos["_forfeit"] = terminated
        reset = self._core.was_reset()
        if reset.any():
            final = self._core.final_observations()
            fo = np.empty(self.num_envs, dtype=object)
            for i in np.flatnonzero(reset):
                fo[i] = final[i]
            infos["final_observation"] = fo
            infos["_final_observation"] = reset
        if self.reward_fn is None:
            rewards = scored - conceded
        else:
            rewards = np.asarray(self.reward_fn(obs, scored, conceded, infos), dtype=np.float64)
        return obs, rewards, terminated, truncated, infos

    def _scores(self):
        return np.array([self._core.score(i) for i in range(self.num_envs)], dtype=np.int16)

    def close(self):
        pass


if HAVE_GYMNASIUM:  # pragma: no cover
    try:
        _gym.register(id="tarvo/Soccer-v0", entry_point="tarvo.env:SoccerEnv")
    except Exception:  # already registered
        pass

"""Both teams from Python: a parallel multi-agent environment in the shape
PettingZoo's parallel API gives (PettingZoo is not in Debian; nothing of it
is needed or imported).

    env = tarvo.multi.SoccerParallelEnv(agents="teams")
    observations, infos = env.reset(seed=3)
    while env.agents:
        actions = {a: policy(observations[a]) for a in env.agents}
        observations, rewards, terminations, truncations, infos = env.step(actions)

Agents: ``agents="teams"`` gives "team_1" and "team_2", each observing the
(7, 5) snapshot and answering a (3, 3) action as the single environment
does; ``agents="robots"`` gives "team_1_robot_1" .. "team_2_robot_3", each
observing its team's snapshot and answering its own (3,) triple. Every team
observes and answers in its own frame (team 2 through the core's mirror,
as a module written for team 1 would see it from the other side), so one
policy can play both sides: its own robots are always rows 4..6 (bodies
+1..+3) and it always attacks the goal at x = 0.

Rewards: each agent gets its team's goal difference of the step (scored
minus conceded); the two teams' rewards sum to zero. Restarts place each
team's robots through ZORVIK1 (played across the centre line for team 2),
or ``placement`` (a module written for team 1, or None).

An episode ends for every agent together (truncated at ``max_seconds``, or
after ``max_cycles`` steps when that comes first; terminated when a
placement module forfeits); after that ``agents`` is empty until the next
reset. Seeding as the single environment's. ``reset``'s options are the
single environment's scenario ("positions"; "robots" for team 1's robots);
other keys are no concern of this environment and are let through unread,
as PettingZoo's own tests pass some.

``state()``: the field as it is, the (7, 5) snapshot in the absolute frame
(team 1's observation), in ``state_space``.

Observations: ``observation="raw"`` (the default) is the int16 snapshot;
``"unit"`` and ``"sincos"`` are ``tarvo.wrappers.unit_observation``'s float32
encodings (headings over 360, or as sine and cosine). ``robot_index=True``
(robots mode) adds a row under the seven bodies: in its first three
columns a one-hot of the agent's robot (1, 2, 3), zeros after, so a policy
shared by a team's three robots knows which one it drives.

When PettingZoo is installed the environment is a ``pettingzoo.ParallelEnv``.
"""

import copy as _copy
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

import tarvo
from . import _core
from .env import AUTORESET_MODE, _default_threads, _Pickled, _VectorBase, action_low_high
from .env.bases import _seeded
from .env import SHIPPED, _I16, _limit_ticks, _given_team, action_space, observation_space, _start_match
from .spaces import box

__all__ = ["SoccerParallelEnv", "VectorSelfPlayEnv", "PolicyPool", "PoolOpponentEnv", "TEAMS",
           "ROBOTS"]

TEAMS = ("team_1", "team_2")
ROBOTS = tuple("team_%d_robot_%d" % (t, r) for t in (1, 2) for r in (1, 2, 3))


try:  # pragma: no cover - PettingZoo is not in Debian
    from pettingzoo import ParallelEnv as _ParallelBase
except ImportError:
    _ParallelBase = object

OBSERVATIONS = ("raw", "unit", "sincos")


class SoccerParallelEnv(_ParallelBase):
    """Self-play: both teams are agents. See the module's text."""

    metadata = {"name": "tarvo_soccer_v0", "render_modes": ["rgb_array"], "is_parallelizable": True}

    def __init__(self, agents: str = "teams", placement: Any = SHIPPED, max_seconds: float = 60.0,
                 seed: Optional[int] = None, clock: str = "match", render_mode: Optional[str] = None,
                 max_cycles: Optional[int] = None, observation: str = "raw",
                 robot_index: bool = False) -> None:
        if agents not in ("teams", "robots"):
            raise ValueError('agents must be "teams" or "robots"')
        if observation not in OBSERVATIONS:
            raise ValueError("observation must be one of %s" % ", ".join(OBSERVATIONS))
        if robot_index and agents != "robots":
            raise ValueError("robot_index is for agents=\"robots\"")
        if max_cycles is not None and int(max_cycles) < 1:
            raise ValueError("max_cycles must be 1 or more")
        if render_mode not in (None, "rgb_array"):
            raise ValueError("render_mode must be None or \"rgb_array\"")
        self._made_with = dict(agents=agents, placement=placement, max_seconds=max_seconds,
                               seed=seed, clock=clock, render_mode=render_mode,
                               max_cycles=max_cycles, observation=observation,
                               robot_index=robot_index)
        self.kind = agents
        self.max_cycles = None if max_cycles is None else int(max_cycles)
        self.observation = observation
        self.robot_index = bool(robot_index)
        self._cycles = 0
        self.possible_agents = list(TEAMS if agents == "teams" else ROBOTS)
        self.agents: list[str] = []
        self.render_mode = render_mode
        self.clock = clock
        self._seed = seed
        if placement is SHIPPED:
            placement = tarvo.ZORVIK1
        p = _given_team(placement)
        # Team 1's placement module and team 2's (the "opponent" of the core
        # gives it when both sides are agents), each written for team 1.
        self._core = _core.EnvCore(1, 1, p, p, _limit_ticks(max_seconds), False, 50, 1000, 1,
                                   True, True)
        self._buf = self._core.buffers()
        self._clock_set = False
        rows = 8 if self.robot_index else 7
        single = action_space()

        def obs_space():
            if observation == "raw":
                return box(_I16.min, _I16.max, (rows, 5), np.int16)
            return box(-1.0, 1.0, (rows, 6 if observation == "sincos" else 5), np.float32)

        def act_space():
            if agents == "teams":
                return action_space()
            return box(single.low[0], single.high[0], (3,), np.int16)
        # A space each, so that seeding one leaves the others' draws alone.
        self.observation_spaces = {a: obs_space() for a in self.possible_agents}
        self.action_spaces = {a: act_space() for a in self.possible_agents}
        self.state_space = observation_space()

    def __getstate__(self):
        return {"_made_with": self._made_with}

    def __setstate__(self, state):
        self.__init__(**state["_made_with"])

    def observation_space(self, agent: str) -> Any:
        """The observation space of this agent."""
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> Any:
        """The action space of this agent."""
        return self.action_spaces[agent]

    def state(self) -> npt.NDArray[Any]:
        """The field as it is: the (7, 5) snapshot in the absolute frame."""
        return self._buf["obs"][0, 0].copy()

    @property
    def num_agents(self) -> int:
        """Agents in the episode now (none once it ended)."""
        return len(self.agents)

    @property
    def max_num_agents(self) -> int:
        """Agents an episode starts with."""
        return len(self.possible_agents)

    def _team_of(self, agent):
        return 1 if agent.startswith("team_1") else 2

    def _observations(self):
        views = self._buf["obs"][0]  # (2, 7, 5): team 1's, team 2's own frame
        if self.observation != "raw":
            from .wrappers import unit_observation
            views = unit_observation(views, "sincos" if self.observation == "sincos"
                                     else "degrees")
        out = {}
        for a in self.agents:
            o = views[self._team_of(a) - 1]
            if self.robot_index:
                row = np.zeros((1, o.shape[1]), dtype=o.dtype)
                row[0, int(a[-1]) - 1] = 1
                o = np.concatenate([o, row])
            out[a] = o.copy()
        return out

    def reset(self, seed: Optional[Any] = None,
              options: Optional[dict[str, Any]] = None) -> tuple[dict[str, Any], dict[str, Any]]:
        """Starts new matches; the observations and infos by agent."""
        mine = {k: v for k, v in dict(options or {}).items() if k in ("positions", "robots")}
        _start_match(self, seed, mine)
        self._cycles = 0
        self._core.reset(None)
        self.agents = list(self.possible_agents)
        return self._observations(), {a: self._info() for a in self.agents}

    def _info(self):
        return {"score": self._core.score(0), "ticks": self._core.ticks(0),
                "match": self._core.match_number(0)}

    def _actions(self, actions):
        missing = [a for a in self.agents if a not in actions]
        unknown = [a for a in actions if a not in self.possible_agents]
        if missing or unknown:
            raise ValueError("actions needed for %s%s" % (
                ", ".join(self.agents),
                (" (missing: %s)" % ", ".join(missing)) if missing else
                (" (unknown: %s)" % ", ".join(map(str, unknown)))))
        both = np.zeros((2, 3, 3), dtype=np.float64)
        for a in self.agents:
            team = self._team_of(a)
            if self.kind == "teams":
                both[team - 1] = np.asarray(actions[a], dtype=np.float64).reshape(3, 3)
            else:
                both[team - 1, int(a[-1]) - 1] = np.asarray(actions[a], dtype=np.float64).reshape(3)
        return both

    def step(self, actions: dict[str, npt.ArrayLike]) -> tuple[dict[str, Any], ...]:
        """One decision cycle with every agent's action: observations,
        rewards, terminations, truncations and infos, each keyed by agent."""
        if not self.agents:
            raise RuntimeError("the episode has ended: reset() first")
        self._core.step(self._actions(actions)[None], False)
        b = self._buf
        diff = float(b["scored"][0]) - float(b["conceded"][0])
        terminated = bool(b["terminated"][0])
        self._cycles += 1
        truncated = bool(b["truncated"][0]) or (self.max_cycles is not None
                                                and self._cycles >= self.max_cycles)
        obs = self._observations()
        rewards = {a: (diff if self._team_of(a) == 1 else -diff) for a in self.agents}
        info = self._info()
        if terminated:
            info["forfeit"] = self._core.forfeit(0)
        infos = {a: dict(info) for a in self.agents}
        terms = {a: terminated for a in self.agents}
        truncs = {a: truncated for a in self.agents}
        if terminated or truncated:
            self.agents = []
        return obs, rewards, terms, truncs, infos

    def render(self) -> Optional[npt.NDArray[np.uint8]]:
        """The field as a (440, 680, 3) image with render_mode="rgb_array"."""
        if self.render_mode != "rgb_array":
            return None
        from .render import field_image
        return field_image(self._core.bodies(0))

    def hash(self) -> int:
        """The match's 64-bit world hash."""
        return self._core.hash(0)

    def close(self) -> None:
        """Nothing to release; for the API's sake."""
        pass

    @property
    def unwrapped(self) -> "SoccerParallelEnv":
        """The environment itself."""
        return self


class VectorSelfPlayEnv(_Pickled, _VectorBase):
    """N matches with both teams answered from arrays in one step, on the
    environments' thread pool (as ``tarvo.env.VectorSoccerEnv``, without
    Python's lock): self-play at the pool's speed.

    ``step(actions)``: actions (N, 2, 3, 3), team 1's then team 2's, each in
    its team's own frame; returns observations (N, 2, 7, 5) in the same
    order and frames (one policy plays both sides), rewards (N, 2) float64
    (each team's goal difference of the step: they sum to zero), terminated
    and truncated (N,), and infos in the vector environment's layout. A
    match that ends resets in the same step, its last observations in
    ``infos["final_obs"][i]`` (2, 7, 5) and its last info in
    ``infos["final_info"]``. Restarts place both teams through
    ``placement`` (ZORVIK1, played across the centre line for team 2).
    Seeding as VectorSoccerEnv's: ``reset(seed=S)`` has match i play numbers
    i + 1, i + 1 + N, ... of seed S; a list gives every match its own seed.
    """

    def __init__(self, num_envs: int, placement: Any = SHIPPED, max_seconds: float = 60.0,
                 seed: Optional[int] = None, clock: str = "match", threads: Optional[int] = None,
                 copy: bool = True, spin: Optional[bool] = None) -> None:
        self._made_with = dict(num_envs=num_envs, placement=placement, max_seconds=max_seconds,
                               seed=seed, clock=clock, threads=threads, copy=copy, spin=spin)
        self.num_envs = int(num_envs)
        if self.num_envs < 1:
            raise ValueError("num_envs must be 1 or more")
        self.metadata = {"autoreset_mode": AUTORESET_MODE, "render_modes": []}
        self.copy = bool(copy)
        self.clock = clock
        self._seed = seed
        self.single_observation_space = box(_I16.min, _I16.max, (2, 7, 5), np.int16)
        low, high = action_low_high()
        self.single_action_space = box(np.broadcast_to(low, (2, 3, 3)),
                                       np.broadcast_to(high, (2, 3, 3)), (2, 3, 3), np.int16)
        self.observation_space = box(_I16.min, _I16.max, (self.num_envs, 2, 7, 5), np.int16)
        self.action_space = box(np.broadcast_to(low, (self.num_envs, 2, 3, 3)),
                                np.broadcast_to(high, (self.num_envs, 2, 3, 3)),
                                (self.num_envs, 2, 3, 3), np.int16)
        if placement is SHIPPED:
            placement = tarvo.ZORVIK1
        p = _given_team(placement)
        threads = _default_threads() if threads is None else int(threads)
        self._core = _core.EnvCore(self.num_envs, 1, p, p, _limit_ticks(max_seconds), False, 50,
                                   1000, threads, True, True)
        self.threads = self._core.threads
        if spin is not None:
            self._core.spin = bool(spin)
        self._buf = self._core.buffers()
        self._started = False
        self._every = np.ones(self.num_envs, dtype=bool)

    def reset(self, *, seed: Optional[Any] = None,
              options: Optional[dict[str, Any]] = None) -> tuple[Any, dict[str, Any]]:
        """Starts new matches; (num_envs, 2, 7, 5) observations (each side's own) and infos."""
        if options:
            raise ValueError("VectorSelfPlayEnv.reset takes no options")
        if isinstance(seed, (list, tuple, np.ndarray)):
            seeds = [int(s) for s in seed]
            if len(seeds) != self.num_envs:
                raise ValueError("reset(seed=[...]) needs one seed per environment (%d), got %d"
                                 % (self.num_envs, len(seeds)))
            for i, s in enumerate(seeds):
                self._core.set_clock_of(i, "match", s)
            first = seeds[0]
        else:
            if seed is not None:
                self._seed = seed
            if self.clock == "match" and self._seed is None:
                self._seed = _core.seed_from_wall_clock()
            self._core.set_clock(self.clock, self._seed if self.clock == "match" else None)
            first = seed
        if first is not None:
            self._np_random, self._np_random_seed = _seeded(int(first))
            self.action_space.seed(int(first))
        self._core.reset(None)
        self._started = True
        obs = self._buf["obs"]
        return (obs.copy() if self.copy else obs), {"score": self._buf["score"].copy(),
                                                     "_score": self._every.copy()}

    def step(self, actions: npt.ArrayLike) -> tuple[Any, ...]:
        """One cycle with (num_envs, 2, 3, 3) float64 actions, each team in its own
        frame; (obs, rewards, terminated, truncated, infos) as the class's text says."""
        if not self._started:
            raise RuntimeError("call reset() first")
        self._core.step(actions, True)
        b = self._buf
        n = self.num_envs
        diff = b["scored"].astype(np.float64) - b["conceded"]
        rewards = np.stack([diff, 0.0 - diff], 1)  # no -0.0
        obs = b["obs"].copy() if self.copy else b["obs"]
        terminated, truncated, reset = b["terminated"].copy(), b["truncated"].copy(), b["reset"]
        every = self._every
        infos = {"score": b["score"].copy(), "_score": every}
        if terminated.any():
            forfeit = np.empty(n, dtype=object)
            for i in np.flatnonzero(terminated):
                forfeit[i] = self._core.forfeit(int(i))
            infos["forfeit"] = forfeit
            infos["_forfeit"] = np.array([f is not None for f in forfeit])
        if reset.any():
            mask = reset.copy()
            fo = np.empty(n, dtype=object)
            match = np.zeros(n, dtype=np.int64)
            for i in np.flatnonzero(mask):
                fo[i] = b["final_obs"][i].copy()
                match[i] = self._core.final_match(int(i))
            infos["final_obs"], infos["_final_obs"] = fo, mask
            infos["final_info"] = {
                "score": np.where(mask[:, None], b["final_score"], 0).astype(np.int16),
                "_score": mask, "ticks": np.where(mask, b["final_ticks"], 0), "_ticks": mask,
                "match": match, "_match": mask}
            infos["_final_info"] = mask
        return obs, rewards, terminated, truncated, infos

    def hash(self, i: int) -> int:
        """The world hash of match i as it stands."""
        return self._core.hash(int(i))

    def match_number(self, i: int) -> int:
        """The number on the clock of the match environment i plays now."""
        return self._core.match_number(int(i))


class PolicyPool:
    """Frozen past policies to play against: ``add(policy)`` keeps a deep
    copy (the learner may go on changing the original), at most `capacity`
    of them (the oldest go first); ``sample()`` draws the index of one,
    uniformly or, with ``latest=p``, the newest with probability p. A
    policy is called with a batch of observations (k, 7, 5) in its team's
    own frame and answers actions (k, 3, 3)."""

    def __init__(self, capacity: Optional[int] = None, seed: Optional[int] = None,
                 latest: Optional[float] = None) -> None:
        if capacity is not None and int(capacity) < 1:
            raise ValueError("capacity must be 1 or more")
        if latest is not None and not 0 <= float(latest) <= 1:
            raise ValueError("latest is a probability, 0..1")
        self.capacity = None if capacity is None else int(capacity)
        self.latest = None if latest is None else float(latest)
        self.policies: list[Any] = []
        self.np_random = np.random.default_rng(seed)

    def add(self, policy: Any) -> int:
        """Keeps a copy of policy (dropping the oldest beyond capacity); its index."""
        self.policies.append(_copy.deepcopy(policy))
        if self.capacity is not None and len(self.policies) > self.capacity:
            del self.policies[0]
        return len(self.policies) - 1

    def __len__(self):
        return len(self.policies)

    def __getitem__(self, k):
        return self.policies[k]

    def sample(self, size: Optional[int] = None) -> Any:
        """Indices of policies drawn from the pool: one int, or an int64 array of shape (size,)."""
        if not self.policies:
            raise ValueError("the pool is empty: add() a policy first")
        n = len(self.policies)
        draw = self.np_random.integers(0, n, size)
        if self.latest is not None:
            newest = self.np_random.random(size) < self.latest
            draw = np.where(newest, n - 1, draw)
        return draw


class PoolOpponentEnv(_VectorBase):
    """A learner against frozen policies from a PolicyPool on a
    VectorSelfPlayEnv: the learner's side of each match is one vector
    environment (observations (N, 7, 5), actions (N, 3, 3), its own frame),
    the other side's actions come from the pool, each match's opponent drawn
    at every episode's start (``infos["opponent"]``), each policy of the pool
    called once a step with the batch of the matches it plays.

    ``learner_side``: 1, 2, or "alternate" (match i: side 1 + i % 2), so the
    learner plays both sides. Autoreset as VectorSelfPlayEnv's (same step).
    """

    def __init__(self, env: "VectorSelfPlayEnv", pool: PolicyPool, learner_side: Any = "alternate") -> None:
        if not isinstance(env, VectorSelfPlayEnv):
            raise TypeError("PoolOpponentEnv plays on a VectorSelfPlayEnv")
        if not isinstance(pool, PolicyPool):
            raise TypeError("pool must be a PolicyPool")
        n = env.num_envs
        if learner_side == "alternate":
            sides = np.arange(n) % 2
        elif learner_side in (1, 2):
            sides = np.full(n, learner_side - 1)
        else:
            raise ValueError("learner_side must be 1, 2 or \"alternate\"")
        self.env, self.pool, self.num_envs = env, pool, n
        self._me = sides
        self._them = 1 - sides
        self._rows = np.arange(n)
        self.metadata = env.metadata
        self.single_observation_space = observation_space()
        self.single_action_space = action_space()
        self.observation_space = box(_I16.min, _I16.max, (n, 7, 5), np.int16)
        low, high = action_low_high()
        self.action_space = box(np.broadcast_to(low, (n, 3, 3)), np.broadcast_to(high, (n, 3, 3)),
                                (n, 3, 3), np.int16)
        self.opponents = np.zeros(n, dtype=np.int64)
        self._both = np.zeros((n, 2, 3, 3), dtype=np.float64)
        self._obs = None

    @property
    def unwrapped(self) -> Any:
        """The self-play environment underneath."""
        return self.env

    @property
    def learner_sides(self) -> npt.NDArray[np.int64]:
        """The learner's side (1 or 2) in each match, shape (num_envs,)."""
        return self._me + 1

    def reset(self, *, seed: Optional[Any] = None,
              options: Optional[dict[str, Any]] = None) -> tuple[Any, dict[str, Any]]:
        """Starts new matches and draws the opponents; the learner's (num_envs, 7, 5) observations and infos."""
        obs, infos = self.env.reset(seed=seed, options=options)
        if seed is not None:
            self.pool.np_random = np.random.default_rng(
                int(seed[0]) if isinstance(seed, (list, tuple, np.ndarray)) else int(seed))
        self.opponents = np.asarray(self.pool.sample(self.num_envs), dtype=np.int64)
        self._obs = obs
        infos["opponent"], infos["_opponent"] = self.opponents.copy(), infos["_score"]
        return obs[self._rows, self._me], infos

    def step(self, actions: npt.ArrayLike) -> tuple[Any, ...]:
        """One cycle with the learner's (num_envs, 3, 3) actions; the opponents act from the pool."""
        if self._obs is None:
            raise RuntimeError("call reset() first")
        self._both[self._rows, self._me] = np.asarray(actions, dtype=np.float64).reshape(-1, 3, 3)
        theirs = self._obs[self._rows, self._them]
        for k in np.unique(self.opponents):
            ids = np.flatnonzero(self.opponents == k)
            a = np.asarray(self.pool[int(k)](theirs[ids]), dtype=np.float64)
            self._both[ids, self._them[ids]] = a.reshape(len(ids), 3, 3)
        obs, rewards, terminated, truncated, infos = self.env.step(self._both)
        self._obs = obs
        ended = terminated | truncated
        if "final_obs" in infos:
            fo = infos["final_obs"]
            for i in np.flatnonzero(infos["_final_obs"]):
                fo[i] = fo[i][self._me[i]]
        if ended.any():
            self.opponents[ended] = self.pool.sample(int(ended.sum()))
        infos["opponent"], infos["_opponent"] = self.opponents.copy(), infos["_score"]
        return (obs[self._rows, self._me], rewards[self._rows, self._me], terminated, truncated,
                infos)

    def close(self, **kwargs: Any) -> None:
        """Closes the environment underneath."""
        self.env.close()

"""N matches stepped together on a pool of C++ threads."""

from typing import Any, Callable, Optional, Sequence

import numpy as np
import numpy.typing as npt

from .. import _core
from ..spaces import box
from .bases import AUTORESET_MODE, _limit_ticks, _Pickled, _VectorBase
from .scenario import _scenario
from .shaping import _check_shaping, _shaped
from .spaces import _I16, action_space, observation_space
from .teams import SHIPPED, _checked_teams, _given_team

__all__ = ["VectorSoccerEnv"]


def _default_threads() -> int:
    """The processors this process may use (its affinity and CPU quota)."""
    return int(_core.usable_processors())


class VectorSoccerEnv(_Pickled, _VectorBase):
    """N matches stepped together on a pool of C++ threads.

    ``step(actions)`` with actions of shape (N, 3, 3) returns observations
    (N, 7, 5), rewards (N,) float64, terminated and truncated (N,) bool,
    and infos (a dict of arrays, each with a "_name" mask where not every
    entry has one). The matches are played on ``threads`` threads (default:
    the processors this process may use, by its affinity and CPU quota, at
    most N), without Python's lock
    unless a team is Python (then in the calling thread, one after another).
    Every match has module copies of its own, so results never depend on
    the thread count: each thread plays its own contiguous range of matches
    first (the calling thread among them), then the matches still waiting in
    the others' ranges, so a thread that is late holds a step up by one
    match at most.

    Autoreset: a match that ends (truncated, or terminated by a forfeit; its
    forfeit in ``infos["forfeit"][i]``) is reset in the same step
    (``metadata["autoreset_mode"]``): the observation returned for it is the
    new match's first, its last observation is in ``infos["final_obs"][i]``
    and its last info (score, ticks, match number, forfeit) in
    ``infos["final_info"][i]``, where ``infos["_final_obs"][i]`` is True.
    (``"final_observation"`` is the same array under its older name.)

    A Python opponent that raises ends only its own match's episode
    (terminated, ``infos["error"][i]`` holding the TeamError); the others
    play on.

    The asynchronous pair: ``send(actions, env_ids)`` starts those matches
    on their next cycle and returns at once; ``recv(n)`` waits for the
    first n of them to be ready and returns (obs, rewards, terminated,
    truncated, infos, env_ids) for them, in the order they were ready.

    Seeding: ``reset(seed=S)`` has match i play numbers i + 1, i + 1 + N,
    ... of seed S, one per episode; ``reset(seed=[S0, S1, ...])`` gives
    match i matches 1, 2, ... of its own seed Si.

    The threads spin for the next batch (200 us) before they sleep, unless
    their processors are taken: when more than a quarter of them find
    themselves waiting for a processor (the kernel's run delay), they spin
    no more than 20 us for a while (a quarter of a second, doubled while it
    goes on, up to 4 s) before they try again. spin=True or False decides
    it instead.

    copy=False returns the arrays the core writes into (made once), which
    the next step overwrites; by default each step returns copies.
    """

    def __init__(self, num_envs: int, team: int = 1, opponent: Any = SHIPPED, placement: Any = SHIPPED,
                 max_seconds: float = 60.0, reward_fn: Optional[Callable[..., Any]] = None,
                 seed: Any = None, clock: str = "match", isolated: bool = False, budget_ms: int = 50,
                 hard_limit_ms: int = 1000, threads: Optional[int] = None,
                 shaping: Optional[dict[str, float]] = None, copy: bool = True, team_frame: bool = False,
                 spin: Optional[bool] = None) -> None:
        self._made_with = dict(num_envs=num_envs, team=team, opponent=opponent,
                               placement=placement, max_seconds=max_seconds,
                               reward_fn=reward_fn, seed=seed, clock=clock, isolated=isolated,
                               budget_ms=budget_ms, hard_limit_ms=hard_limit_ms,
                               threads=threads, shaping=shaping, copy=copy,
                               team_frame=team_frame, spin=spin)
        opponent, placement = _checked_teams(team, opponent, placement, team_frame)
        self.team_frame = bool(team_frame)
        self.num_envs = int(num_envs)
        if self.num_envs < 1:
            raise ValueError("num_envs must be 1 or more")
        self.metadata = {"autoreset_mode": AUTORESET_MODE, "render_modes": []}
        self.team = team
        self.max_seconds = float(max_seconds)
        self.reward_fn = reward_fn
        self.shaping = _check_shaping(shaping)
        self.copy = bool(copy)
        self.single_observation_space = observation_space()
        self.single_action_space = action_space()
        self.observation_space = box(_I16.min, _I16.max, (self.num_envs, 7, 5), np.int16)
        self.action_space = box(
            np.broadcast_to(self.single_action_space.low, (self.num_envs, 3, 3)),
            np.broadcast_to(self.single_action_space.high, (self.num_envs, 3, 3)),
            (self.num_envs, 3, 3), np.int16)
        threads = _default_threads() if threads is None else int(threads)
        self._core = _core.EnvCore(self.num_envs, team, _given_team(opponent),
                                   _given_team(placement), _limit_ticks(max_seconds),
                                   bool(isolated), int(budget_ms), int(hard_limit_ms), threads,
                                   self.team_frame)
        self.threads = self._core.threads
        self.np_random = np.random.default_rng()
        if spin is not None:
            self._core.spin = bool(spin)
        self._buf = self._core.buffers()
        self._seed = seed
        self.clock = clock
        self._started = False
        self._last_ball = None
        self._last_obs: Any = None

    def _set_clocks(self, seed):
        if isinstance(seed, (list, tuple, np.ndarray)):
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError("reset(seed=[...]) needs one seed per environment (%d), got %d"
                                 % (self.num_envs, len(seeds)))
            if self.clock != "match":
                raise ValueError("seeds set the match clock; they do not go with clock=\"wall\"")
            for i, s in enumerate(seeds):
                self._core.set_clock_of(i, "match", int(s))
            self._seed = seeds
            return
        if seed is not None:
            self._seed = seed
        if self.clock == "match" and self._seed is None:
            self._seed = _core.seed_from_wall_clock()
        if isinstance(self._seed, list):
            for i, s in enumerate(self._seed):
                self._core.set_clock_of(i, "match", int(s))
        else:
            self._core.set_clock(self.clock, self._seed if self.clock == "match" else None)

    def reset(self, *, seed: Any = None,
              options: Optional[dict[str, Any]] = None) -> tuple[npt.NDArray[np.int16], dict[str, Any]]:
        """Starts N new matches (see the class's text for their numbers):
        the (N, 7, 5) int16 observations and the infos ("score": (N, 2)).
        seed: an int, or a sequence of N ints (one per match). options as
        SoccerEnv's, for every match of the batch. A seed also seeds
        ``np_random`` and the action space (from the first seed of a list),
        as Gymnasium's vector environments do."""
        self._set_clocks(seed)
        if seed is not None:
            first = int(seed[0]) if isinstance(seed, (list, tuple, np.ndarray)) else int(seed)
            self.np_random = np.random.default_rng(first)
            self.action_space.seed(first)
        scenario = _scenario(options)
        for i in range(self.num_envs):
            if scenario is None:
                self._core.clear_scenario(i)
            else:
                self._core.set_scenario(i, *scenario)
        self._core.reset(None)
        self._started = True
        obs = self._out(self._buf["obs"])
        self._last_obs = self._buf["obs"].copy() if self.shaping else None
        return obs, {"score": self._buf["score"].copy()}

    def _out(self, a):
        return a.copy() if self.copy else a

    def step(self, actions: npt.ArrayLike) -> tuple[Any, ...]:
        """One decision cycle of every match with (N, 3, 3) actions:
        observations (N, 7, 5) int16, rewards (N,) float64, terminated (N,)
        and truncated (N,) bool, and infos (see the class's text); a match
        that ends is reset in the same step."""
        if not self._started:
            raise RuntimeError("call reset() first")
        if self.reward_fn is None and not self.shaping:
            # The common step whole in the core; one where a match ended or
            # reset comes back None and is read from the buffers.
            out = self._core.step_plain(actions, self.copy)
            if out is not None:
                return out
        else:
            self._core.step(actions, True)
        return self._results(None)

    def send(self, actions: npt.ArrayLike, env_ids: Optional[Sequence[int]] = None) -> None:
        """Starts the given environments (all by default) on their next
        cycle with actions of shape (len(env_ids), 3, 3); returns at once."""
        if not self._started:
            raise RuntimeError("call reset() first")
        if self.shaping and self._last_obs is None:
            self._last_obs = self._buf["obs"].copy()
        self._core.send(actions, None if env_ids is None else [int(i) for i in env_ids], True)

    def recv(self, num: Optional[int] = None) -> tuple[Any, ...]:
        """Waits for `num` of the environments sent (all of them by default)
        and returns (obs, rewards, terminated, truncated, infos, env_ids) for
        them, in the order they were ready: obs (num, 7, 5) int16, rewards
        (num,) float64, terminated and truncated (num,) bool, env_ids (num,)
        int32."""
        ids = self._core.recv(self._core.pending if num is None else int(num))
        out = self._results(ids)
        return out + (ids,)

    @property
    def pending(self) -> int:
        """Environments sent and not yet received."""
        return self._core.pending

    def _results(self, ids):
        b = self._buf
        sel = slice(None) if ids is None else ids
        n = self.num_envs if ids is None else len(ids)
        obs = b["obs"][sel]
        obs = self._out(obs) if ids is None else obs  # fancy indexing copies already
        scored = b["scored"][sel].astype(np.float64)
        conceded = b["conceded"][sel].astype(np.float64)
        terminated = b["terminated"][sel].copy()
        truncated = b["truncated"][sel].copy()
        reset = b["reset"][sel].copy()
        index = np.arange(self.num_envs) if ids is None else np.asarray(ids)
        infos = {"score": b["score"][sel].copy(), "scored": scored, "conceded": conceded}
        if terminated.any():
            forfeits = np.empty(n, dtype=object)
            errors = np.empty(n, dtype=object)
            for j in np.flatnonzero(terminated):
                forfeits[j] = self._core.forfeit(int(index[j]))
                errors[j] = self._core.error(int(index[j]))
            has_forfeit = np.array([f is not None for f in forfeits])
            has_error = np.array([e is not None for e in errors])
            if has_forfeit.any():
                infos["forfeit"], infos["_forfeit"] = forfeits, has_forfeit
            if has_error.any():
                infos["error"], infos["_error"] = errors, has_error
        final = None
        if reset.any():
            final = b["final_obs"][sel].copy() if ids is None else b["final_obs"][ids]
            fo = np.empty(n, dtype=object)
            fi = np.empty(n, dtype=object)
            for j in np.flatnonzero(reset):
                i = int(index[j])
                fo[j] = final[j]
                fi[j] = {"score": tuple(int(v) for v in b["final_score"][i]),
                         "ticks": int(b["final_ticks"][i]), "match": self._core.final_match(i),
                         "forfeit": self._core.forfeit(i)}
            infos["final_obs"] = infos["final_observation"] = fo
            infos["final_info"] = fi
            infos["_final_obs"] = infos["_final_observation"] = infos["_final_info"] = reset
        if self.reward_fn is not None:
            rewards = np.asarray(self.reward_fn(obs, scored, conceded, infos), dtype=np.float64)
        else:
            rewards = scored - conceded
            if self.shaping:
                after = b["obs"][sel] if final is None else np.where(
                    reset[:, None, None], final, b["obs"][sel])
                before = self._last_obs[sel]
                rewards = rewards + _shaped(self.shaping, 1 if self.team_frame else self.team,
                                            before, after, scored, conceded)
                self._last_obs[sel] = b["obs"][sel]
        return obs, rewards, terminated, truncated, infos

    def hash(self, i: int) -> int:
        """The world hash of match i as it stands."""
        return self._core.hash(int(i))

    def match_number(self, i: int) -> int:
        """The number on the clock of the match environment i plays now."""
        return self._core.match_number(int(i))

    def close(self, **kwargs: Any) -> None:
        """Ends the environment: its matches play no more."""
        super().close()

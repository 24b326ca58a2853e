"""N matches stepped together on a pool of C++ threads."""

from typing import Any, Callable, Optional, Sequence, cast

import numpy as np
import numpy.typing as npt

from .. import _core
from ..spaces import box
from .bases import AUTORESET_MODE, AutoresetMode, _limit_ticks, _Pickled, _seeded, _VectorBase
from .bases import autoreset_mode as autoreset_mode_of
from .scenario import _scenario
from .shaping import _check_shaping, _shaped
from .spaces import _I16, action_low_high, action_space, observation_space
from .teams import SHIPPED, _checked_teams, _given_team

__all__ = ["VectorSoccerEnv"]

_FIELDS = ("action", "speed", "turn")


def _check_actions(actions, ids):
    """Refuses what the core would refuse, naming the first value at fault."""
    low, high = (v.astype(np.float64) for v in action_low_high())
    a = np.asarray(actions, dtype=np.float64).reshape(len(ids), 3, 3)
    bad = np.argwhere(~((a >= low) & (a <= high)))
    if bad.size:
        j, r, k = bad[0]
        raise ValueError("action of environment %d, robot %d: %s %r is outside %d..%d"
                         % (ids[j], r + 1, _FIELDS[k], a[j, r, k], low[r, k], high[r, k]))


def _default_threads():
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

    Autoreset (``autoreset_mode``, Gymnasium's three; ``metadata["autoreset_mode"]``):

    - ``"SameStep"`` (the default): a match that ends (truncated, or
      terminated by a forfeit, ``infos["forfeit"][i]``) is reset in the
      same step: the observation returned for it is the new match's first,
      its last observation is ``infos["final_obs"][i]`` and its last info
      ``infos["final_info"]``, a dict of arrays as ``infos`` (score, ticks,
      match number, forfeit; each with its "_name" mask), where
      ``infos["_final_obs"][i]`` is True.
    - ``"NextStep"``: the step where a match ends returns its last
      observation; the next step resets it instead of playing it (its action
      is not used) and returns the new match's first observation, reward 0,
      not terminated, not truncated.
    - ``"Disabled"``: nothing resets by itself; ``reset(options={"reset_mask":
      mask})`` resets the matches where mask is True (the others are left as
      they are), and stepping a match that has ended is refused.

    ``reset_mask`` works in every mode; with it a seed is a list, one per
    match, of which the masked ones are used.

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
                 seed: Optional[int] = None, clock: str = "match", isolated: bool = False, budget_ms: int = 50,
                 hard_limit_ms: int = 1000, threads: Optional[int] = None, shaping: Any = None, copy: bool = True,
                 team_frame: bool = False, spin: Optional[bool] = None, autoreset_mode: Any = AUTORESET_MODE,
                 render_mode: Optional[str] = None) -> None:
        self._made_with = dict(num_envs=num_envs, team=team, opponent=opponent,
                               placement=placement, max_seconds=max_seconds,
                               reward_fn=reward_fn, seed=seed, clock=clock, isolated=isolated,
                               budget_ms=budget_ms, hard_limit_ms=hard_limit_ms,
                               threads=threads, shaping=shaping, copy=copy,
                               team_frame=team_frame, spin=spin, autoreset_mode=autoreset_mode,
                               render_mode=render_mode)
        opponent, placement = _checked_teams(team, opponent, placement, team_frame)
        self.team_frame = bool(team_frame)
        self.num_envs = int(num_envs)
        if self.num_envs < 1:
            raise ValueError("num_envs must be 1 or more")
        self.autoreset_mode = autoreset_mode_of(autoreset_mode)
        if render_mode not in (None, "rgb_array"):
            raise ValueError("render_mode must be None or \"rgb_array\"")
        self.render_mode = render_mode
        self.metadata = {"autoreset_mode": self.autoreset_mode, "render_modes": ["rgb_array"],
                         "render_fps": 20}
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
        if spin is not None:
            self._core.spin = bool(spin)
        self._buf = self._core.buffers()
        self._seed = seed
        self.clock = clock
        self._started = False
        self._last_obs = None
        # Matches that ended in the last step and wait for their reset
        # (NextStep and Disabled modes).
        self._ended = np.zeros(self.num_envs, dtype=bool)
        self._all = np.ones(self.num_envs, dtype=bool)
        self._all.flags.writeable = False

    @property
    def np_random(self) -> np.random.Generator:
        """The generator the environment draws from (made on first use)."""
        if self._np_random is None:
            self._np_random, self._np_random_seed = _seeded(None)
        return self._np_random

    @np_random.setter
    def np_random(self, value: np.random.Generator) -> None:
        """Sets the generator; np_random_seed is then -1."""
        self._np_random, self._np_random_seed = value, -1

    @property
    def np_random_seed(self) -> int:
        """The seed np_random was made from: the reset's seed (its first with a
        list), one drawn at random before any, -1 when np_random was set."""
        if self._np_random is None:
            self._np_random, self._np_random_seed = _seeded(None)
        return cast(int, self._np_random_seed)

    def _set_clocks(self, seed, ids=None):
        if isinstance(seed, (list, tuple, np.ndarray)):
            seeds = list(seed)
            if len(seeds) != self.num_envs:
                raise ValueError("reset(seed=[...]) needs one seed per environment (%d), got %d"
                                 % (self.num_envs, len(seeds)))
            if self.clock != "match":
                raise ValueError("seeds set the match clock; they do not go with clock=\"wall\"")
            for i in (range(self.num_envs) if ids is None else ids):
                self._core.set_clock_of(int(i), "match", int(seeds[i]))
            if ids is None:
                self._seed = seeds
            return
        if ids is not None:
            if seed is not None:
                raise ValueError("reset with a reset_mask takes a list of seeds, one per "
                                 "environment (those masked are used), not one seed")
            if self._started:
                return  # the masked matches go on with their clocks' numbers
        if seed is not None:
            self._seed = seed
        if self.clock == "match" and self._seed is None:
            self._seed = _core.seed_from_wall_clock()
        if isinstance(self._seed, list):
            for i, s in enumerate(self._seed):
                self._core.set_clock_of(i, "match", int(s))
        else:
            self._core.set_clock(self.clock, self._seed if self.clock == "match" else None)

    def reset(self, *, seed: Optional[Any] = None, options: Optional[dict[str, Any]] = None) -> tuple[Any, ...]:
        """Starts new matches: all of them, or those where
        ``options["reset_mask"]`` is True (see the class's text for their
        numbers). The other options are SoccerEnv's, for every match reset.
        A seed also seeds ``np_random`` and the action space (from the first
        seed of a list), as Gymnasium's vector environments do."""
        if self._core.pending:
            raise RuntimeError("%d environments were sent and not yet received: recv() them "
                               "first" % self._core.pending)
        options = dict(options or {})
        mask = options.pop("reset_mask", None)
        ids = None
        if mask is not None:
            mask = np.asarray(mask)
            if mask.shape != (self.num_envs,) or mask.dtype != np.bool_:
                raise ValueError("reset_mask must be a bool array of shape (%d,)" % self.num_envs)
            if not self._started and not mask.all():
                raise ValueError("the first reset starts every environment: no reset_mask, "
                                 "or one that is all True")
            ids = [int(i) for i in np.flatnonzero(mask)]
        self._set_clocks(seed, ids)
        if seed is not None:
            first = int(seed[0]) if isinstance(seed, (list, tuple, np.ndarray)) else int(seed)
            self._np_random, self._np_random_seed = _seeded(first)
            self.action_space.seed(first)
        scenario = _scenario(options)
        for i in (range(self.num_envs) if ids is None else ids):
            if scenario is None:
                self._core.clear_scenario(i)
            else:
                self._core.set_scenario(i, *scenario)
        self._core.reset(ids)
        self._started = True
        if ids is None:
            self._ended[:] = False
        else:
            self._ended[ids] = False
        obs = self._out(self._buf["obs"])
        if self.shaping:
            if self._last_obs is None or ids is None:
                self._last_obs = self._buf["obs"].copy()
            else:
                self._last_obs[ids] = self._buf["obs"][ids]
        return obs, {"score": self._buf["score"].copy(),
                     "_score": self._all.copy() if mask is None else mask.copy()}

    def _out(self, a):
        return a.copy() if self.copy else a

    def step(self, actions: npt.ArrayLike) -> tuple[Any, ...]:
        """One decision cycle of every match with (N, 3, 3) actions:
        observations (N, 7, 5) int16, rewards (N,) float64, terminated (N,)
        and truncated (N,) bool, and infos (see the class's text); a match
        that ends is reset in the same step."""
        if not self._started:
            raise RuntimeError("call reset() first")
        mode = self.autoreset_mode
        plain = self.reward_fn is None and not self.shaping
        if mode is AutoresetMode.SAME_STEP:
            if plain:
                # The common step whole in the core; one where a match ended or
                # reset comes back None and is read from the buffers.
                out = self._core.step_plain(actions, self.copy, True)
                if out is not None:
                    return self._masked(out)
            else:
                self._core.step(actions, True)
            return self._results(None)
        if self._ended.any():
            ended = np.flatnonzero(self._ended)
            if mode is AutoresetMode.DISABLED:
                raise RuntimeError("environment(s) %s ended: reset them with "
                                   "reset(options={\"reset_mask\": ...}) before stepping"
                                   % ", ".join(map(str, ended)))
            return self._step_next(actions, ended)
        if plain:
            out = self._core.step_plain(actions, self.copy, False)
            if out is not None:
                return self._masked(out)
        else:
            self._core.step(actions, False)
        out = self._results(None)
        self._ended = out[2] | out[3]
        return out

    def _masked(self, out):
        infos = out[4]
        infos["_score"] = infos["_scored"] = infos["_conceded"] = self._all
        return out

    def _step_next(self, actions, ended):
        """NextStep's step after matches ended: those reset (their actions
        unused), the others played on the pool."""
        actions = np.asarray(actions)
        if actions.shape[:1] != (self.num_envs,):
            raise ValueError("actions must have shape (%d, 3, 3), got %s"
                             % (self.num_envs, actions.shape))
        playing = np.flatnonzero(~self._ended)
        _check_actions(actions[playing], playing)  # before anything moves
        self._core.reset([int(i) for i in ended])
        if playing.size:
            self._core.send(actions[playing], [int(i) for i in playing], False)
            self._core.recv(int(playing.size))
        out = self._results(None, fresh=ended)
        self._ended = out[2] | out[3]
        return out
    def send(self, actions: npt.ArrayLike, env_ids: Optional[Sequence[int]] = None) -> None:
        """Starts the given environments (all by default) on their next
        cycle with actions of shape (len(env_ids), 3, 3); returns at once."""
        if not self._started:
            raise RuntimeError("call reset() first")
        if self.autoreset_mode is not AutoresetMode.SAME_STEP:
            raise RuntimeError("send() and recv() reset matches in the same step: they need "
                               "autoreset_mode \"SameStep\"")
        if self.shaping and self._last_obs is None:
            self._last_obs = self._buf["obs"].copy()
        self._core.send(actions, None if env_ids is None else [int(i) for i in env_ids], True)

    def recv(self, num: Optional[int] = None) -> tuple[Any, ...]:
        """Waits for `num` of the environments sent (all of them by default)
        and returns (obs, rewards, terminated, truncated, infos, env_ids) for
        them, in the order they were ready: obs (num, 7, 5) int16, rewards
        (num,) float64, terminated and truncated (num,) bool, env_ids (num,)
        int32."""
        num = self._core.pending if num is None else int(num)
        if self.reward_fn is None and not self.shaping:
            # The common results built whole in the core; where a match
            # received ended or reset, read from the buffers.
            out = self._core.recv_plain(num)
            if out[0] is not None:
                obs, rewards, terminated, truncated, score, scored, conceded, ids = out
                every = np.ones(len(ids), dtype=bool)
                return obs, rewards, terminated, truncated, {
                    "score": score, "scored": scored, "conceded": conceded, "_score": every,
                    "_scored": every, "_conceded": every}, ids
            ids = out[1]
        else:
            ids = self._core.recv(num)
        out = self._results(ids)
        return out + (ids,)

    @property
    def pending(self) -> int:
        """Environments sent and not yet received."""
        return self._core.pending

    def _results(self, ids, fresh=None):
        """The step's outputs for environments `ids` (all: None) from the
        buffers, infos in Gymnasium's layout: an array per key with a
        "_key" mask where it is set. `fresh`: matches reset in this step
        instead of played (NextStep)."""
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
        every = np.ones(n, dtype=bool)
        infos = {"score": b["score"][sel].copy(), "scored": scored, "conceded": conceded,
                 "_score": every, "_scored": every, "_conceded": every}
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
            ticks = np.zeros(n, dtype=np.int64)
            match = np.zeros(n, dtype=np.int64)
            forfeit = np.empty(n, dtype=object)
            for j in np.flatnonzero(reset):
                i = int(index[j])
                fo[j] = final[j]
                ticks[j] = b["final_ticks"][i]
                match[j] = self._core.final_match(i)
                forfeit[j] = self._core.forfeit(i)
            score = np.where(reset[:, None], b["final_score"][sel], 0).astype(np.int16)
            fi = {"score": score, "_score": reset, "ticks": ticks, "_ticks": reset,
                  "match": match, "_match": reset}
            has_forfeit = np.array([f is not None for f in forfeit])
            if has_forfeit.any():
                fi["forfeit"], fi["_forfeit"] = forfeit, has_forfeit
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
                shaped = _shaped(self.shaping, 1 if self.team_frame else self.team, before, after, scored, conceded)
                if fresh is not None:
                    shaped = np.where(np.isin(index, fresh), 0.0, shaped)
                rewards = rewards + shaped
                self._last_obs[sel] = b["obs"][sel]
        if fresh is not None and self.reward_fn is not None:
            rewards = np.where(np.isin(index, fresh), 0.0, rewards)
        return obs, rewards, terminated, truncated, infos

    def render(self) -> Optional[tuple[npt.NDArray[np.uint8], ...]]:
        """Every match's field as an (H, W, 3) image (a tuple of them), with
        render_mode="rgb_array"; None otherwise."""
        if self.render_mode != "rgb_array":
            return None
        from ..render import field_image
        return tuple(field_image(self._core.bodies(i)) for i in range(self.num_envs))

    def hash(self, i: int) -> int:
        """The world hash of match i as it stands."""
        return self._core.hash(int(i))

    def match_number(self, i: int) -> int:
        """The number on the clock of the match environment i plays now."""
        return self._core.match_number(int(i))

    def close(self, **kwargs: Any) -> None:
        """Ends the environment: its matches play no more."""
        super().close()

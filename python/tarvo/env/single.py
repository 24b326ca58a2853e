"""One match, one decision cycle per step."""

import os
from typing import Any, Callable, Optional

import numpy as np
import numpy.typing as npt

import tarvo
from .. import _core
from .bases import _EnvBase, _limit_ticks, _Pickled
from .scenario import _start_match
from .shaping import _check_shaping, _shaped
from .spaces import action_space, observation_space
from .teams import SHIPPED, _ActionReplay, _checked_teams, _given_team

__all__ = ["SoccerEnv"]


class SoccerEnv(_Pickled, _EnvBase):
    """One match, one decision cycle per step. See the module's text."""

    metadata = {"render_modes": ["rgb_array"], "render_fps": 20}

    def __init__(self, team: int = 1, opponent: Any = SHIPPED, placement: Any = SHIPPED,
                 max_seconds: float = 60.0, reward_fn: Optional[Callable[..., float]] = None,
                 seed: Optional[int] = None, clock: str = "match", isolated: bool = False, budget_ms: int = 50,
                 hard_limit_ms: int = 1000, shaping: Optional[dict[str, float]] = None,
                 render_mode: Optional[str] = None, team_frame: bool = False,
                 record_dir: Optional[str] = None) -> None:
        self._made_with = dict(team=team, opponent=opponent, placement=placement,
                               max_seconds=max_seconds, reward_fn=reward_fn, seed=seed,
                               clock=clock, isolated=isolated, budget_ms=budget_ms,
                               hard_limit_ms=hard_limit_ms, shaping=shaping,
                               render_mode=render_mode, team_frame=team_frame,
                               record_dir=record_dir)
        opponent, placement = _checked_teams(team, opponent, placement, team_frame)
        self.team_frame = bool(team_frame)
        self.record_dir = None if record_dir is None else os.fspath(record_dir)
        if self.record_dir is not None:
            sided = isinstance(opponent, (str, bytes, os.PathLike)) and \
                os.fsdecode(opponent)[-2:] in (":1", ":2")
            if clock != "match" or team_frame or sided:
                raise ValueError("record_dir records episodes on the match clock, in the "
                                 "field's own frame, with modules on their own sides")
            os.makedirs(self.record_dir, exist_ok=True)
        self._teams = (opponent, placement, bool(isolated), int(budget_ms), int(hard_limit_ms))
        self._episode_actions: list[Any] = []
        self._scenario_used = False
        if render_mode not in (None, "rgb_array"):
            raise ValueError("render_mode must be None or \"rgb_array\"")
        self.render_mode = render_mode
        self.team = team
        self.clock = clock
        self.max_seconds = float(max_seconds)
        self.reward_fn = reward_fn
        self.shaping = _check_shaping(shaping)
        self.observation_space = observation_space()
        self.action_space = action_space()
        self._core = _core.EnvCore(1, team, _given_team(opponent), _given_team(placement),
                                   _limit_ticks(max_seconds), bool(isolated), int(budget_ms),
                                   int(hard_limit_ms), 1, self.team_frame)
        self._seed = seed
        self._clock_set = False
        self._needs_reset = True
        self._obs: Any = None

    @property
    def seed(self) -> Optional[int]:
        """The seed of the match clock: the one given (to the constructor or
        the last reset that gave one), or the one drawn at the first reset
        without one; None before that, and on the wall clock without one."""
        return self._seed

    def reset(self, *, seed: Optional[int] = None,
              options: Optional[dict[str, Any]] = None) -> tuple[npt.NDArray[np.int16], dict[str, Any]]:
        """A new episode (match N of seed S, see the module's text): the
        (7, 5) int16 observation and the info dict (score, ticks, scored,
        conceded, match)."""
        super().reset(seed=seed)
        if seed is not None:
            self.action_space.seed(seed)
        self._scenario_used = _start_match(self, seed, options) is not None
        self._episode_actions = []
        obs = self._core.reset1(0)
        self._needs_reset = False
        self._obs = obs
        return obs, self._info(0, 0)

    def step(self, action: npt.ArrayLike) -> tuple[npt.NDArray[np.int16], float, bool, bool, dict[str, Any]]:
        """One decision cycle (100 ticks) with a (3, 3) action (rows robots
        1..3: action, speed, turn): the (7, 5) int16 observation, the
        reward, terminated, truncated and the info dict."""
        if self._needs_reset:
            raise RuntimeError("call reset() first (the episode has ended or never started)")
        obs, scored, conceded, truncated, terminated = self._core.step1(action)
        if self.record_dir is not None:
            self._episode_actions.append(np.rint(np.asarray(action, dtype=np.float64))
                                         .astype(np.int64).reshape(3, 3))
        info = self._info(scored, conceded)
        if terminated:
            info["forfeit"] = self._core.forfeit(0)
        if (truncated or terminated) and self.record_dir is not None and not self._scenario_used:
            info["record"] = self._record_episode()
        if self.reward_fn is None:
            reward = self.reward(obs, scored, conceded, info)
            if self.shaping:
                reward += float(_shaped(self.shaping, 1 if self.team_frame else self.team,
                                        self._obs, obs, scored, conceded))
        else:
            reward = float(self.reward_fn(obs, scored, conceded, info))
        if truncated or terminated:
            self._needs_reset = True
        self._obs = obs
        return obs, reward, terminated, truncated, info

    def reward(self, obs: npt.NDArray[np.int16], scored: int, conceded: int, info: dict[str, Any]) -> float:
        """Goals scored minus goals conceded in the step; override to shape."""
        return float(scored - conceded)

    def _record_episode(self):
        """The episode just ended, played again by tarvo.Match with the
        agent's actions and written as RECORD_DIR/episode-S-N.tarvo (seed
        S, match N): a record tarvo-match --replay plays."""
        opponent, placement, isolated, budget_ms, hard_limit_ms = self._teams
        if isinstance(placement, (str, bytes, os.PathLike)):
            agent = tarvo.Placed(_ActionReplay(self._episode_actions), placement)
        else:
            agent = _ActionReplay(self._episode_actions, placement)
        number = self._core.match_number(0)
        teams = (agent, opponent) if self.team == 1 else (opponent, agent)
        m = tarvo.Match(teams[0], teams[1], seed=self._seed, match=number, isolated=isolated,
                        budget_ms=budget_ms, hard_limit_ms=hard_limit_ms)
        m.step(self._core.ticks(0))
        if m.hash() != self._core.hash(0):
            raise RuntimeError("the episode did not play again as it was played: not recorded "
                               "(does a team keep state of its own between matches?)")
        path = os.path.join(self.record_dir, "episode-%d-%d.tarvo" % (self._seed, number))
        return m.record(path)

    def _info(self, scored: int, conceded: int) -> dict[str, Any]:
        return {"score": self._core.score(0), "ticks": self._core.ticks(0),
                "scored": scored, "conceded": conceded, "match": self._core.match_number(0)}

    def render(self) -> Optional[npt.NDArray[np.uint8]]:
        """The field as an (H, W, 3) uint8 RGB image with
        render_mode="rgb_array", else None."""
        if self.render_mode != "rgb_array":
            return None
        from ..render import field_image
        return field_image(self._core.bodies(0))

    # What the core holds about the match under way.
    @property
    def bodies(self) -> npt.NDArray[Any]:
        """The seven bodies now, (7,) of ``tarvo.body_dtype`` (row i + 3 is
        body i; positions in field units, velocities in 1/2000 unit per
        tick, headings in degrees), a copy."""
        return self._core.bodies(0)

    @property
    def events(self) -> list[Any]:
        """The match's goals and fouls so far, as ``tarvo.Match.events``."""
        return self._core.events(0)

    def hash(self) -> int:
        """The match's 64-bit world hash as it stands."""
        return self._core.hash(0)

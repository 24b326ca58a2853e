"""One match, one decision cycle per step."""

import os

import numpy as np

import tarvo
from .. import _core
from .bases import _EnvBase, _limit_ticks, _Pickled
from .scenario import _start_match
from .shaping import _check_shaping, _shaped
from .spaces import action_space, observation_space
from .teams import SHIPPED, _ActionReplay, _checked_teams, _given_team


class SoccerEnv(_Pickled, _EnvBase):
    """One match, one decision cycle per step. See the module's text."""

    metadata = {"render_modes": ["rgb_array"], "render_fps": 20}

    def __init__(self, team=1, opponent=SHIPPED, placement=SHIPPED, max_seconds=60.0,
                 reward_fn=None, seed=None, clock="match", isolated=False, budget_ms=50,
                 hard_limit_ms=1000, shaping=None, render_mode=None, team_frame=False,
                 record_dir=None):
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
        self._episode_actions = []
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
        self._obs = None

    @property
    def seed(self):
        return self._seed

    def reset(self, *, seed=None, options=None):
        super().reset(seed=seed)
        if seed is not None:
            self.action_space.seed(seed)
        self._scenario_used = _start_match(self, seed, options) is not None
        self._episode_actions = []
        obs = self._core.reset1(0)
        self._needs_reset = False
        self._obs = obs
        return obs, self._info(0, 0)

    def step(self, action):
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

    def reward(self, obs, scored, conceded, info):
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

    def _info(self, scored, conceded):
        return {"score": self._core.score(0), "ticks": self._core.ticks(0),
                "scored": scored, "conceded": conceded, "match": self._core.match_number(0)}

    def render(self):
        if self.render_mode != "rgb_array":
            return None
        from ..render import field_image
        return field_image(self._core.bodies(0))

    # What the core holds about the match under way.
    @property
    def bodies(self):
        return self._core.bodies(0)

    @property
    def events(self):
        return self._core.events(0)

    def hash(self):
        return self._core.hash(0)

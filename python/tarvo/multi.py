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

An episode ends for every agent together (truncated at ``max_seconds``;
terminated when a placement module forfeits); after that ``agents`` is
empty until the next reset. Seeding as the single environment's.
"""

from typing import Any, Optional

import numpy as np
import numpy.typing as npt

import tarvo
from . import _core
from .env import SHIPPED, _limit_ticks, _given_team, action_space, observation_space, _start_match
from .spaces import box

__all__ = ["SoccerParallelEnv", "TEAMS", "ROBOTS"]

TEAMS = ("team_1", "team_2")
ROBOTS = tuple("team_%d_robot_%d" % (t, r) for t in (1, 2) for r in (1, 2, 3))


class SoccerParallelEnv:
    """Self-play: both teams are agents. See the module's text."""

    metadata = {"name": "tarvo_soccer_v0", "render_modes": ["rgb_array"], "is_parallelizable": True}

    def __init__(self, agents: str = "teams", placement: Any = SHIPPED, max_seconds: float = 60.0,
                 seed: Optional[int] = None, clock: str = "match", render_mode: Optional[str] = None) -> None:
        if agents not in ("teams", "robots"):
            raise ValueError('agents must be "teams" or "robots"')
        self._made_with = dict(agents=agents, placement=placement, max_seconds=max_seconds,
                               seed=seed, clock=clock, render_mode=render_mode)
        self.kind = agents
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
        if agents == "teams":
            self._obs_space = observation_space()
            self._act_space = action_space()
        else:
            self._obs_space = observation_space()
            single = action_space()
            self._act_space = box(single.low[0], single.high[0], (3,), np.int16)

    def __getstate__(self):
        return {"_made_with": self._made_with}

    def __setstate__(self, state):
        self.__init__(**state["_made_with"])

    def observation_space(self, agent: str) -> Any:
        """An agent's observation space: (7, 5) int16, its team's snapshot."""
        return self._obs_space

    def action_space(self, agent: str) -> Any:
        """An agent's action space: (3, 3) for a team, (3,) for a robot."""
        return self._act_space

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
        return {a: views[self._team_of(a) - 1].copy() for a in self.agents}

    def reset(self, seed: Optional[int] = None,
              options: Optional[dict[str, Any]] = None) -> tuple[dict[str, Any], dict[str, Any]]:
        """A new episode: each agent's observation and info."""
        _start_match(self, seed, options)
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
        truncated = bool(b["truncated"][0])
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

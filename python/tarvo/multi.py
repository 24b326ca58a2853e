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

import numpy as np

import tarvo
from . import _core
from .env import SHIPPED, _I16, _limit_ticks, _given_team, action_space, observation_space, _start_match
from .spaces import box

__all__ = ["SoccerParallelEnv", "TEAMS", "ROBOTS"]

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

    def __init__(self, agents="teams", placement=SHIPPED, max_seconds=60.0, seed=None,
                 clock="match", render_mode=None, max_cycles=None, observation="raw",
                 robot_index=False):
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
        self.agents = []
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

    def observation_space(self, agent):
        return self.observation_spaces[agent]

    def action_space(self, agent):
        return self.action_spaces[agent]

    def state(self):
        """The field as it is: the (7, 5) snapshot in the absolute frame."""
        return self._buf["obs"][0, 0].copy()

    @property
    def num_agents(self):
        return len(self.agents)

    @property
    def max_num_agents(self):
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

    def reset(self, seed=None, options=None):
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

    def step(self, actions):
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

    def render(self):
        if self.render_mode != "rgb_array":
            return None
        from .render import field_image
        return field_image(self._core.bodies(0))

    def hash(self):
        return self._core.hash(0)

    def close(self):
        pass

    @property
    def unwrapped(self):
        return self

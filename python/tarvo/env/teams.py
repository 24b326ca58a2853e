"""The teams an environment plays: the shipped default of a side, a policy
played as a team, an episode's actions answered again."""

import copy as _copy
from typing import Any, Callable, Optional

import numpy as np
import numpy.typing as npt

import tarvo
from .spaces import action_low_high

__all__ = ["SHIPPED", "PolicyTeam"]


class _Shipped:
    """The default team of a side: its shipped module."""

    def __repr__(self) -> str:
        return "SHIPPED"

    def __reduce__(self) -> str:
        return "SHIPPED"


SHIPPED = _Shipped()


def _given_team(team: Any) -> Any:
    return tarvo._given_team(team)


def _checked_teams(team: int, opponent: Any, placement: Any, team_frame: bool = False) -> tuple[Any, Any]:
    """The opponent and placement an environment plays for ``team``; SHIPPED
    stands for the shipped module of that side, None for nobody. In its own
    frame team 2's agent plays as a team written for team 1, so its
    placements are ZORVIK1's, played across the centre line."""
    if team not in (1, 2):
        raise ValueError("team must be 1 or 2")
    if opponent is SHIPPED:
        opponent = tarvo.ZORVIK2 if team == 1 else tarvo.ZORVIK1
    if placement is SHIPPED:
        placement = tarvo.ZORVIK1 if team == 1 or team_frame else tarvo.ZORVIK2
    return opponent, placement


class PolicyTeam(tarvo.Strategy):
    """A Python team that plays a policy: ``policy(obs) -> actions`` with obs
    the (7, 5) int16 observation and actions the (3, 3) action of the
    environment, for the team it plays (1 or 2), in that team's own frame
    (team_frame=False: the field as it is). frozen=True (the default)
    plays a deep copy taken now, so the learner may go on changing the
    original: the frozen-copy opponent of self-play. Placements come from
    ``placement`` (a Python team; by default each robot keeps its place)."""

    def __init__(self, policy: Callable[[npt.NDArray[np.int16]], npt.ArrayLike], team: int, frozen: bool = True,
                 placement: Any = None, team_frame: bool = True) -> None:
        if team not in (1, 2):
            raise ValueError("team must be 1 or 2")
        self.policy = _copy.deepcopy(policy) if frozen else policy
        self.team = team
        self.team_frame = bool(team_frame)  # read by the core: team 2 plays in its own frame
        self.placement = placement
        self._answers: Any = None

    def place(self, robot: int, kind: int, x: int, y: int, heading: int) -> Any:
        """The placement team's answer, or None (the robot keeps its place)."""
        if self.placement is None:
            return None
        return self.placement.place(robot, kind, x, y, heading)

    def decide(self, robot: int, view: Any) -> tuple[int, ...]:
        """Robot `robot`'s row (action, speed, turn) of the policy's (3, 3)
        action for this cycle's (7, 5) view."""
        if robot == 1:
            obs = np.array(view.tolist(), dtype=np.int16)
            a = np.asarray(self.policy(obs), dtype=np.float64).reshape(3, 3)
            low, high = action_low_high()
            if not np.all((a >= low) & (a <= high)):
                raise ValueError("the policy's action is outside the action space: %s" % a.tolist())
            self._answers = np.rint(a).astype(int)
        return tuple(int(v) for v in self._answers[robot - 1])


class _ActionReplay(tarvo.Strategy):
    """Answers an episode's actions again, cycle by cycle, placing through
    `placement` (a Python team) when given."""

    def __init__(self, actions: list[Any], placement: Any = None) -> None:
        self.actions = actions
        self.placement = placement
        self.cycle = -1

    def place(self, robot: int, kind: int, x: int, y: int, heading: int) -> Any:
        return None if self.placement is None else self.placement.place(robot, kind, x, y, heading)

    def decide(self, robot: int, view: Any) -> tuple[int, ...]:
        if robot == 1:
            self.cycle += 1
        return tuple(int(v) for v in self.actions[self.cycle][robot - 1])

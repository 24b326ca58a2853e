"""The observation and action spaces of the environments."""

from typing import Any

import numpy as np
import numpy.typing as npt

from .. import _core
from ..spaces import box

__all__ = ["observation_space", "action_low_high", "action_space"]

_I16 = np.iinfo(np.int16)


def observation_space() -> Any:
    """The observation space: (7, 5) int16, bodies -3..3 x (heading in
    degrees, x, y in field units, vx, vy in 1/2000 unit per tick)."""
    return box(_I16.min, _I16.max, (7, 5), np.int16)


def action_low_high() -> tuple[npt.NDArray[np.int16], npt.NDArray[np.int16]]:
    """The action bounds, each (3, 3) int16: robots 1..3 x (action 0 drive /
    1 turn, speed in 1/2000 unit per tick, turn in degrees)."""
    low = np.array([[0, -_core.MAX_AGENT_SPEED, -_core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    high = np.array([[1, _core.MAX_AGENT_SPEED, _core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    return low, high


def action_space() -> Any:
    """The action space: (3, 3) int16 between action_low_high()'s bounds."""
    low, high = action_low_high()
    return box(low, high, (3, 3), np.int16)

"""The observation and action spaces of the environments."""

import numpy as np

from .. import _core
from ..spaces import box

_I16 = np.iinfo(np.int16)


def observation_space():
    return box(_I16.min, _I16.max, (7, 5), np.int16)


def action_low_high():
    low = np.array([[0, -_core.MAX_AGENT_SPEED, -_core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    high = np.array([[1, _core.MAX_AGENT_SPEED, _core.MAX_AGENT_TURN]] * 3, dtype=np.int16)
    return low, high


def action_space():
    low, high = action_low_high()
    return box(low, high, (3, 3), np.int16)

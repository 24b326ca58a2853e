"""What every environment is made of: Gymnasium's base classes (or
stand-ins where Gymnasium is not installed), pickling by the arguments, the
match length."""

import numpy as np

import tarvo
from ..spaces import HAVE_GYMNASIUM


# The vector environment resets a match that ended in the same step, leaving
# its last observation and info under "final_obs" / "final_info".
if HAVE_GYMNASIUM:  # pragma: no cover
    try:
        from gymnasium.vector import AutoresetMode as _AutoresetMode
        AUTORESET_MODE = _AutoresetMode.SAME_STEP
    except ImportError:
        AUTORESET_MODE = "SameStep"
else:
    AUTORESET_MODE = "SameStep"


if HAVE_GYMNASIUM:  # pragma: no cover
    import gymnasium as _gym
    _EnvBase = _gym.Env
    try:
        from gymnasium.vector import VectorEnv as _VectorBase
    except ImportError:
        _VectorBase = object
else:
    class _EnvBase:
        """Stands in for gymnasium.Env where Gymnasium is not installed."""
        metadata = {"render_modes": []}
        render_mode = None
        spec = None
        _np_random = None

        @property
        def np_random(self):
            if self._np_random is None:
                self._np_random = np.random.default_rng()
            return self._np_random

        @np_random.setter
        def np_random(self, value):
            self._np_random = value

        def reset(self, *, seed=None, options=None):
            # As gymnasium.Env.reset: a seed makes a fresh generator from it.
            if seed is not None:
                self._np_random = np.random.default_rng(seed)

        def close(self):
            pass

        @property
        def unwrapped(self):
            return self

    class _VectorBase:
        """Stands in for gymnasium.vector.VectorEnv where Gymnasium is not installed."""
        metadata = {}
        render_mode = None
        spec = None
        closed = False

        def close(self):
            self.closed = True

        @property
        def unwrapped(self):
            return self


class _Pickled:
    """Environments pickle as the arguments they were made with (for
    process-based vector wrappers): the copy starts afresh and needs a reset."""

    def __getstate__(self):
        return {"_made_with": self._made_with}

    def __setstate__(self, state):
        self.__init__(**state["_made_with"])


def _limit_ticks(max_seconds):
    seconds = float(max_seconds)
    if not np.isfinite(seconds) or seconds <= 0:
        raise ValueError("max_seconds must be a positive number")
    return int(round(seconds * tarvo.TICKS_PER_SECOND))

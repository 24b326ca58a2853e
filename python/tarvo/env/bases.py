"""What every environment is made of: Gymnasium's base classes (or
stand-ins where Gymnasium is not installed), pickling by the arguments, the
match length."""

from typing import TYPE_CHECKING, Any, Optional

import numpy as np

import tarvo
from ..spaces import HAVE_GYMNASIUM

__all__ = ["AUTORESET_MODE"]


# The vector environment resets a match that ended in the same step, leaving
# its last observation and info under "final_obs" / "final_info".
AUTORESET_MODE: Any
if HAVE_GYMNASIUM:  # pragma: no cover
    try:
        from gymnasium.vector import AutoresetMode as _AutoresetMode
        AUTORESET_MODE = _AutoresetMode.SAME_STEP
    except ImportError:
        AUTORESET_MODE = "SameStep"
else:
    AUTORESET_MODE = "SameStep"


# The type checker sees the stand-ins (Gymnasium is not in Debian).
if not TYPE_CHECKING and HAVE_GYMNASIUM:  # pragma: no cover
    import gymnasium as _gym
    _EnvBase = _gym.Env
    try:
        from gymnasium.vector import VectorEnv as _VectorBase
    except ImportError:
        _VectorBase = object
else:
    class _EnvBase:
        """Stands in for gymnasium.Env where Gymnasium is not installed."""
        metadata: dict[str, Any] = {"render_modes": []}
        render_mode: Optional[str] = None
        spec: Any = None
        _np_random: Optional[np.random.Generator] = None

        @property
        def np_random(self) -> np.random.Generator:
            if self._np_random is None:
                self._np_random = np.random.default_rng()
            return self._np_random

        @np_random.setter
        def np_random(self, value: np.random.Generator) -> None:
            self._np_random = value

        def reset(self, *, seed: Optional[int] = None, options: Optional[dict[str, Any]] = None) -> Any:
            # As gymnasium.Env.reset: a seed makes a fresh generator from it.
            if seed is not None:
                self._np_random = np.random.default_rng(seed)

        def close(self) -> None:
            pass

        @property
        def unwrapped(self) -> Any:
            return self

    class _VectorBase:
        """Stands in for gymnasium.vector.VectorEnv where Gymnasium is not installed."""
        metadata: dict[str, Any] = {}
        render_mode: Optional[str] = None
        spec: Any = None
        closed = False

        def close(self) -> None:
            self.closed = True

        @property
        def unwrapped(self) -> Any:
            return self


class _Pickled:
    """Environments pickle as the arguments they were made with (for
    process-based vector wrappers): the copy starts afresh and needs a reset."""

    _made_with: dict[str, Any]

    def __getstate__(self) -> dict[str, Any]:
        return {"_made_with": self._made_with}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self.__init__(**state["_made_with"])  # type: ignore[misc]


def _limit_ticks(max_seconds: float) -> int:
    seconds = float(max_seconds)
    if not np.isfinite(seconds) or seconds <= 0:
        raise ValueError("max_seconds must be a positive number")
    return int(round(seconds * tarvo.TICKS_PER_SECOND))

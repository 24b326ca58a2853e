"""What every environment is made of: Gymnasium's base classes (or
stand-ins where Gymnasium is not installed), pickling by the arguments, the
match length."""

from typing import TYPE_CHECKING, Any, Optional

import numpy as np

import tarvo
from ..spaces import HAVE_GYMNASIUM

__all__ = ["AUTORESET_MODE"]


# The autoreset modes of Gymnasium's vector environments: what a step
# returns for a match that has just ended (see VectorSoccerEnv).
# The type checker sees the stand-in.
_gym_modes = None
if not TYPE_CHECKING and HAVE_GYMNASIUM:  # pragma: no cover
    try:
        from gymnasium.vector import AutoresetMode as _gym_modes
    except ImportError:  # a Gymnasium before the modes
        pass
if not TYPE_CHECKING and _gym_modes is not None:  # pragma: no cover
    AutoresetMode = _gym_modes
else:
    import enum as _enum

    class AutoresetMode(_enum.Enum):
        """Stands in for gymnasium.vector.AutoresetMode (the same values)."""
        NEXT_STEP = "NextStep"
        SAME_STEP = "SameStep"
        DISABLED = "Disabled"

AUTORESET_MODE = AutoresetMode.SAME_STEP  # the vector environment's default


def autoreset_mode(mode):
    """An AutoresetMode from one, its value ("NextStep") or its name
    ("next_step", any case)."""
    if isinstance(mode, AutoresetMode):
        return mode
    for m in AutoresetMode:
        if mode == m.value or str(mode).upper() == m.name:
            return m
    raise ValueError("autoreset_mode must be one of %s, got %r"
                     % (", ".join(m.value for m in AutoresetMode), mode))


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
        _np_random_seed: Optional[int] = None

        @property
        def np_random(self) -> np.random.Generator:
            if self._np_random is None:
                self._np_random, self._np_random_seed = _seeded(None)
            return self._np_random

        @np_random.setter
        def np_random(self, value):
            self._np_random, self._np_random_seed = value, -1

        @property
        def np_random_seed(self):
            """The seed np_random was made from (-1 when it was set from outside)."""
            if self._np_random is None:
                self._np_random, self._np_random_seed = _seeded(None)
            return self._np_random_seed

        def reset(self, *, seed: Optional[int] = None, options: Optional[dict[str, Any]] = None) -> Any:
            # As gymnasium.Env.reset: a seed makes a fresh generator from it.
            if seed is not None:
                self._np_random, self._np_random_seed = _seeded(seed)

        def render(self):
            return None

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
        _np_random: Optional[np.random.Generator] = None
        _np_random_seed: Optional[int] = None

        @property
        def np_random(self):
            if self._np_random is None:
                self._np_random, self._np_random_seed = _seeded(None)
            return self._np_random

        @np_random.setter
        def np_random(self, value):
            self._np_random, self._np_random_seed = value, -1

        @property
        def np_random_seed(self):
            if self._np_random is None:
                self._np_random, self._np_random_seed = _seeded(None)
            return self._np_random_seed

        def render(self):
            return None

        def close(self) -> None:
            self.closed = True

        @property
        def unwrapped(self) -> Any:
            return self


def _seeded(seed):
    """(generator, seed) as Gymnasium's seeding.np_random gives them: without
    a seed, one drawn from the operating system's entropy."""
    if seed is None:
        seed = int(np.random.SeedSequence().entropy) % (2 ** 63)
    if not isinstance(seed, (int, np.integer)) or seed < 0:
        raise ValueError("a seed must be a non-negative integer, got %r" % (seed,))
    return np.random.Generator(np.random.PCG64(np.random.SeedSequence(int(seed)))), int(seed)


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

"""Spaces of the training environment.

When Gymnasium is installed its own ``gymnasium.spaces.Box`` is used.
Debian does not package Gymnasium, so without it this module's ``Box``
stands in: the same constructor (low, high, shape, dtype), attributes
(``low``, ``high``, ``shape``, ``dtype``) and methods (``sample()``,
``contains(x)``, ``seed(seed)``) for the uses the environment documents.
"""

from typing import Any, Optional

import numpy as np
import numpy.typing as npt

__all__ = ["Box", "box", "HAVE_GYMNASIUM"]

_gymnasium: Any = None
_GymBox: Any = None
try:  # pragma: no cover - depends on what is installed
    import gymnasium as _gymnasium  # type: ignore[no-redef]
    from gymnasium.spaces import Box as _GymBox  # type: ignore[no-redef]
except ImportError:  # Debian: no Gymnasium
    pass

HAVE_GYMNASIUM = _gymnasium is not None


class Box:
    """A box of integers or reals: every element between low and high."""

    def __init__(self, low: npt.ArrayLike, high: npt.ArrayLike, shape: Optional[tuple[int, ...]] = None,
                 dtype: npt.DTypeLike = np.float32, seed: Optional[int] = None) -> None:
        self.dtype = np.dtype(dtype)
        if shape is None:
            shape = np.shape(low)
        self.shape = tuple(shape)
        self.low = np.broadcast_to(np.asarray(low, dtype=self.dtype), self.shape).copy()
        self.high = np.broadcast_to(np.asarray(high, dtype=self.dtype), self.shape).copy()
        self.np_random = np.random.default_rng(seed)

    def seed(self, seed: Optional[int] = None) -> list[Optional[int]]:
        """Seeds sample()'s generator."""
        self.np_random = np.random.default_rng(seed)
        return [seed]

    def sample(self) -> npt.NDArray[Any]:
        """A random element, of the box's shape and dtype."""
        if np.issubdtype(self.dtype, np.integer):
            return self.np_random.integers(self.low, self.high, endpoint=True,
                                           dtype=np.int64).astype(self.dtype)
        return self.np_random.uniform(self.low, self.high).astype(self.dtype)

    def contains(self, x: Any) -> bool:
        """Whether x has the box's shape (and an integer dtype for an integer
        box) and every element lies between low and high."""
        x = np.asarray(x)
        if x.shape != self.shape:
            return False
        if np.issubdtype(self.dtype, np.integer) and not np.issubdtype(x.dtype, np.integer):
            return False
        return bool(np.all(x >= self.low) and np.all(x <= self.high))

    def __contains__(self, x: Any) -> bool:
        return self.contains(x)

    def __repr__(self) -> str:
        return "Box(%s, %s, %s, %s)" % (self.low.min(), self.high.max(), self.shape, self.dtype)


def box(low: npt.ArrayLike, high: npt.ArrayLike, shape: tuple[int, ...], dtype: npt.DTypeLike) -> Any:
    """A Box of Gymnasium's when it is installed, else this module's."""
    if _GymBox is not None:  # pragma: no cover
        return _GymBox(low=low, high=high, shape=shape, dtype=dtype)
    return Box(low, high, shape, dtype)


try:  # pragma: no cover - depends on what is installed
    from gymnasium.spaces import MultiDiscrete as _GymMultiDiscrete
except ImportError:
    _GymMultiDiscrete = None


class MultiDiscrete:
    """Integers 0 <= x[i] < nvec[i], any shape of nvec (stands in for
    gymnasium.spaces.MultiDiscrete: nvec, shape, dtype, sample, contains, seed)."""

    def __init__(self, nvec, dtype=np.int64, seed=None):
        self.nvec = np.asarray(nvec, dtype=np.int64)
        if (self.nvec < 1).any():
            raise ValueError("every count of a MultiDiscrete must be 1 or more")
        self.shape = self.nvec.shape
        self.dtype = np.dtype(dtype)
        self.np_random = np.random.default_rng(seed)

    def seed(self, seed=None):
        self.np_random = np.random.default_rng(seed)
        return [seed]

    def sample(self):
        return self.np_random.integers(0, self.nvec, dtype=np.int64).astype(self.dtype)

    def contains(self, x):
        x = np.asarray(x)
        if x.shape != self.shape or not np.issubdtype(x.dtype, np.integer):
            return False
        return bool(np.all(x >= 0) and np.all(x < self.nvec))

    def __contains__(self, x):
        return self.contains(x)

    def __repr__(self):
        return "MultiDiscrete(%s)" % self.nvec.tolist()


def multi_discrete(nvec):
    """A MultiDiscrete of Gymnasium's when it is installed, else this module's."""
    if _GymMultiDiscrete is not None:  # pragma: no cover
        return _GymMultiDiscrete(np.asarray(nvec, dtype=np.int64))
    return MultiDiscrete(nvec)

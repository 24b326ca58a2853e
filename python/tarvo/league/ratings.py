"""Ratings: a Bradley-Terry fit to every pair score, with intervals that
follow how much the pair scores really vary.

A pair's score (0, 1/4, 1/2, 3/4 or 1 for the first module) varies far less
than one coin flip would: most pairs of two modules end alike. The fit's
information matrix alone assumes a coin flip a pair and gives intervals too
wide; the robust (sandwich) covariance H^-1 J H^-1 takes the spread the
pairs actually show (J, the sum of each pair's squared residual), so an
interval narrows as pairs agree and widens as they scatter.

Ratings are relative: their mean over the modules rated is 0, so adding a
module moves everybody's number. One virtual drawn pair between every two
modules that met (PRIOR_DRAWN_PAIRS) keeps an unbeaten module finite and
pulls every rating towards 0; `prior_pull` says by how much.
"""

import math
from typing import TYPE_CHECKING, Any, Iterable, Optional, Sequence

from .common import PRIOR_DRAWN_PAIRS, Z95

if TYPE_CHECKING:
    import numpy.typing as npt

__all__ = ["ELO", "Fit", "fit", "BARE_PRIOR", "OPEN", "Ratings", "fit_ratings"]

ELO = 400 / math.log(10)  # Elo per unit of natural log strength


class Fit:
    """A fitted league: ids in fit order, ratings (Elo, mean 0), their
    covariance (Elo^2, robust or binomial), and the pairs each rests on.

    ids: the n module ids rated; elo: (n,) float64 ratings in that order;
    cov: (n, n) float64 covariance; pairs: {id: pairs played}."""

    def __init__(self, ids: list[int], elo: "npt.NDArray[Any]", cov: "npt.NDArray[Any]",
                 pairs: dict[int, int]) -> None:
        self.ids = ids
        self.elo = elo
        self.cov = cov
        self.pairs = pairs

    def half_width(self, a: int) -> float:
        """The half width of module a's 95 % interval, in Elo."""
        k = self.ids.index(a)
        return Z95 * math.sqrt(max(float(self.cov[k, k]), 0.0))

    def difference(self, a: int, b: int) -> tuple[float, float, float]:
        """(Elo of a minus Elo of b, half width of its 95 % interval, the
        chance that a is the stronger of the two, as the normal
        approximation of the fit gives it)."""
        i, j = self.ids.index(a), self.ids.index(b)
        diff = float(self.elo[i] - self.elo[j])
        var = max(float(self.cov[i, i] + self.cov[j, j] - 2 * self.cov[i, j]), 0.0)
        se = math.sqrt(var)
        if se == 0:
            better = 1.0 if diff > 0 else 0.0 if diff < 0 else 0.5
        else:
            better = 0.5 * math.erfc(-diff / se / math.sqrt(2))
        return diff, Z95 * se, better


def _connected(met: Any) -> bool:
    """Whether every module is linked to every other by pairings played."""
    seen, todo = {0}, [0]
    while todo:
        i = todo.pop()
        for j in range(len(met)):
            if met[i, j] and j not in seen:
                seen.add(j)
                todo.append(j)
    return len(seen) == len(met)


def _newton(np: Any, games: Any, total: Any, tolerance: float, steps: int = 100) -> Any:
    """The same maximum of the likelihood as the MM iteration, by Newton's
    method on the log-strengths centred on their mean (a few steps instead
    of thousands), for modules all linked by their pairings (otherwise the
    groups' levels are the MM iteration's own); None when it does not
    settle, for the MM iteration."""
    n = len(total)
    theta = np.zeros(n)
    for _ in range(steps):
        p = np.exp(theta)
        q = p[:, None] / (p[:, None] + p[None, :])
        grad = total - (games * q).sum(axis=1)
        w = games * q * (1 - q)
        info = np.diag(w.sum(axis=1)) - w
        step = np.linalg.pinv(info) @ grad
        step -= step.mean()
        # A step never larger than a factor of e^2 in a strength, so that a
        # far start cannot overshoot into overflow.
        largest = np.max(np.abs(step))
        if largest > 2:
            step *= 2 / largest
        theta = theta + step
        if not np.all(np.isfinite(theta)):
            return None
        if largest < tolerance:
            p = np.exp(theta)
            return p / np.exp(np.log(p).mean())
    return None


def fit(ids: Iterable[int], pair_scores: Sequence[tuple[int, int, float]], variance: str = "robust",
        prior: float = PRIOR_DRAWN_PAIRS, iterations: int = 10000, tolerance: float = 1e-10) -> Optional[Fit]:
    """The Bradley-Terry fit of pair scores (a, b, score of A 0..1) for the
    modules of ids that played; None when fewer than two did.

    variance="robust" (the sandwich) or "binomial" (the information matrix
    of one coin flip a pair, as earlier leagues gave it). The robust meat
    also counts each virtual pair as a coin flip's worth of spread, so that
    pairs with no spread at all (a module against its twin) still give an
    interval that means something, one that narrows as the pairs grow."""
    import numpy as np
    played = sorted({i for a, b, _ in pair_scores for i in (a, b)} & set(ids))
    if len(played) < 2:
        return None
    index = {m: k for k, m in enumerate(played)}
    n = len(played)
    a_idx: Any
    b_idx: Any
    score: Any
    a_idx, b_idx, score = [], [], []
    for a, b, s in pair_scores:
        if a in index and b in index:
            a_idx.append(index[a])
            b_idx.append(index[b])
            score.append(float(s))
    a_idx, b_idx, score = np.array(a_idx), np.array(b_idx), np.array(score)
    wins = np.zeros((n, n))   # wins[i, j]: pair points of i against j
    games = np.zeros((n, n))
    np.add.at(wins, (a_idx, b_idx), score)
    np.add.at(wins, (b_idx, a_idx), 1 - score)
    np.add.at(games, (a_idx, b_idx), 1)
    np.add.at(games, (b_idx, a_idx), 1)
    met = games > 0
    wins += met * prior / 2
    games += met * prior
    total = wins.sum(axis=1)
    p = _newton(np, games, total, tolerance) if _connected(met) else None
    if p is None:
        # Hunter's MM iteration: p_i <- W_i / sum_j n_ij / (p_i + p_j).
        # Sure to converge, but linearly: thousands of steps where one
        # module loses nearly everything.
        p = np.ones(n)
        for _ in range(iterations):
            denom = (games / (p[:, None] + p[None, :])).sum(axis=1)
            new = total / denom
            new /= np.exp(np.log(new).mean())
            if np.max(np.abs(np.log(new) - np.log(p))) < tolerance:
                p = new
                break
            p = new
    theta = np.log(p)
    q = p[:, None] / (p[:, None] + p[None, :])
    w = games * q * (1 - q)
    info = np.diag(w.sum(axis=1)) - w
    bread = np.linalg.pinv(info)   # of the strengths centred on their mean
    if variance == "binomial":
        cov = bread
    elif variance == "robust":
        # Each pair's residual, on the difference of its two strengths.
        resid = score - q[a_idx, b_idx]
        meat = np.zeros((n, n))
        r2 = resid * resid
        np.add.at(meat, (a_idx, a_idx), r2)
        np.add.at(meat, (b_idx, b_idx), r2)
        np.add.at(meat, (a_idx, b_idx), -r2)
        np.add.at(meat, (b_idx, a_idx), -r2)
        # The virtual pairs: a coin flip's spread, shared out over the
        # pairing's pairs, so that it keeps an interval of pairs without
        # spread from nothing without widening the others.
        v = met * prior * q * (1 - q) / np.maximum(games, 1)
        meat += np.diag(v.sum(axis=1)) - v
        # Residuals about fitted values run smaller than the spread about
        # the true ones by the parameters fitted: n / (n - (modules - 1)).
        pairs = len(score)
        if pairs > n - 1:
            meat *= pairs / (pairs - (n - 1))
        cov = bread @ meat @ bread
    else:
        raise ValueError("variance is \"robust\" or \"binomial\"")
    elo = (theta - theta.mean()) * ELO
    counts = {m: int(games[k].sum() - met[k].sum() * prior) for m, k in index.items()}
    return Fit(played, elo, cov * ELO * ELO, counts)


# The league's ratings and intervals also allow for the prior's pull: an
# interval reaches from the fit with the virtual pairs to the fit with only a
# trace of them (BARE_PRIOR), each with its own robust half width, so it
# covers the rating whether or not the prior is right about it. Where the
# fit without the prior has no finite value (a module that won, or lost,
# everything), the trace's rating still runs off as the trace shrinks: a
# hundredth of it moves the rating more than OPEN Elo, and that side of the
# interval is open.
BARE_PRIOR = PRIOR_DRAWN_PAIRS / 100
OPEN = 50.0


class Ratings:
    """The league's ratings: each module's Elo (the fit with the virtual
    pairs), its 95 % interval and the prior's pull, and the difference of
    any two with its interval and the chance that the first is stronger."""

    def __init__(self, ids: Sequence[int], pair_scores: Sequence[tuple[int, int, float]]) -> None:
        # The fits, None where fewer than two modules played (rated() says).
        self.given: Any = fit(ids, pair_scores)
        self.bare: Any = None
        self.trace: Any = None
        if self.given is not None:
            self.bare = fit(ids, pair_scores, prior=BARE_PRIOR)
            self.trace = fit(ids, pair_scores, prior=BARE_PRIOR / 100)

    def rated(self, m: int) -> bool:
        """Whether module m has a rating (it played)."""
        return self.given is not None and m in self.given.ids

    @staticmethod
    def _span(g: float, hg: float, b: float, hb: float,
              runs: float) -> tuple[Optional[float], Optional[float]]:
        """The interval from both fits; runs: how far the bare value moves
        as the trace shrinks (the sign says to which side it runs off)."""
        low: Optional[float]
        high: Optional[float]
        low, high = min(g - hg, b - hb), max(g + hg, b + hb)
        if runs > OPEN:
            high = None
        if runs < -OPEN:
            low = None
        return low, high

    def _elo(self, f: Fit, m: int) -> float:
        return float(f.elo[f.ids.index(m)])

    def of(self, m: int) -> Optional[dict[str, Any]]:
        """{elo, low, high, interval, prior_pull} of module m (low or high
        None where that side is open; prior_pull None where there is no
        rating without the prior), or None for a module not rated."""
        if not self.rated(m):
            return None
        g, b = self._elo(self.given, m), self._elo(self.bare, m)
        runs = self._elo(self.trace, m) - b
        low, high = self._span(g, self.given.half_width(m), b, self.bare.half_width(m), runs)
        return {"elo": g, "low": low, "high": high, "interval": self.given.half_width(m),
                "prior_pull": None if abs(runs) > OPEN else g - b}

    def difference(self, a: int, b: int) -> Optional[dict[str, Any]]:
        """{difference, low, high, better} of a against b: Elo of a minus
        Elo of b, its 95 % interval, and the chance that a is the stronger
        (from the fit with only a trace of the prior, which does not pull
        the two together)."""
        if not (self.rated(a) and self.rated(b)):
            return None
        g, hg, _ = self.given.difference(a, b)
        d, hd, better = self.bare.difference(a, b)
        runs = self.trace.difference(a, b)[0] - d
        low, high = self._span(g, hg, d, hd, runs)
        return {"difference": g, "low": low, "high": high, "better": better}


def fit_ratings(ids: Sequence[int], pair_scores: Sequence[tuple[int, int, float]], iterations: int = 10000,
                tolerance: float = 1e-10,
                variance: str = "robust") -> dict[int, tuple[Optional[float], Optional[float]]]:
    """Bradley-Terry strengths from pair scores (a, b, score of A 0..1), as
    Elo (400 log10 of the strength ratio), mean 0, each with the half width
    of its 95 % interval from the fit alone (robust by default; see fit;
    Ratings also allows for the prior's pull). Returns {id: (elo,
    half_width)}; a module with no result gets (None, None)."""
    f = fit(ids, pair_scores, variance=variance, iterations=iterations, tolerance=tolerance)
    out: dict[int, tuple[Optional[float], Optional[float]]] = {i: (None, None) for i in ids}
    if f is not None:
        for k, m in enumerate(f.ids):
            out[m] = (float(f.elo[k]), f.half_width(m))
    return out

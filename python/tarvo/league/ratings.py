"""Ratings: a Bradley-Terry fit to every pair score."""

import math

from .common import PRIOR_DRAWN_PAIRS, Z95


def fit_ratings(ids, pair_scores, iterations=10000, tolerance=1e-10):
    """Bradley-Terry strengths from pair scores (a, b, score of A 0..1), as
    Elo (400 log10 of the strength ratio), mean 0, each with the half width
    of its 95 % interval from the fit's information matrix. Returns
    {id: (elo, half_width)}; a module with no result gets (None, None)."""
    import numpy as np
    played = sorted({i for a, b, _ in pair_scores for i in (a, b)} & set(ids))
    if len(played) < 2:
        return {i: (None, None) for i in ids}
    index = {m: k for k, m in enumerate(played)}
    n = len(played)
    wins = np.zeros((n, n))   # wins[i, j]: pair points of i against j
    games = np.zeros((n, n))
    for a, b, s in pair_scores:
        if a in index and b in index:
            i, j = index[a], index[b]
            wins[i, j] += s
            wins[j, i] += 1 - s
            games[i, j] += 1
            games[j, i] += 1
    met = games > 0
    wins += met * PRIOR_DRAWN_PAIRS / 2
    games += met * PRIOR_DRAWN_PAIRS
    # Hunter's MM iteration: p_i <- W_i / sum_j n_ij / (p_i + p_j).
    p = np.ones(n)
    total = wins.sum(axis=1)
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
    cov = np.linalg.pinv(info)   # of the strengths centred on their mean
    scale = 400 / math.log(10)
    out = {i: (None, None) for i in ids}
    for m, k in index.items():
        out[m] = (float((theta[k] - theta.mean()) * scale),
                  float(Z95 * math.sqrt(max(cov[k, k], 0.0)) * scale))
    return out

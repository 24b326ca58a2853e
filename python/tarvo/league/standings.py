"""The standings as plain data, from the database."""

import os

from .ratings import fit_ratings


def standings(league, ids=None):
    """The standings as plain data: entries with ratings, head-to-head,
    forfeits and the modules that cannot play."""
    entries = [e for e in league.entries() if ids is None or e["id"] in ids]
    playing = [e["id"] for e in entries if not e["load_error"]]
    scores = league.pair_scores(set(playing))
    ratings = fit_ratings(playing, scores)
    h2h = {}
    for a, b, s in scores:
        for x, y, v in ((a, b, s), (b, a, 1 - s)):
            d = h2h.setdefault((x, y), {"pairs": 0, "points": 0.0})
            d["pairs"] += 1
            d["points"] += 2 * v
    games = {}
    forfeits = []
    records = {}
    for row in league.match_rows():
        a, b, pair, leg, seed, t1, t2, sl, sr, ft, reason, failure, hp, line, record = row
        if record:
            records.setdefault((a, b), os.path.dirname(record))
        if failure is None:
            for m, pts in ((a, hp), (b, 2 - hp)):
                g = games.setdefault(m, [0, 0, 0])
                g[0 if pts == 2 else 1 if pts == 1 else 2] += 1
        if ft:
            forfeits.append({"module": t1 if ft == 1 else t2, "pair": pair, "leg": leg, "reason": reason,
                             "record": record})
    table = []
    for e in entries:
        elo, half = ratings.get(e["id"], (None, None))
        w, d, l = games.get(e["id"], [0, 0, 0])
        table.append(dict(e, elo=elo, interval=half, wins=w, draws=d, losses=l))
    table.sort(key=lambda r: (r["elo"] is None, -(r["elo"] or 0)))
    return {"table": table, "head_to_head": h2h, "forfeits": forfeits, "records": records}

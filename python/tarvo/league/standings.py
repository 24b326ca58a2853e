"""The standings as plain data, from the database."""

import os
from typing import TYPE_CHECKING, Any, Collection, Optional

from .ratings import Ratings

if TYPE_CHECKING:
    from .store import League

__all__ = ["SIDE_WARNING_MATCHES", "standings", "side_warnings"]

# A module whose results hang on the slot it plays in, not on its opponent:
# it lost every match it played on one side and won every one on the other,
# in at least this many matches a side. Most often its own side is given
# wrong (PATH for a module written for team 2, which is PATH:2).
SIDE_WARNING_MATCHES = 3


def standings(league: "League", ids: Optional[Collection[int]] = None) -> dict[str, Any]:
    """The standings as plain data: entries with ratings (Elo relative to
    the league's mean, its 95 % interval as low .. high, None where open,
    the prior's pull), head-to-head points and rating differences, forfeits,
    the modules that cannot play, and warnings."""
    entries = [e for e in league.entries() if ids is None or e["id"] in ids]
    playing = [e["id"] for e in entries if not e["load_error"]]
    scores = league.pair_scores(set(playing))
    ratings = Ratings(playing, scores)
    h2h: dict[tuple[int, int], Any] = {}
    for a, b, s in scores:
        for x, y, v in ((a, b, s), (b, a, 1 - s)):
            d = h2h.setdefault((x, y), {"pairs": 0, "points": 0.0})
            d["pairs"] += 1
            d["points"] += 2 * v
    games: dict[int, list[int]] = {}
    by_slot: dict[tuple[int, int], list[int]] = {}  # (module, slot 1 or 2) -> [won, drawn, lost]
    forfeits = []
    records: dict[Any, Any] = {}
    recorded = []
    for row in league.match_rows():
        a, b, pair, leg, seed, t1, t2, sl, sr, ft, reason, failure, hp, line, record = row
        if record:
            records.setdefault((a, b), os.path.dirname(record))
            recorded.append({"a": a, "b": b, "pair": pair, "leg": leg, "team1": t1, "team2": t2,
                             "score_left": sl, "score_right": sr, "forfeit_team": ft, "record": record})
        if failure is None:
            for m, pts in ((a, hp), (b, 2 - hp)):
                outcome = 0 if pts == 2 else 1 if pts == 1 else 2
                games.setdefault(m, [0, 0, 0])[outcome] += 1
                slot = 1 if (m == a) == (leg == 1) else 2
                by_slot.setdefault((m, slot), [0, 0, 0])[outcome] += 1
        if ft:
            forfeits.append({"module": t1 if ft == 1 else t2, "pair": pair, "leg": leg, "reason": reason,
                             "record": record})
    table = []
    for e in entries:
        r = ratings.of(e["id"]) or {"elo": None, "low": None, "high": None, "interval": None,
                                     "prior_pull": None}
        w, d, l = games.get(e["id"], [0, 0, 0])
        table.append(dict(e, **r, wins=w, draws=d, losses=l))
    table.sort(key=lambda r: (r["elo"] is None, -(r["elo"] or 0)))
    differences = {}
    for a in playing:
        for b in playing:
            if a != b and ratings.rated(a) and ratings.rated(b):
                differences[(a, b)] = ratings.difference(a, b)
    return {"table": table, "head_to_head": h2h, "differences": differences, "forfeits": forfeits,
            "records": records, "recorded": recorded, "settings": league.info(),
            "warnings": side_warnings(entries, by_slot)}


def side_warnings(entries: list[dict[str, Any]], by_slot: dict[tuple[int, int], list[int]]) -> list[str]:
    """Warnings for modules that lost every match on one side and won every
    one on the other. by_slot: (module id, slot 1 or 2) -> [won, drawn,
    lost] matches."""
    out = []
    for e in entries:
        one, two = by_slot.get((e["id"], 1), [0, 0, 0]), by_slot.get((e["id"], 2), [0, 0, 0])
        for lost, won, lost_slot, won_slot in ((one, two, 1, 2), (two, one, 2, 1)):
            if (sum(lost) >= SIDE_WARNING_MATCHES and sum(won) >= SIDE_WARNING_MATCHES
                    and lost[2] == sum(lost) and won[0] == sum(won)):
                out.append("%s lost every match it played as team %d (%d) and won every one as team %d (%d): "
                           "its results follow the side, not the opponent; is its own side right? (PATH for "
                           "a module written for team 1, PATH:2 for team 2)" % (
                               e["name"], lost_slot, sum(lost), won_slot, sum(won)))
    return out

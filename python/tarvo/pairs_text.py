"""The closing words of a sequential test or a paired run, as the Python
front end (python3 -m tarvo.league --sprt) writes them: one line of text,
or JSON in which infinities are the strings "inf" and "-inf" (JSON has no
infinities) and a figure that is not there is null."""

import math
from typing import Any, Optional

__all__ = ["elo_text", "json_safe", "sprt_line"]


def elo_text(v: Optional[float]) -> str:
    """A signed Elo figure: "+12.3", "-4.0", "+inf", "-inf", "-" for none."""
    if v is None:
        return "-"
    if math.isinf(v):
        return "+inf" if v > 0 else "-inf"
    return "%+.1f" % v


def json_safe(value: Any) -> Any:
    """value with every infinite float replaced by "inf" or "-inf" and NaN
    by None, through dicts, lists and tuples."""
    if isinstance(value, float):
        if math.isinf(value):
            return "inf" if value > 0 else "-inf"
        return None if math.isnan(value) else value
    if isinstance(value, dict):
        return {k: json_safe(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(v) for v in value]
    return value


def sprt_line(r: dict[str, Any]) -> str:
    """One line of a sequential test's result (tarvo.league.sprt's dict)."""
    e = r["elo"]
    elo = "-" if e["elo"] is None else "%s (95 %%: %s .. %s), %s" % (
        elo_text(e["elo"]), elo_text(e["low"]), elo_text(e["high"]),
        "allowing for the stop" if e.get("method") == "stopped test" else "fixed-sample")
    return "pairs %d, pentanomial %s, LLR %.3f (%.3f, %.3f): %s; Elo %s" % (
        r["pairs"], " ".join(map(str, r["pentanomial"])), r["llr"], r["lower"], r["upper"],
        {"H1": "H1 accepted", "H0": "H0 accepted"}.get(r["verdict"], r["verdict"]), elo)

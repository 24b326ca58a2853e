"""The standings as text for the terminal: names and reasons come from
module files, modules and shared databases, so they are printed escaped."""

from typing import Any, Optional

from .common import terminal_text

__all__ = ["interval_text", "standings_text"]


def _elo(v: Optional[float], open_side: str) -> str:
    return open_side if v is None else "%+.0f" % v


def interval_text(low: Optional[float], high: Optional[float]) -> str:
    """A 95 % interval as text, an open side as -inf or +inf."""
    return "%s .. %s" % (_elo(low, "-inf"), _elo(high, "+inf"))


def standings_text(data: dict[str, Any]) -> str:
    """The standings (as standings() gives them) as a table for the
    terminal: rank, module, Elo, its 95 % interval, the prior's pull, won,
    drawn, lost; then the modules that cannot play, forfeits and warnings,
    every name and reason escaped."""
    lines = ["%-3s %-28s %7s %17s %6s %5s %5s %5s" % ("#", "module", "Elo", "95 % interval", "prior", "won",
                                                      "drawn", "lost")]
    k = 0
    pulls = []
    for r in data["table"]:
        if r["load_error"]:
            continue
        k += 1
        if r["elo"] is None:
            elo = iv = pull = "-"
        else:
            elo = "%+.0f" % r["elo"]
            iv = interval_text(r["low"], r["high"])
            pull = "open" if r["prior_pull"] is None else "%+.0f" % r["prior_pull"]
            pulls.append(r["prior_pull"])
        lines.append("%-3d %-28s %7s %17s %6s %5d %5d %5d" % (k, terminal_text(r["name"]), elo, iv, pull,
                                                              r["wins"], r["draws"], r["losses"]))
    if pulls:
        lines.append("Elo relative to the league's mean (0); prior: how far one virtual drawn pair a pairing "
                     "pulls the rating in (open: no finite rating without it).")
    names = {r["id"]: r["name"] for r in data["table"]}
    for r in data["table"]:
        if r["load_error"]:
            lines.append("cannot play: %s: %s" % (terminal_text(r["name"]), terminal_text(r["load_error"])))
    for f in data["forfeits"]:
        lines.append("forfeit: %s, pair %d leg %d: %s" % (terminal_text(names.get(f["module"], "?")), f["pair"],
                                                        f["leg"], terminal_text(f["reason"])))
    for w in data.get("warnings", []):
        lines.append("warning: %s" % terminal_text(w))
    return "\n".join(lines) + "\n"

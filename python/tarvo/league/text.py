"""The standings as text for the terminal: names and reasons come from
module files, modules and shared databases, so they are printed escaped."""

from .common import terminal_text


def standings_text(data):
    lines = ["%-3s %-28s %7s %17s %5s %5s %5s" % ("#", "module", "Elo", "95 % interval", "won", "drawn", "lost")]
    k = 0
    for r in data["table"]:
        if r["load_error"]:
            continue
        k += 1
        if r["elo"] is None:
            elo = iv = "-"
        else:
            elo = "%+.0f" % r["elo"]
            iv = "%+.0f .. %+.0f" % (r["elo"] - r["interval"], r["elo"] + r["interval"])
        lines.append("%-3d %-28s %7s %17s %5d %5d %5d" % (k, terminal_text(r["name"]), elo, iv, r["wins"], r["draws"],
                                                          r["losses"]))
    names = {r["id"]: r["name"] for r in data["table"]}
    for r in data["table"]:
        if r["load_error"]:
            lines.append("cannot play: %s: %s" % (terminal_text(r["name"]), terminal_text(r["load_error"])))
    for f in data["forfeits"]:
        lines.append("forfeit: %s, pair %d leg %d: %s" % (terminal_text(names.get(f["module"], "?")), f["pair"],
                                                        f["leg"], terminal_text(f["reason"])))
    return "\n".join(lines) + "\n"

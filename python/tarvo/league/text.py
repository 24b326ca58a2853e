"""The standings as text for the terminal."""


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
        lines.append("%-3d %-28s %7s %17s %5d %5d %5d" % (k, r["name"], elo, iv, r["wins"], r["draws"],
                                                          r["losses"]))
    for r in data["table"]:
        if r["load_error"]:
            lines.append("cannot play: %s: %s" % (r["name"], r["load_error"]))
    for f in data["forfeits"]:
        lines.append("forfeit: pair %d leg %d: %s" % (f["pair"], f["leg"], f["reason"]))
    return "\n".join(lines) + "\n"

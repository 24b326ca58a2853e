"""The standings as one self-contained HTML page."""

import datetime
import html
import os
import urllib.parse
from typing import Any, Optional

from .text import interval_text

__all__ = ["DEFAULT_VIEWER", "viewer_link", "settings_rows", "standings_json", "standings_html"]

# Where ./tarvo.sh web serves the browser viewer (with --records FOLDER, the
# league's records under records/).
DEFAULT_VIEWER = "http://127.0.0.1:8765/"


def viewer_link(viewer: str, record: str) -> str:
    """The viewer's address that opens a kept record: its path under the
    records folder (a pairing's folder, then the file)."""
    rel = "records/%s/%s" % (os.path.basename(os.path.dirname(record)), os.path.basename(record))
    return "%s?replay=%s" % (viewer, urllib.parse.quote(rel, safe="/"))


def settings_rows(settings: Optional[dict[str, Any]], pairs: Optional[int] = None) -> list[tuple[str, str]]:
    """The league's settings as (caption, value) rows."""
    from .common import TICKS_PER_SECOND
    s = settings or {}
    made = s.get("created")
    rows = [("seed", "%s" % s.get("seed", "?")),
            ("match length", "%g s (%s ticks)" % (s["ticks"] / TICKS_PER_SECOND, s["ticks"]) if "ticks" in s else "?"),
            ("kick-off", "yes" if s.get("kickoff", True) else "no"),
            ("clock", "%s" % s.get("clock", "?"))]
    if pairs is not None:
        rows.append(("pairs a pairing and round (this run)", "%d" % pairs))
    rows += [("pairs played", "%d (%d matches)" % (s.get("pairs_played", 0), s.get("matches_played", 0))),
             ("made", datetime.datetime.fromtimestamp(made, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
              if isinstance(made, (int, float)) else "unknown (made before versions were kept)"),
             ("TARVO version", "%s" % s.get("tarvo_version", "unknown"))]
    return rows


def standings_json(data: dict[str, Any], pairs: Optional[int] = None) -> dict[str, Any]:
    """The standings as one JSON-ready object: every entry id comes with
    its name."""
    names = {r["id"]: r["name"] for r in data["table"]}

    def named(a, b, v):
        return {"module": a, "module_name": names.get(a), "opponent": b, "opponent_name": names.get(b), **v}

    settings = dict(data.get("settings") or {})
    if pairs is not None:
        settings["pairs"] = pairs
    return {"settings": settings, "standings": data["table"],
            "forfeits": [dict(f, module_name=names.get(f["module"])) for f in data["forfeits"]],
            "head_to_head": [named(a, b, v) for (a, b), v in sorted(data["head_to_head"].items())],
            "differences": [named(a, b, v) for (a, b), v in sorted(data["differences"].items())],
            "records": [dict(r, a_name=names.get(r["a"]), b_name=names.get(r["b"]))
                        for r in data.get("recorded", [])],
            "warnings": data["warnings"]}


def _forfeits_section(data: dict[str, Any], names: dict[int, str]) -> list[str]:
    """The forfeits, each with its record where one was kept."""
    e = html.escape
    out: list[str] = []
    out.append("<h2>Forfeits</h2>")
    if data["forfeits"]:
        out.append("<table><tr><th class='n'>module</th><th>pair</th><th>leg</th><th class='n'>reason</th>"
                   "<th class='n'>record</th></tr>")
        for f in data["forfeits"]:
            rec = f.get("record")
            link = "<a href='%s'>%s</a>" % (e(_file_url(rec)), e(os.path.basename(rec))) if rec else ""
            out.append("<tr><td class='n'>%s</td><td>%d</td><td>%d</td><td class='n'>%s</td><td class='n'>%s</td></tr>" % (
                e(names.get(f["module"], "?")), f["pair"], f["leg"], e(f["reason"] or ""), link))
        out.append("</table>")
    else:
        out.append("<p>None.</p>")
    return out


def _matches_section(data: dict[str, Any], names: dict[int, str], viewer: str) -> list[str]:
    """The kept records, each opening in the browser viewer."""
    e = html.escape
    out: list[str] = []
    recorded = data.get("recorded", [])
    if recorded:
        out.append("<h2>Matches</h2><p>Each record opens in the browser viewer (<code>./tarvo.sh web --records "
                   "FOLDER</code> serves it at %s, FOLDER being the league's <code>--records</code>); "
                   "<em>file</em> is the record itself.</p><table><tr><th class='n'>team 1</th>"
                   "<th class='n'>team 2</th><th>pair</th><th>leg</th><th>score</th><th class='n'>record</th></tr>"
                   % e(viewer))
        anchors = set()
        for m in recorded:
            anchor = ""
            if (m["a"], m["b"]) not in anchors:
                anchors.add((m["a"], m["b"]))
                anchor = " id='m-%d-%d'" % (m["a"], m["b"])
            score = "%s : %s" % (m["score_left"], m["score_right"]) + (" (forfeit)" if m["forfeit_team"] else "")
            out.append("<tr%s><td class='n'>%s</td><td class='n'>%s</td><td>%d</td><td>%d</td><td>%s</td>"
                       "<td class='n'><a href='%s'>viewer</a> <a href='%s'>file</a></td></tr>" % (
                           anchor, e(names.get(m["team1"], "?")), e(names.get(m["team2"], "?")), m["pair"],
                           m["leg"], e(score), e(viewer_link(viewer, m["record"])), e(_file_url(m["record"]))))
        out.append("</table>")
    return out


def _broken_section(rows: list[dict[str, Any]]) -> list[str]:
    """The modules that cannot play, with the loader's words."""
    e = html.escape
    out: list[str] = []
    broken = [r for r in rows if r["load_error"]]
    if broken:
        out.append("<h2>Modules that cannot play</h2><table>")
        for r in broken:
            out.append("<tr><td class='n'>%s</td><td class='n'>%s</td></tr>" % (e(r["name"]), e(r["load_error"])))
        out.append("</table>")
    return out


def standings_html(data: dict[str, Any], title: str = "TARVO league", pairs: Optional[int] = None,
                   viewer: str = DEFAULT_VIEWER) -> str:
    """One self-contained page (no script, no outside file): the league's
    settings, ratings with intervals, head-to-head, forfeits, modules that
    cannot play, and the kept records, each opening in the browser viewer."""
    e = html.escape
    rows = [r for r in data["table"]]
    names = {r["id"]: r["name"] for r in rows}
    rated = [r for r in rows if r["elo"] is not None]
    ends = [v for r in rated for v in (r["low"], r["high"]) if v is not None]
    lo = min(ends + [-100])
    hi = max(ends + [100])
    width, left = 360, 10

    def x(v):
        return left + (v - lo) / (hi - lo) * (width - 2 * left)

    out = ["<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title><style>"
           "body{font-family:sans-serif;margin:2em}table{border-collapse:collapse;margin-bottom:2em}"
           "td,th{border:1px solid #bbb;padding:4px 8px;text-align:right}td.n,th.n{text-align:left}"
           "</style></head><body><h1>%s</h1>" % (e(title), e(title)),
           "<h2>Settings</h2><table>%s</table>" % "".join(
               "<tr><th class='n'>%s</th><td class='n'>%s</td></tr>" % (e(k), e(v))
               for k, v in settings_rows(data.get("settings"), pairs)),
           "<h2>Standings</h2><table><tr><th>#</th><th class='n'>module</th><th>Elo</th>"
           "<th>95 % interval</th><th></th><th>prior</th><th>won</th><th>drawn</th><th>lost</th>"
           "<th class='n'>SHA-256</th></tr>"]
    for k, r in enumerate(rows, 1):
        if r["load_error"]:
            continue
        if r["elo"] is None:
            bar, elo, iv, pull = "", "&ndash;", "&ndash;", "&ndash;"
        else:
            # An open side runs to the edge of the drawing.
            a = 0 if r["low"] is None else x(r["low"])
            c = width if r["high"] is None else x(r["high"])
            bar = ("<svg width='%d' height='14'><line x1='%.1f' x2='%.1f' y1='7' y2='7' stroke='#468' "
                   "stroke-width='3'/><circle cx='%.1f' cy='7' r='4' fill='#c33'/><line x1='%.1f' x2='%.1f' "
                   "y1='0' y2='14' stroke='#999'/></svg>" % (width, a, c, x(r["elo"]), x(0), x(0)))
            elo = "%+.0f" % r["elo"]
            iv = e(interval_text(r["low"], r["high"]))
            pull = "open" if r["prior_pull"] is None else "%+.0f" % r["prior_pull"]
        out.append("<tr><td>%d</td><td class='n'>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%d</td>"
                   "<td>%d</td><td>%d</td><td class='n'><code>%s</code></td></tr>" % (
                       k, e(r["name"]), elo, iv, bar, pull, r["wins"], r["draws"], r["losses"],
                       e(r["sha256"][:12])))
    out.append("</table>")
    playing = [r for r in rows if not r["load_error"]]
    out.append("<h2>Head to head</h2><p>Points the row's module took from the column's (at most 2 a pair) / pairs played.</p>"
               "<table><tr><th class='n'></th>%s</tr>" % "".join("<th>%s</th>" % e(r["name"]) for r in playing))
    for r in playing:
        cells = []
        for c in playing:
            d = data["head_to_head"].get((r["id"], c["id"]))
            key = (r["id"], c["id"]) if (r["id"], c["id"]) in data.get("records", {}) else (c["id"], r["id"])
            if d is None:
                cells.append("<td>&ndash;</td>")
            elif key in data.get("records", {}):
                cells.append("<td><a href='#m-%d-%d'>%.1f / %d</a></td>" % (key[0], key[1], d["points"], d["pairs"]))
            else:
                cells.append("<td>%.1f / %d</td>" % (d["points"], d["pairs"]))
        out.append("<tr><th class='n'>%s</th>%s</tr>" % (e(r["name"]), "".join(cells)))
    out.append("</table>")
    rated_rows = [r for r in playing if r["elo"] is not None]
    if len(rated_rows) >= 2:
        out.append("<h2>Rating differences</h2><p>The row's Elo minus the column's, its 95 %% interval, and "
                   "the chance that the row's module is the stronger.</p><table><tr><th class='n'></th>%s</tr>"
                   % "".join("<th>%s</th>" % e(r["name"]) for r in rated_rows))
        for r in rated_rows:
            cells = []
            for c in rated_rows:
                d = data.get("differences", {}).get((r["id"], c["id"]))
                if d is None:
                    cells.append("<td>&ndash;</td>")
                else:
                    cells.append("<td>%+.0f (%s)<br>%s</td>" % (d["difference"], e(interval_text(d["low"], d["high"])),
                                                                  _chance(d["better"])))
            out.append("<tr><th class='n'>%s</th>%s</tr>" % (e(r["name"]), "".join(cells)))
        out.append("</table>")
    warnings = data.get("warnings", [])
    if warnings:
        out.append("<h2>Warnings</h2><ul>%s</ul>" % "".join("<li>%s</li>" % e(w) for w in warnings))
    out += _forfeits_section(data, names)
    out += _matches_section(data, names, viewer)
    out += _broken_section(rows)
    out.append("<p>Ratings: Bradley-Terry fitted to every pair's score (a pair: one seed played twice, "
               "the modules exchanging sides), Elo scale, relative to the league's mean (0): a module added "
               "later moves every number. The 95 % intervals follow how much the pair scores really vary "
               "(robust over pairs) and reach from the fit with one virtual drawn pair between every two "
               "modules that met to the fit without it; <em>prior</em> is how far that virtual pair pulls "
               "the rating towards 0 (open: no finite rating without it, and the interval is open on that "
               "side).</p></body></html>")
    return "\n".join(out)


def _file_url(path: str) -> str:
    import pathlib
    return pathlib.Path(os.path.abspath(path)).as_uri()


def _chance(p: float) -> str:
    """The chance that the row is the stronger, as a percentage that does
    not round a near-certainty to a certainty."""
    if p > 0.999:
        return "&gt; 99.9 %"
    if p < 0.001:
        return "&lt; 0.1 %"
    return "%.1f %%" % (100 * p)

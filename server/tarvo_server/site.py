"""What the pages and the API share: who is asking, the CSRF token, a
page from its template, and the league's data in the form both show."""

import re
import secrets

from fastapi import HTTPException, Request
from markupsafe import Markup
from sqlalchemy import func, select

from . import security
from .scheduler import current_entries, standings_fit
from .store import Account, Match, Team, Version, get_setting

NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9 _.-]{0,39}")


def server_of(request):
    return request.app.state.server


def db_session(request: Request):
    with server_of(request).session() as db:
        yield db


# --- who is asking ------------------------------------------------------
def account_of(request, db):
    auth = request.headers.get("authorization", "")
    if auth.lower().startswith("bearer "):
        acc = db.scalar(select(Account).where(Account.token_hash == security.token_hash(auth[7:].strip())))
        if acc is None:
            raise HTTPException(401, "that API token is not valid")
        return acc
    uid = request.session.get("uid")
    return db.get(Account, uid) if uid else None


def csrf_token(request):
    token = request.session.get("csrf")
    if not token:
        token = secrets.token_urlsafe(24)
        request.session["csrf"] = token
    return token


def check_csrf(request, given):
    if not security.same(given, request.session.get("csrf")):
        raise HTTPException(403, "the form is out of date or was not sent from this site (CSRF check): "
                                 "open the page again and send it from there")


def need_team(acc):
    if acc is None or acc.role != "team":
        raise HTTPException(401 if acc is None else 403, "sign in as a team first")
    return acc


def need_organiser(acc):
    if acc is None or acc.role != "organiser":
        raise HTTPException(401 if acc is None else 403, "only the organiser may do this")
    return acc


def may_see(acc, team_id):
    return acc is not None and (acc.role == "organiser" or acc.team_id == team_id)


def own_version(request, db, version_id):
    """A version of the asker's own team (or any, for the organiser);
    another team's is not found, so that nothing says it exists."""
    acc = account_of(request, db)
    v = db.get(Version, version_id)
    if v is None or not may_see(acc, v.team_id):
        raise HTTPException(404, "no such version of your team")
    return v


# --- pages and settings ---------------------------------------------------
def page(request, name, db, status=200, **context):
    acc = account_of(request, db) if "authorization" not in request.headers else None
    return request.app.state.templates.TemplateResponse(
        name, {"request": request, "me": acc, "csrf": csrf_token(request), "league": league_name(db), **context},
        status_code=status)


def league_name(db):
    return get_setting(db, "league_name", "TARVO league")


def setting(db, key, default):
    return type(default)(get_setting(db, key, default))


def read_upload(request, file, db):
    limit = int(float(get_setting(db, "upload_mib", server_of(request).cfg.upload_mib)) * 1024 * 1024)
    data = file.file.read(limit + 1)
    if len(data) > limit:
        raise HTTPException(413, "the upload is larger than this league takes (%.2f MiB at most)"
                                 % (limit / 1048576))
    return data


# --- the league's data ----------------------------------------------------
def store_state(db):
    """What the standings follow, in one query: they change only when a
    match is stored, a version is new or builds, or a team signs up."""
    return tuple(db.execute(select(
        select(func.max(Match.id)).scalar_subquery(), select(func.max(Version.id)).scalar_subquery(),
        select(func.count()).select_from(Version).where(Version.state == "built").scalar_subquery(),
        select(func.max(Team.id)).scalar_subquery())).one())


class Standings:
    """The standings of one state of the store, with the standings page's
    body rendered once for every visitor of that state."""

    def __init__(self, key, rows, h2h, by_version, recent):
        self.key, self.rows, self.h2h, self.by_version, self.recent = key, rows, h2h, by_version, recent
        self.body = None

    def page_body(self, templates):
        if self.body is None:
            grid = {(d["team"], d["opponent"]): d for d in self.h2h}
            self.body = Markup(templates.env.get_template("standings.html").render(
                rows=self.rows, teams=[r["team"] for r in self.rows], grid=grid, recent=self.recent))
        return self.body


def standings(server, db):
    """The standings, fitted again only when the store has changed since
    the last fit this process made; pages and the API read the last one.
    One fit at a time a process: while a request fits the new state, the
    others show the last fit instead of each fitting the same state again
    (with matches stored every moment, that would be every request)."""
    key = store_state(db)
    cached = server.standings_cache
    if cached is not None and cached.key == key:
        return cached
    if not server.standings_lock.acquire(blocking=cached is None):
        return cached
    try:
        cached = server.standings_cache
        if cached is not None and cached.key == key:
            return cached
        rows, h2h, by_version = fresh_standings(db)
        recent = db.scalars(select(Match).order_by(Match.id.desc()).limit(20)).all()
        result = Standings(key, rows, h2h, by_version, [match_json(m, version_names(db, recent)) for m in recent])
        server.standings_cache = result
        return result
    finally:
        server.standings_lock.release()


def fresh_standings(db):
    entries = current_entries(db)
    teams = {t.id: t for t in db.scalars(select(Team))}
    ids = [v.id for v in entries.values()]
    fitted, h2h = standings_fit(db, ids) if len(ids) >= 2 else ({}, {})
    rows = []
    for tid, v in entries.items():
        r = fitted.get(v.id, {})
        rows.append({"team_id": tid, "team": teams[tid].name, "version": v.id, "sha256": v.module_sha256,
                     "elo": r.get("elo"), "low": r.get("low"), "high": r.get("high")})
    rows.sort(key=lambda r: (r["elo"] is None, -(r["elo"] or 0)))
    by_version = {v.id: teams[t].name for t, v in entries.items()}
    table = [{"team": by_version[a], "opponent": by_version[b], **d} for (a, b), d in sorted(h2h.items())]
    return rows, table, by_version


def match_json(m, names):
    return {"id": m.id, "kind": m.kind, "round": m.round_id, "pair": m.pair, "leg": m.leg,
            "team1": names.get(m.team1), "team2": names.get(m.team2), "team1_version": m.team1,
            "team2_version": m.team2, "score_left": m.score_left, "score_right": m.score_right,
            "forfeit_team": m.forfeit_team, "forfeit_reason": m.forfeit_reason, "played": m.played,
            "record": "/records/%d.tarvo" % m.id if m.record else None}


def version_names(db, matches):
    """{version id: "team vN"} of the versions that played these matches."""
    ids = {m.team1 for m in matches} | {m.team2 for m in matches}
    if not ids:
        return {}
    rows = db.execute(select(Version.id, Team.name).join(Team, Team.id == Version.team_id)
                      .where(Version.id.in_(ids))).all()
    return {vid: "%s v%d" % (name, vid) for vid, name in rows}


def team_entry(db, team_id):
    """The team's newest version that builds, or None."""
    # populate_existing: the page may have loaded it a moment ago, still
    # building then.
    return db.scalars(select(Version).where(Version.team_id == team_id, Version.state == "built")
                      .order_by(Version.id.desc()).limit(1).execution_options(populate_existing=True)).first()


def version_json(v, own):
    out = {"id": v.id, "team_id": v.team_id, "sha256": v.sha256, "kind": v.kind, "size": v.size,
           "state": v.state, "side": v.side, "module_sha256": v.module_sha256, "created": v.created}
    if own:
        out.update(filename=v.filename, log=v.log)
    return out


def rating_plot(elos, width=360, height=90):
    """The rating over the ranked rounds as an inline SVG polyline."""
    if len(elos) < 2:
        return ""
    lo, hi = min(elos + [-50]), max(elos + [50])
    pts = " ".join("%.1f,%.1f" % (5 + k * (width - 10) / (len(elos) - 1),
                                  height - 5 - (e - lo) / (hi - lo) * (height - 10)) for k, e in enumerate(elos))
    zero = height - 5 - (0 - lo) / (hi - lo) * (height - 10)
    return ("<svg width='%d' height='%d' role='img' aria-label='rating over the rounds'>"
            "<line x1='0' x2='%d' y1='%.1f' y2='%.1f' stroke='#aaa'/>"
            "<polyline fill='none' stroke='#468' stroke-width='2' points='%s'/></svg>" % (
                width, height, width, zero, zero, pts))

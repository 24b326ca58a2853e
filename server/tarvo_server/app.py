"""The web service: pages (Jinja2, text without JavaScript) and a JSON API
(FastAPI, with its OpenAPI schema at /openapi.json and /docs)."""

import datetime
import hashlib
import html
import os
import re
import secrets
import sys
import threading
import time

from fastapi import Depends, FastAPI, File, Form, HTTPException, Request, UploadFile
from fastapi.responses import FileResponse, HTMLResponse, JSONResponse, PlainTextResponse, RedirectResponse
from fastapi.staticfiles import StaticFiles
from fastapi.templating import Jinja2Templates
from pydantic import BaseModel
from sqlalchemy import func, or_, select
from starlette.middleware.sessions import SessionMiddleware

from tarvo.league.common import TICKS_PER_SECOND
from tarvo.league.text import interval_text

from . import builds, security, sprts
from .builder import Builder
from .scheduler import Worker, current_entries, standings_fit
from .store import (Account, Blob, Invite, Match, Rating, Round, Team, Version, get_setting, open_store,
                    set_setting)

HERE = os.path.dirname(os.path.abspath(__file__))
NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9 _.-]{0,39}")
FORM_LIMIT = 64 * 1024


class Config:
    """The server's settings; the organiser changes some of them at run
    time (those kept in the store win)."""

    def __init__(self, data, database=None, viewer=None, header=None, jobs=None, seconds=60.0, seed=1,
                 pairs_per_round=4, round_interval=300.0, upload_mib=2.0, uploads_per_day=20,
                 scrimmages_per_day=10, scrimmage_pairs=4, https_only=False, budget_ms=None,
                 hard_limit_ms=None, poll_seconds=5.0, build_limits=None, threads=True, log=None, dask=None,
                 dask_tls=None, build_jobs=2, sprts_per_day=3, sprt_max_pairs=2000, sprt_elo0=None, sprt_elo1=None):
        from tarvo import _core
        self.data = os.path.abspath(data)
        self.database = database or "sqlite:///" + os.path.join(self.data, "league.sqlite")
        self.viewer = viewer
        self.header = header
        self.jobs = jobs or max(1, (os.cpu_count() or 2) - 1)
        self.ticks = round(seconds * TICKS_PER_SECOND)
        self.seed = seed
        self.pairs_per_round, self.round_interval = pairs_per_round, round_interval
        self.upload_mib, self.uploads_per_day = upload_mib, uploads_per_day
        self.scrimmages_per_day, self.scrimmage_pairs = scrimmages_per_day, scrimmage_pairs
        self.https_only = https_only
        self.budget_ms = budget_ms or _core.DEFAULT_BUDGET_MS
        self.hard_limit_ms = hard_limit_ms or _core.DEFAULT_HARD_LIMIT_MS
        self.poll_seconds = poll_seconds
        self.build_limits = build_limits or builds.Limits()
        self.threads = threads
        self.dask, self.dask_tls = dask, dask_tls  # a Dask scheduler's address: matches play on its cluster
        self.build_jobs = build_jobs
        self.sprts_per_day, self.sprt_max_pairs = sprts_per_day, sprt_max_pairs
        self.sprt_elo0 = _core.SPRT_DEFAULTS["elo0"] if sprt_elo0 is None else sprt_elo0
        self.sprt_elo1 = _core.SPRT_DEFAULTS["elo1"] if sprt_elo1 is None else sprt_elo1
        self.log = log or (lambda text: print("tarvo-server: %s" % text, file=sys.stderr, flush=True))


class Server:
    def __init__(self, cfg):
        self.cfg = cfg
        for sub in ("", "modules", "records", "tmp"):
            os.makedirs(os.path.join(cfg.data, sub), mode=0o700, exist_ok=True)
        # One server a data folder: two would plan the same rounds.
        import fcntl
        self._lock = os.open(os.path.join(cfg.data, "server.lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self._lock)
            raise RuntimeError("another server runs on %s: one server a data folder" % cfg.data) from None
        # The match workers forked from here do not keep it held.
        from tarvo.league.store import _held
        _held.add(self._lock)
        self.engine, self.session = open_store(cfg.database)
        with open(cfg.header, "rb") as f:
            self.header = f.read()
        self.log = cfg.log
        self.limit = security.SignInLimit()
        self.secret = self._secret()
        self.worker = Worker(self)
        self.builder = Builder(self, cfg.build_jobs)
        self.setup_link = None
        self.standings_cache = None
        with self.session() as db:
            if get_setting(db, "league_code") is None:
                set_setting(db, "league_code", secrets.token_urlsafe(9))
            if not db.scalar(select(Account).where(Account.role == "organiser")):
                token, digest = security.new_token()
                set_setting(db, "setup_token", digest)
                self.setup_link = "/setup?token=%s" % token
            db.commit()

    def close(self):
        """Stops the scheduler and its workers and lets the data folder go."""
        self.builder.stop()
        self.worker.stop()
        self.worker._drop_pool()
        self.engine.dispose()
        if self._lock is not None:
            from tarvo.league.store import _held
            _held.discard(self._lock)
            os.close(self._lock)
            self._lock = None

    def _secret(self):
        """The key that signs the session cookies: made once, kept in the
        data folder (readable by the server's user only), never shown."""
        path = os.path.join(self.cfg.data, "session.key")
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(secrets.token_hex(32))
        except FileExistsError:
            pass
        with open(path) as f:
            return f.read().strip()


def create_app(cfg):
    server = Server(cfg)
    app = FastAPI(title="TARVO league server", version="1",
                  description="The league's JSON API. Teams send `Authorization: Bearer TOKEN` (the token from "
                              "their team page). Every page's data is here too.")
    app.state.server = server
    app.add_middleware(SessionMiddleware, secret_key=server.secret, session_cookie="tarvo_session",
                       max_age=14 * 24 * 3600, same_site="lax", https_only=cfg.https_only)
    templates = Jinja2Templates(directory=os.path.join(HERE, "templates"))
    templates.env.filters["when"] = lambda t: datetime.datetime.fromtimestamp(
        t, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC") if t else ""
    templates.env.filters["elo"] = lambda v: "&ndash;" if v is None else "%+.0f" % v
    templates.env.globals["interval"] = interval_text

    if cfg.viewer and os.path.isfile(os.path.join(cfg.viewer, "index.html")):
        app.mount("/viewer", StaticFiles(directory=cfg.viewer, html=True), name="viewer")

    @app.middleware("http")
    async def headers(request, call_next):
        # Bodies larger than forms need are refused before they are read,
        # uploads by the organiser's limit.
        length = request.headers.get("content-length")
        limit = int(cfg.upload_mib * 1024 * 1024) + FORM_LIMIT
        if length is not None and (not length.isdigit() or int(length) > limit):
            return PlainTextResponse("the request is larger than this server takes (%.1f MiB at most)"
                                     % (limit / 1048576), status_code=413)
        response = await call_next(request)
        response.headers.setdefault("X-Content-Type-Options", "nosniff")
        response.headers.setdefault("Referrer-Policy", "same-origin")
        if not request.url.path.startswith("/viewer"):
            response.headers.setdefault("X-Frame-Options", "DENY")
        return response

    if cfg.threads:
        @app.on_event("startup")
        def _start():
            server.worker.start()
            server.builder.start()

        @app.on_event("shutdown")
        def _stop():
            server.builder.stop()
            server.worker.stop()

    # --- who is asking ------------------------------------------------
    def db_session():
        with server.session() as db:
            yield db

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

    def page(request, name, db, status=200, **context):
        acc = account_of(request, db) if "authorization" not in request.headers else None
        return templates.TemplateResponse(name, {"request": request, "me": acc, "csrf": csrf_token(request),
                                                 "league": league_name(db), **context}, status_code=status)

    def league_name(db):
        return get_setting(db, "league_name", "TARVO league")

    def need_team(acc):
        if acc is None or acc.role != "team":
            raise HTTPException(401 if acc is None else 403, "sign in as a team first")
        return acc

    def need_organiser(acc):
        if acc is None or acc.role != "organiser":
            raise HTTPException(401 if acc is None else 403, "only the organiser may do this")
        return acc

    def setting(db, key, default):
        return type(default)(get_setting(db, key, default))

    # --- data shared by pages and API ---------------------------------
    def standings(db):
        # The fit is made again only when a match, a version or a team is
        # new: pages and the API read the last one.
        key = (db.scalar(select(func.max(Match.id))), db.scalar(select(func.max(Version.id))),
               db.scalar(select(func.count()).select_from(Version).where(Version.state == "built")),
               db.scalar(select(func.max(Team.id))))
        cached = server.standings_cache
        if cached is not None and cached[0] == key:
            return cached[1]
        result = fresh_standings(db)
        server.standings_cache = (key, result)
        return result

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

    def version_names(db):
        teams = {t.id: t.name for t in db.scalars(select(Team))}
        return {v.id: "%s v%d" % (teams.get(v.team_id, "?"), v.id) for v in db.scalars(select(Version))}

    def version_json(v, own):
        out = {"id": v.id, "team_id": v.team_id, "sha256": v.sha256, "kind": v.kind, "size": v.size,
               "state": v.state, "side": v.side, "module_sha256": v.module_sha256, "created": v.created}
        if own:
            out.update(filename=v.filename, log=v.log)
        return out

    def may_see(acc, team_id):
        return acc is not None and (acc.role == "organiser" or acc.team_id == team_id)

    def upload(db, acc, filename, data, side):
        """A new version of the team's strategy (or the one it already has
        for these bytes); refused with a clear message when it breaks a
        limit."""
        if get_setting(db, "frozen", "0") == "1":
            raise HTTPException(403, "submissions are frozen by the organiser")
        limit = float(get_setting(db, "upload_mib", cfg.upload_mib))
        if len(data) > limit * 1024 * 1024:
            raise HTTPException(413, "the upload is %.2f MiB; this league takes %.2f MiB at most" % (
                len(data) / 1048576, limit))
        if not data:
            raise HTTPException(400, "the upload is empty")
        if side not in (1, 2):
            raise HTTPException(400, "side must be 1 or 2 (the side the strategy was written for)")
        filename = os.path.basename((filename or "upload").replace("\\", "/"))[:200] or "upload"
        try:
            kind = builds.kind_of(filename, data)
        except builds.BuildRefused as e:
            raise HTTPException(400, str(e))
        sha = hashlib.sha256(data).hexdigest()
        known = db.scalar(select(Version).where(Version.team_id == acc.team_id, Version.sha256 == sha,
                                                Version.side == side))
        if known:
            return known
        quota = int(get_setting(db, "uploads_per_day", cfg.uploads_per_day))
        today = db.scalar(select(func.count()).select_from(Version).where(
            Version.team_id == acc.team_id, Version.created > time.time() - 86400))
        if today >= quota:
            raise HTTPException(429, "this team has uploaded %d versions in the last 24 hours, the league's "
                                     "quota; try again later" % today)
        if db.get(Blob, sha) is None:
            db.add(Blob(sha256=sha, data=data))
        v = Version(team_id=acc.team_id, sha256=sha, kind=kind, filename=filename, size=len(data),
                    state="queued", log="", side=side)
        db.add(v)
        db.commit()
        server.builder.wake.set()
        return v

    def scrimmage(db, acc, opponent):
        quota = int(get_setting(db, "scrimmages_per_day", cfg.scrimmages_per_day))
        asked = db.scalar(select(func.count()).select_from(Round).where(
            Round.kind == "scrimmage", Round.requested_by == acc.team_id, Round.started > time.time() - 86400))
        if asked >= quota:
            raise HTTPException(429, "this team has asked for %d scrimmages in the last 24 hours, the quota" % asked)
        if opponent == acc.team_id:
            raise HTTPException(400, "a scrimmage is against another team")
        if db.get(Team, opponent) is None:
            raise HTTPException(404, "no such team")
        try:
            return server.worker.plan_scrimmage(acc.team_id, opponent,
                                                int(get_setting(db, "scrimmage_pairs", cfg.scrimmage_pairs)))
        except ValueError as e:
            raise HTTPException(409, str(e))

    def new_team(db, name, password, code, invite):
        name = (name or "").strip()
        if not NAME.fullmatch(name):
            raise HTTPException(400, "a team name is 1 to 40 letters, digits, spaces and _.- (starting with a "
                                     "letter or digit)")
        if not security.PASSWORD_MIN <= len(password or "") <= security.PASSWORD_MAX:
            raise HTTPException(400, "a password is %d to %d characters" % (security.PASSWORD_MIN,
                                                                          security.PASSWORD_MAX))
        inv = None
        if invite:
            inv = db.scalar(select(Invite).where(Invite.token_hash == security.token_hash(invite),
                                                 Invite.used.is_(None)))
            if inv is None:
                raise HTTPException(403, "that invitation is not valid (or was used)")
        elif not security.same(code, get_setting(db, "league_code")):
            raise HTTPException(403, "that league code is not this league's")
        if get_setting(db, "signup_closed", "0") == "1" and inv is None:
            raise HTTPException(403, "sign-up with the league code is closed; ask the organiser for an invitation")
        if db.scalar(select(Team).where(func.lower(Team.name) == name.lower())) or \
                db.scalar(select(Account).where(func.lower(Account.name) == name.lower())):
            raise HTTPException(409, "a team or account named %s exists" % name)
        team = Team(name=name)
        db.add(team)
        db.flush()
        db.add(Account(name=name, role="team", team_id=team.id, password_hash=security.hash_password(password)))
        if inv is not None:
            inv.used = time.time()
        db.commit()
        return team

    def sign_in(request, db, name, password):
        client = request.client.host if request.client else "?"
        keys = ("ip:" + client, "name:" + (name or "").lower())
        if server.limit.blocked(*keys):
            raise HTTPException(429, "too many failed sign-ins; wait a minute and try again")
        acc = db.scalar(select(Account).where(func.lower(Account.name) == (name or "").lower()))
        if not security.check_password(acc.password_hash if acc else None, password or ""):
            server.limit.failed(*keys)
            raise HTTPException(401, "wrong name or password")
        request.session.clear()  # a new session on sign-in
        request.session["uid"] = acc.id
        request.session["csrf"] = secrets.token_urlsafe(24)
        return acc

    # --- errors: a page for the browser, JSON for the API --------------
    @app.exception_handler(HTTPException)
    async def http_error(request, exc):
        if request.url.path.startswith("/api/") or "text/html" not in request.headers.get("accept", ""):
            return JSONResponse({"detail": exc.detail}, status_code=exc.status_code)
        body = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>%d</title>"
                "<link rel='stylesheet' href='/static/style.css'></head><body><h1>%s</h1><p>%s</p>"
                "<p><a href='/'>Standings</a></p></body></html>" % (
                    exc.status_code, html.escape(str(exc.status_code)), html.escape(str(exc.detail))))
        return HTMLResponse(body, status_code=exc.status_code)

    app.mount("/static", StaticFiles(directory=os.path.join(HERE, "static")), name="static")

    # --- pages --------------------------------------------------------
    @app.get("/", response_class=HTMLResponse, include_in_schema=False)
    def index(request: Request, db=Depends(db_session)):
        rows, h2h, names = standings(db)
        teams = [r["team"] for r in rows]
        grid = {(d["team"], d["opponent"]): d for d in h2h}
        recent = db.scalars(select(Match).order_by(Match.id.desc()).limit(20)).all()
        return page(request, "index.html", db, rows=rows, teams=teams, grid=grid,
                    recent=[match_json(m, version_names(db)) for m in recent])

    @app.get("/teams/{team_id}", response_class=HTMLResponse, include_in_schema=False)
    def team_page(team_id: int, request: Request, db=Depends(db_session)):
        team = db.get(Team, team_id)
        if team is None:
            raise HTTPException(404, "no such team")
        acc = account_of(request, db)
        versions = db.scalars(select(Version).where(Version.team_id == team_id).order_by(Version.id.desc())).all()
        vids = [v.id for v in versions]
        history = db.execute(select(Rating.round_id, Rating.elo).where(Rating.version_id.in_(vids))
                             .order_by(Rating.round_id)).all() if vids else []
        matches = db.scalars(select(Match).where(or_(Match.a.in_(vids), Match.b.in_(vids)))
                             .order_by(Match.id.desc()).limit(30)).all() if vids else []
        others = [t for t in db.scalars(select(Team).order_by(Team.name)) if t.id != team_id]
        token = request.session.pop("new_token", None) if may_see(acc, team_id) else None
        return page(request, "team.html", db, team=team, versions=versions, own=may_see(acc, team_id),
                    plot=rating_plot([e for _, e in history if e is not None]), others=others,
                    matches=[match_json(m, version_names(db)) for m in matches], token=token,
                    entry=current_entries(db).get(team_id))

    @app.get("/versions/{version_id}/log", response_class=PlainTextResponse, include_in_schema=False)
    def version_log_page(version_id: int, request: Request, db=Depends(db_session)):
        v = own_version(request, db, version_id)
        return PlainTextResponse(v.log or "(no log yet: the version is %s)" % v.state)

    @app.get("/matches/{match_id}", response_class=HTMLResponse, include_in_schema=False)
    def match_page(match_id: int, request: Request, db=Depends(db_session)):
        m = db.get(Match, match_id)
        if m is None:
            raise HTTPException(404, "no such match")
        return page(request, "match.html", db, m=match_json(m, version_names(db)),
                    viewer=bool(cfg.viewer), seconds=cfg.ticks / TICKS_PER_SECOND)

    @app.get("/records/{match_id}.tarvo", include_in_schema=False)
    def record_file(match_id: int, db=Depends(db_session)):
        m = db.get(Match, match_id)
        if m is None or not m.record or not os.path.isfile(m.record):
            raise HTTPException(404, "no record of this match")
        return FileResponse(m.record, media_type="application/octet-stream",
                            filename="match-%d.tarvo" % match_id)

    @app.get("/login", response_class=HTMLResponse, include_in_schema=False)
    def login_page(request: Request, db=Depends(db_session)):
        return page(request, "login.html", db)

    @app.post("/login", include_in_schema=False)
    def login(request: Request, name: str = Form(..., max_length=64), password: str = Form(..., max_length=256),
              csrf: str = Form(""), db=Depends(db_session)):
        check_csrf(request, csrf)
        acc = sign_in(request, db, name, password)
        return RedirectResponse("/organiser" if acc.role == "organiser" else "/teams/%d" % acc.team_id, 303)

    @app.post("/logout", include_in_schema=False)
    def logout(request: Request, csrf: str = Form("")):
        check_csrf(request, csrf)
        request.session.clear()
        return RedirectResponse("/", 303)

    @app.get("/signup", response_class=HTMLResponse, include_in_schema=False)
    def signup_page(request: Request, invite: str = "", db=Depends(db_session)):
        return page(request, "signup.html", db, invite=invite[:100])

    @app.post("/signup", include_in_schema=False)
    def signup(request: Request, name: str = Form(..., max_length=64), password: str = Form(..., max_length=256),
               code: str = Form("", max_length=100), invite: str = Form("", max_length=100), csrf: str = Form(""),
               db=Depends(db_session)):
        check_csrf(request, csrf)
        team = new_team(db, name, password, code, invite)
        sign_in(request, db, name, password)
        return RedirectResponse("/teams/%d" % team.id, 303)

    @app.get("/setup", response_class=HTMLResponse, include_in_schema=False)
    def setup_page(request: Request, token: str = "", db=Depends(db_session)):
        if not security.same(security.token_hash(token), get_setting(db, "setup_token")):
            raise HTTPException(404, "this set-up link is not valid (the organiser's account exists, or the link "
                                     "is another start's)")
        return page(request, "setup.html", db, token=token)

    @app.post("/setup", include_in_schema=False)
    def setup(request: Request, token: str = Form(..., max_length=100), name: str = Form(..., max_length=64),
              password: str = Form(..., max_length=256), csrf: str = Form(""), db=Depends(db_session)):
        check_csrf(request, csrf)
        if not security.same(security.token_hash(token), get_setting(db, "setup_token")):
            raise HTTPException(404, "this set-up link is not valid")
        name = name.strip()
        if not NAME.fullmatch(name):
            raise HTTPException(400, "a name is 1 to 40 letters, digits, spaces and _.-")
        if not security.PASSWORD_MIN <= len(password) <= security.PASSWORD_MAX:
            raise HTTPException(400, "a password is %d to %d characters" % (security.PASSWORD_MIN,
                                                                          security.PASSWORD_MAX))
        db.add(Account(name=name, role="organiser", password_hash=security.hash_password(password)))
        set_setting(db, "setup_token", "")  # the link works once
        db.commit()
        sign_in(request, db, name, password)
        return RedirectResponse("/organiser", 303)

    @app.post("/team/upload", include_in_schema=False)
    def team_upload(request: Request, file: UploadFile = File(...), side: int = Form(1), csrf: str = Form(""),
                    db=Depends(db_session)):
        check_csrf(request, csrf)
        acc = need_team(account_of(request, db))
        upload(db, acc, file.filename, read_upload(file, db), side)
        return RedirectResponse("/teams/%d" % acc.team_id, 303)

    @app.post("/team/token", include_in_schema=False)
    def team_token(request: Request, csrf: str = Form(""), db=Depends(db_session)):
        check_csrf(request, csrf)
        acc = need_team(account_of(request, db))
        token, digest = security.new_token()
        acc.token_hash = digest
        db.commit()
        request.session["new_token"] = token  # shown once, on the team's own page
        return RedirectResponse("/teams/%d" % acc.team_id, 303)

    @app.post("/team/scrimmage", include_in_schema=False)
    def team_scrimmage(request: Request, opponent: int = Form(...), csrf: str = Form(""), db=Depends(db_session)):
        check_csrf(request, csrf)
        acc = need_team(account_of(request, db))
        scrimmage(db, acc, opponent)
        return RedirectResponse("/teams/%d" % acc.team_id, 303)

    @app.get("/organiser", response_class=HTMLResponse, include_in_schema=False)
    def organiser_page(request: Request, db=Depends(db_session)):
        need_organiser(account_of(request, db))
        rounds = db.scalars(select(Round).order_by(Round.id.desc()).limit(30)).all()
        invite = request.session.pop("new_invite", None)
        return page(request, "organiser.html", db, rounds=rounds, accounts=db.scalars(select(Account)).all(),
                    settings=organiser_settings(db), code=get_setting(db, "league_code"), invite=invite,
                    teams={t.id: t.name for t in db.scalars(select(Team))}, error=server.worker.last_error)

    def organiser_settings(db):
        return {"league_name": league_name(db),
                "pairs_per_round": setting(db, "pairs_per_round", cfg.pairs_per_round),
                "round_interval": setting(db, "round_interval", float(cfg.round_interval)),
                "upload_mib": setting(db, "upload_mib", float(cfg.upload_mib)),
                "uploads_per_day": setting(db, "uploads_per_day", cfg.uploads_per_day),
                "scrimmages_per_day": setting(db, "scrimmages_per_day", cfg.scrimmages_per_day),
                "scrimmage_pairs": setting(db, "scrimmage_pairs", cfg.scrimmage_pairs),
                "frozen": get_setting(db, "frozen", "0") == "1", "paused": get_setting(db, "paused", "0") == "1",
                "signup_closed": get_setting(db, "signup_closed", "0") == "1",
                "seconds": cfg.ticks / TICKS_PER_SECOND, "seed": cfg.seed, "jobs": cfg.jobs}

    @app.post("/organiser/settings", include_in_schema=False)
    def organiser_save(request: Request, csrf: str = Form(""), league_name: str = Form("", max_length=80),
                       pairs_per_round: int = Form(..., ge=1, le=1000), round_interval: float = Form(..., ge=0),
                       upload_mib: float = Form(..., gt=0, le=64), uploads_per_day: int = Form(..., ge=0, le=10000),
                       scrimmages_per_day: int = Form(..., ge=0, le=10000),
                       scrimmage_pairs: int = Form(..., ge=1, le=1000), frozen: str = Form(""),
                       paused: str = Form(""), signup_closed: str = Form(""), db=Depends(db_session)):
        check_csrf(request, csrf)
        need_organiser(account_of(request, db))
        for k, v in (("pairs_per_round", pairs_per_round), ("round_interval", round_interval),
                     ("upload_mib", upload_mib), ("uploads_per_day", uploads_per_day),
                     ("scrimmages_per_day", scrimmages_per_day), ("scrimmage_pairs", scrimmage_pairs),
                     ("frozen", "1" if frozen else "0"), ("paused", "1" if paused else "0"),
                     ("signup_closed", "1" if signup_closed else "0")):
            set_setting(db, k, v)
        if league_name.strip():
            set_setting(db, "league_name", league_name.strip())
        db.commit()
        return RedirectResponse("/organiser", 303)

    @app.post("/organiser/invite", include_in_schema=False)
    def organiser_invite(request: Request, csrf: str = Form(""), db=Depends(db_session)):
        check_csrf(request, csrf)
        need_organiser(account_of(request, db))
        token, digest = security.new_token()
        db.add(Invite(token_hash=digest))
        db.commit()
        request.session["new_invite"] = "/signup?invite=%s" % token
        return RedirectResponse("/organiser", 303)

    @app.post("/organiser/round", include_in_schema=False)
    def organiser_round(request: Request, csrf: str = Form(""), db=Depends(db_session)):
        check_csrf(request, csrf)
        need_organiser(account_of(request, db))
        if server.worker.plan_ranked() is None:
            raise HTTPException(409, "a ranked round needs two teams with an entry that builds (and rounds "
                                     "not paused)")
        server.worker.wake.set()
        return RedirectResponse("/organiser", 303)

    def own_version(request, db, version_id):
        """A version of the asker's own team (or any, for the organiser);
        another team's is not found, so that nothing says it exists."""
        acc = account_of(request, db)
        v = db.get(Version, version_id)
        if v is None or not may_see(acc, v.team_id):
            raise HTTPException(404, "no such version of your team")
        return v

    def read_upload(file, db):
        limit = int(float(get_setting(db, "upload_mib", cfg.upload_mib)) * 1024 * 1024)
        data = file.file.read(limit + 1)
        if len(data) > limit:
            raise HTTPException(413, "the upload is larger than this league takes (%.2f MiB at most)"
                                     % (limit / 1048576))
        return data

    # --- the API --------------------------------------------------------
    class Scrimmage(BaseModel):
        opponent_team: int

    @app.get("/api/standings", tags=["league"], summary="The standings, head to head and the league's settings")
    def api_standings(db=Depends(db_session)):
        rows, h2h, _ = standings(db)
        return {"league": league_name(db), "standings": rows, "head_to_head": h2h,
                "settings": {"seconds": cfg.ticks / TICKS_PER_SECOND, "seed": cfg.seed,
                             "pairs_per_round": setting(db, "pairs_per_round", cfg.pairs_per_round),
                             "frozen": get_setting(db, "frozen", "0") == "1"}}

    @app.get("/api/teams", tags=["league"], summary="Every team and its current entry")
    def api_teams(db=Depends(db_session)):
        entries = current_entries(db)
        return [{"id": t.id, "name": t.name, "entry": entries[t.id].id if t.id in entries else None}
                for t in db.scalars(select(Team).order_by(Team.id))]

    @app.get("/api/teams/{team_id}", tags=["league"], summary="A team: its versions (logs only for its own)")
    def api_team(team_id: int, request: Request, db=Depends(db_session)):
        t = db.get(Team, team_id)
        if t is None:
            raise HTTPException(404, "no such team")
        own = may_see(account_of(request, db), team_id)
        versions = db.scalars(select(Version).where(Version.team_id == team_id).order_by(Version.id)).all()
        return {"id": t.id, "name": t.name, "versions": [version_json(v, own) for v in versions]}

    @app.get("/api/me", tags=["team"], summary="Who the token or session is")
    def api_me(request: Request, db=Depends(db_session)):
        acc = account_of(request, db)
        if acc is None:
            raise HTTPException(401, "not signed in")
        return {"name": acc.name, "role": acc.role, "team_id": acc.team_id}

    @app.get("/api/versions", tags=["team"], summary="Your team's versions, with build logs")
    def api_versions(request: Request, db=Depends(db_session)):
        acc = need_team(account_of(request, db))
        return [version_json(v, True) for v in db.scalars(select(Version).where(
            Version.team_id == acc.team_id).order_by(Version.id))]

    @app.post("/api/versions", tags=["team"], status_code=201,
              summary="Upload a version: C/C++ source, a .zip/.tar(.gz) of sources, or a built .so")
    def api_upload(request: Request, file: UploadFile = File(...), side: int = Form(1), db=Depends(db_session)):
        acc = need_team(account_of(request, db))
        if "authorization" not in request.headers:
            check_csrf(request, request.headers.get("x-csrf-token"))
        v = upload(db, acc, file.filename, read_upload(file, db), side)
        return version_json(v, True)

    @app.get("/api/versions/{version_id}", tags=["team"], summary="One of your team's versions, with its log")
    def api_version(version_id: int, request: Request, db=Depends(db_session)):
        return version_json(own_version(request, db, version_id), True)

    @app.get("/api/versions/{version_id}/upload", tags=["team"], summary="The bytes you uploaded")
    def api_version_upload(version_id: int, request: Request, db=Depends(db_session)):
        v = own_version(request, db, version_id)
        from fastapi.responses import Response
        return Response(db.get(Blob, v.sha256).data, media_type="application/octet-stream",
                        headers={"Content-Disposition": "attachment; filename=\"upload-%d\"" % v.id})

    @app.get("/api/matches", tags=["league"], summary="Recent matches (newest first)")
    def api_matches(limit: int = 50, team: int = None, db=Depends(db_session)):
        q = select(Match).order_by(Match.id.desc()).limit(max(1, min(limit, 500)))
        if team is not None:
            vids = [v.id for v in db.scalars(select(Version).where(Version.team_id == team))]
            q = q.where(or_(Match.a.in_(vids), Match.b.in_(vids)))
        names = version_names(db)
        return [match_json(m, names) for m in db.scalars(q)]

    @app.get("/api/matches/{match_id}", tags=["league"], summary="One match (its record under /records/ID.tarvo)")
    def api_match(match_id: int, db=Depends(db_session)):
        m = db.get(Match, match_id)
        if m is None:
            raise HTTPException(404, "no such match")
        return match_json(m, version_names(db))

    @app.post("/api/scrimmages", tags=["team"], status_code=202,
              summary="Ask for a scrimmage of your entry against another team's (not rated)")
    def api_scrimmage(body: Scrimmage, request: Request, db=Depends(db_session)):
        acc = need_team(account_of(request, db))
        if "authorization" not in request.headers:
            check_csrf(request, request.headers.get("x-csrf-token"))
        return {"round": scrimmage(db, acc, body.opponent_team)}

    sprts.register(app, server, templates, account_of, need_team, need_organiser, check_csrf, may_see)

    @app.get("/api/rounds", tags=["league"], summary="The schedule: rounds played and playing")
    def api_rounds(db=Depends(db_session)):
        return [{"id": r.id, "kind": r.kind, "state": r.state, "started": r.started, "finished": r.finished}
                for r in db.scalars(select(Round).order_by(Round.id.desc()).limit(100))]

    return app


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

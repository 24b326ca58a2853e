"""The web service: pages (Jinja2, text without JavaScript) and a JSON API
(FastAPI, with its OpenAPI schema at /openapi.json and /docs)."""

import datetime
import html
import os
import secrets
import signal
import sys
import threading

from fastapi import FastAPI, HTTPException
from fastapi.responses import HTMLResponse, JSONResponse, PlainTextResponse
from fastapi.staticfiles import StaticFiles
from fastapi.templating import Jinja2Templates
from sqlalchemy import select
from starlette.middleware.sessions import SessionMiddleware

from tarvo.league.common import TICKS_PER_SECOND
from tarvo.league.text import interval_text

from . import builds, security
from .builder import Builder
from .routes import accounts, api, organiser, pages, submissions
from .scheduler import Worker
from .store import Account, get_setting, open_store, set_setting

HERE = os.path.dirname(os.path.abspath(__file__))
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


class SharedWorker(Worker):
    """The scheduler, its last error kept in the store too, so that the
    organiser's page shows it from whichever web process serves it."""

    _error = None

    @property
    def last_error(self):
        if self.server.role != "web":
            return self._error
        with self.server.session() as db:
            return get_setting(db, "scheduler_error") or None

    @last_error.setter
    def last_error(self, text):
        if self.server.role == "web" or text == self._error:
            return
        self._error = text
        with self.server.session() as db:
            set_setting(db, "scheduler_error", text or "")
            db.commit()


class Server:
    """A league on its data folder. `role` "all" is the whole server in
    one process; a server of several processes has one "scheduler" (it
    holds the data folder, plays the rounds, makes the set-up link) and
    "web" processes that serve the pages and the API from the same store
    and wake the scheduler, `scheduler_pid`, with SIGUSR1."""

    def __init__(self, cfg, role="all", scheduler_pid=None):
        self.cfg, self.role, self.scheduler_pid = cfg, role, scheduler_pid
        self._lock = None
        if role != "web":
            for sub in ("", "modules", "records", "tmp"):
                os.makedirs(os.path.join(cfg.data, sub), mode=0o700, exist_ok=True)
            self._hold_data_folder()
        self.engine, self.session = open_store(cfg.database)
        with open(cfg.header, "rb") as f:
            self.header = f.read()
        self.log = cfg.log
        self.limit = security.SignInLimit(self.session)
        self.secret = self._secret()
        self.worker = SharedWorker(self)
        # The build queue is the scheduler's alone: it claims queued
        # versions and, when it starts, builds again what a stopped server
        # left building, which a web process must never do beside it.
        self.builder = Builder(self, cfg.build_jobs) if role != "web" else None
        self.setup_link = None
        self.standings_cache, self.standings_lock = None, threading.Lock()
        if role != "web":
            self._first_start()

    def _hold_data_folder(self):
        # One server a data folder: two would plan the same rounds.
        import fcntl
        self._lock = os.open(os.path.join(self.cfg.data, "server.lock"), os.O_RDWR | os.O_CREAT | os.O_CLOEXEC,
                             0o600)
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            os.close(self._lock)
            self._lock = None
            raise RuntimeError("another server runs on %s: one server a data folder" % self.cfg.data) from None
        # The match workers forked from here do not keep it held.
        from tarvo.league.store import _held
        _held.add(self._lock)

    def _first_start(self):
        with self.session() as db:
            if get_setting(db, "league_code") is None:
                set_setting(db, "league_code", secrets.token_urlsafe(9))
            if not db.scalar(select(Account).where(Account.role == "organiser")):
                token, digest = security.new_token()
                set_setting(db, "setup_token", digest)
                self.setup_link = "/setup?token=%s" % token
            set_setting(db, "scheduler_error", "")  # a past start's
            db.commit()

    def wake(self):
        """Tells the scheduler there is work: a new upload or round."""
        if self.scheduler_pid is None:
            self.worker.wake.set()
            if self.builder is not None:
                self.builder.wake.set()
            return
        try:
            os.kill(self.scheduler_pid, signal.SIGUSR1)
        except ProcessLookupError:
            pass  # the server is stopping

    def close(self):
        """Stops the scheduler and its workers and lets the data folder go."""
        if self.builder is not None:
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


def create_app(cfg, role="all", scheduler_pid=None):
    """The web application; with role "all" (the default) its server also
    plays the rounds, with "web" it serves beside a scheduler process."""
    server = Server(cfg, role, scheduler_pid)
    app = FastAPI(title="TARVO league server", version="1",
                  description="The league's JSON API. Teams send `Authorization: Bearer TOKEN` (the token from "
                              "their team page). Every page's data is here too.")
    app.state.server = server
    app.state.templates = make_templates()
    app.add_middleware(SessionMiddleware, secret_key=server.secret, session_cookie="tarvo_session",
                       max_age=14 * 24 * 3600, same_site="lax", https_only=cfg.https_only)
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

    if cfg.threads and role == "all":
        @app.on_event("startup")
        def _start():
            server.worker.start()
            server.builder.start()

        @app.on_event("shutdown")
        def _stop():
            server.builder.stop()
            server.worker.stop()

    app.add_exception_handler(HTTPException, http_error)
    app.mount("/static", StaticFiles(directory=os.path.join(HERE, "static")), name="static")
    for routes in (pages, accounts, submissions, organiser, api):
        app.include_router(routes.router)
    return app


def make_templates():
    templates = Jinja2Templates(directory=os.path.join(HERE, "templates"))
    templates.env.filters["when"] = lambda t: datetime.datetime.fromtimestamp(
        t, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC") if t else ""
    templates.env.filters["elo"] = lambda v: "&ndash;" if v is None else "%+.0f" % v
    templates.env.globals["interval"] = interval_text
    return templates


async def http_error(request, exc):
    """Errors: a page for the browser, JSON for the API."""
    if request.url.path.startswith("/api/") or "text/html" not in request.headers.get("accept", ""):
        return JSONResponse({"detail": exc.detail}, status_code=exc.status_code)
    body = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>%d</title>"
            "<link rel='stylesheet' href='/static/style.css'></head><body><h1>%s</h1><p>%s</p>"
            "<p><a href='/'>Standings</a></p></body></html>" % (
                exc.status_code, html.escape(str(exc.status_code)), html.escape(str(exc.detail))))
    return HTMLResponse(body, status_code=exc.status_code)

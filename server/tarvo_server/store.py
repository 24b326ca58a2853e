"""The server's store: accounts, teams, versions, rounds and matches, in
SQLite by default or any database SQLAlchemy reaches (PostgreSQL)."""

import time

from sqlalchemy import (Column, Float, ForeignKey, Integer, LargeBinary, String, Text, UniqueConstraint,
                        create_engine, event)
from sqlalchemy.orm import declarative_base, sessionmaker

Base = declarative_base()


class Setting(Base):
    __tablename__ = "settings"
    key = Column(String(64), primary_key=True)
    value = Column(Text, nullable=False)


class Team(Base):
    __tablename__ = "teams"
    id = Column(Integer, primary_key=True)
    name = Column(String(64), unique=True, nullable=False)
    created = Column(Float, nullable=False, default=time.time)


class Account(Base):
    __tablename__ = "accounts"
    id = Column(Integer, primary_key=True)
    name = Column(String(64), unique=True, nullable=False)
    role = Column(String(16), nullable=False)  # organiser | team
    team_id = Column(Integer, ForeignKey("teams.id"))
    password_hash = Column(String(255), nullable=False)
    # The API token's SHA-256 only: the token itself is shown once.
    token_hash = Column(String(64), unique=True)
    created = Column(Float, nullable=False, default=time.time)


class Invite(Base):
    __tablename__ = "invites"
    id = Column(Integer, primary_key=True)
    token_hash = Column(String(64), unique=True, nullable=False)
    team_name = Column(String(64))
    used = Column(Float)
    created = Column(Float, nullable=False, default=time.time)


class Version(Base):
    __tablename__ = "versions"
    id = Column(Integer, primary_key=True)
    team_id = Column(Integer, ForeignKey("teams.id"), nullable=False)
    sha256 = Column(String(64), nullable=False)  # of the upload
    kind = Column(String(16), nullable=False)  # c | cpp | archive | so
    filename = Column(String(255), nullable=False)
    size = Column(Integer, nullable=False)
    state = Column(String(16), nullable=False)  # queued | building | built | failed
    log = Column(Text, nullable=False, default="")
    module_sha256 = Column(String(64))  # of the built module
    side = Column(Integer, nullable=False, default=1)
    created = Column(Float, nullable=False, default=time.time)
    __table_args__ = (UniqueConstraint("team_id", "sha256", "side"),)


class Round(Base):
    __tablename__ = "rounds"
    id = Column(Integer, primary_key=True)
    kind = Column(String(16), nullable=False)  # ranked | scrimmage
    state = Column(String(16), nullable=False)  # playing | done
    requested_by = Column(Integer, ForeignKey("teams.id"))
    started = Column(Float, nullable=False, default=time.time)
    finished = Column(Float)


class Part(Base):
    """A round's plan: pairs first+1 .. first+count of version a against b.
    A part is stored whole (its matches in one transaction) or not at all."""
    __tablename__ = "parts"
    id = Column(Integer, primary_key=True)
    round_id = Column(Integer, ForeignKey("rounds.id"), nullable=False)
    a = Column(Integer, ForeignKey("versions.id"), nullable=False)
    b = Column(Integer, ForeignKey("versions.id"), nullable=False)
    first = Column(Integer, nullable=False)
    count = Column(Integer, nullable=False)
    done = Column(Float)


class Match(Base):
    __tablename__ = "matches"
    id = Column(Integer, primary_key=True)
    round_id = Column(Integer, ForeignKey("rounds.id"), nullable=False)
    kind = Column(String(16), nullable=False)
    a = Column(Integer, ForeignKey("versions.id"), nullable=False)
    b = Column(Integer, ForeignKey("versions.id"), nullable=False)
    pair = Column(Integer, nullable=False)
    leg = Column(Integer, nullable=False)
    team1 = Column(Integer, ForeignKey("versions.id"), nullable=False)
    team2 = Column(Integer, ForeignKey("versions.id"), nullable=False)
    score_left = Column(Integer)
    score_right = Column(Integer)
    forfeit_team = Column(Integer)
    forfeit_reason = Column(Text)
    half_points_a = Column(Integer)
    record = Column(String(255))
    line = Column(Text, nullable=False)
    played = Column(Float, nullable=False, default=time.time)
    # Nothing counted twice: a pair's leg of two versions is one row, however
    # often a part is played again after a crash.
    __table_args__ = (UniqueConstraint("kind", "a", "b", "pair", "leg"),)


class Rating(Base):
    """The fit after each ranked round, for the rating-over-time plot."""
    __tablename__ = "ratings"
    id = Column(Integer, primary_key=True)
    round_id = Column(Integer, ForeignKey("rounds.id"), nullable=False)
    version_id = Column(Integer, ForeignKey("versions.id"), nullable=False)
    elo = Column(Float)
    low = Column(Float)
    high = Column(Float)


class SignInFailure(Base):
    """A failed sign-in, kept for the rate limit's window: in the store, so
    that every web process counts the same failures."""
    __tablename__ = "sign_in_failures"
    id = Column(Integer, primary_key=True)
    key = Column(String(160), nullable=False, index=True)
    at = Column(Float, nullable=False)


class SprtTest(Base):
    """A team's sequential test of a new version against an old one: asked
    for, played between rounds, its verdict kept."""
    __tablename__ = "sprt_tests"
    id = Column(Integer, primary_key=True)
    team_id = Column(Integer, ForeignKey("teams.id"), nullable=False)
    new_version = Column(Integer, ForeignKey("versions.id"), nullable=False)
    old_version = Column(Integer, ForeignKey("versions.id"), nullable=False)
    state = Column(String(16), nullable=False)  # queued | playing | done | failed
    elo0 = Column(Float, nullable=False)
    elo1 = Column(Float, nullable=False)
    max_pairs = Column(Integer, nullable=False)
    requested = Column(Float, nullable=False, default=time.time)
    finished = Column(Float)
    verdict = Column(String(16))  # H1 | H0 | undecided
    pairs = Column(Integer)
    elo = Column(Float)
    low = Column(Float)
    high = Column(Float)
    result = Column(Text)  # the whole result as JSON (pentanomial, LLR and its bounds, sides)
    error = Column(Text)


class Blob(Base):
    """An upload's bytes, kept for every version."""
    __tablename__ = "blobs"
    sha256 = Column(String(64), primary_key=True)
    data = Column(LargeBinary, nullable=False)


def open_store(url):
    """The engine and a session factory; the tables made where missing."""
    kw = {}
    if url.startswith("sqlite"):
        kw["connect_args"] = {"check_same_thread": False, "timeout": 30}
    engine = create_engine(url, future=True, **kw)
    if url.startswith("sqlite"):
        @event.listens_for(engine, "connect")
        def _pragmas(con, _):
            cur = con.cursor()
            cur.execute("PRAGMA journal_mode = WAL")
            cur.execute("PRAGMA foreign_keys = ON")
            cur.execute("PRAGMA busy_timeout = 30000")
            cur.close()
    Base.metadata.create_all(engine)
    return engine, sessionmaker(engine, expire_on_commit=False, future=True)


def get_setting(db, key, default=None):
    row = db.get(Setting, key)
    return row.value if row else default


def set_setting(db, key, value):
    row = db.get(Setting, key)
    if row:
        row.value = str(value)
    else:
        db.add(Setting(key=key, value=str(value)))

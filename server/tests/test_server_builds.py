"""Uploads and builds: limits and malformed uploads refused with a clear
message, every version kept by SHA-256, the newest that builds is the
entry, and sources that attack the compiler step contained."""

import hashlib
import io
import tarfile
import zipfile

import pytest

from tarvo_server import builds
from conftest import BROKEN, CHASER, HEADER, STILL, csrf_of, organiser, team, upload


def header():
    with open(HEADER, "rb") as f:
        return f.read()


def test_versions_are_kept_and_the_newest_that_builds_is_the_entry(make_server):
    app, _ = make_server()
    a = team(app, "alpha")
    upload(a, "chaser.c", CHASER)
    upload(a, "broken.c", BROKEN)
    upload(a, "chaser.c", CHASER)  # the same bytes: the version it has
    app.state.server.worker.build_pending()
    versions = a.get("/api/versions").json()
    assert [v["sha256"] for v in versions] == [hashlib.sha256(CHASER).hexdigest(), hashlib.sha256(BROKEN).hexdigest()]
    assert [v["state"] for v in versions] == ["built", "failed"]
    assert "int this is not C" in versions[1]["log"] or "error" in versions[1]["log"]
    assert [t["entry"] for t in a.get("/api/teams").json()] == [versions[0]["id"]]
    # The failed build's log is on the team's own page.
    assert "error" in a.get("/teams/%d" % a.team_id).text
    # A C++ archive, and a built module uploaded as it is.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("src/still.cpp", STILL)
    upload(a, "still.zip", buf.getvalue())
    app.state.server.worker.build_pending()
    v = a.get("/api/versions").json()[-1]
    assert v["state"] == "built", v["log"]
    so = app.state.server.worker.module_path(v["module_sha256"])
    with open(so, "rb") as f:
        upload(a, "mine.so", f.read())
    app.state.server.worker.build_pending()
    assert a.get("/api/versions").json()[-1]["state"] == "built"
    assert len(a.get("/api/versions").json()) == 4


def test_uploads_that_break_a_limit_or_are_malformed_are_refused_clearly(make_server):
    app, org = make_server(upload_mib=0.01, uploads_per_day=3)
    organiser(app, org)
    a = team(app, "alpha")
    r = upload(a, "big.c", b"/*" + b"x" * 20000 + b"*/", expect=413)
    assert "MiB" in r.text
    r = upload(a, "notes.txt", b"hello", expect=400)
    assert "neither C or C++ source" in r.text
    r = upload(a, "empty.c", b"", expect=400)
    assert "empty" in r.text
    r = upload(a, "x.c", CHASER, side=3, expect=400)
    assert "side" in r.text
    # A request body past every limit is refused before it is read.
    r = a.post("/api/versions", content=b"x" * 200000, headers={"content-type": "multipart/form-data; boundary=x"})
    assert r.status_code == 413
    # Quota: three a day.
    for k in range(3):
        upload(a, "v%d.c" % k, CHASER + b"/* %d */" % k)
    r = upload(a, "v9.c", CHASER + b"/* 9 */", expect=429)
    assert "quota" in r.text
    # Frozen before a final.
    o = organiser_settings(org, frozen="1")
    assert o.status_code == 200
    b = team(app, "beta")
    r = upload(b, "b.c", CHASER, expect=403)
    assert "frozen" in r.text


def organiser_settings(org, **kw):
    data = {"csrf": csrf_of(org, "/organiser"), "pairs_per_round": 2, "round_interval": 0, "upload_mib": 0.01,
            "uploads_per_day": 3, "scrimmages_per_day": 2, "scrimmage_pairs": 1}
    data.update(kw)
    return org.post("/organiser/settings", data=data)


@pytest.mark.parametrize("name,data,why", [
    ("bad.zip", b"PK\x03\x04 not really", "not a readable archive"),
    ("evil.zip", None, "only plain relative names"),
    ("link.tar", None, "not a plain file"),
    ("docs.zip", None, r"only C and C\+\+ sources"),
])
def test_malformed_archives_are_refused(name, data, why):
    if data is None:
        buf = io.BytesIO()
        if name == "evil.zip":
            with zipfile.ZipFile(buf, "w") as z:
                z.writestr("../../etc/x.c", CHASER)
        elif name == "docs.zip":
            with zipfile.ZipFile(buf, "w") as z:
                z.writestr("a.c", CHASER)
                z.writestr("run.sh", b"rm -rf /")
        else:
            with tarfile.open(fileobj=buf, mode="w") as t:
                info = tarfile.TarInfo("a.c")
                info.type, info.linkname = tarfile.SYMTYPE, "/etc/passwd"
                t.addfile(info)
        data = buf.getvalue()
    with pytest.raises(builds.BuildRefused, match=why):
        builds.unpack(name, data)


@pytest.mark.parametrize("source", [
    b'#include "/etc/passwd"\n',
    b"#include </etc/passwd>\n",
    b'#include "../../../../etc/passwd"\n',
    b'#define P "/etc/passwd"\n#include P\n',
    b'#inc\\\nlude "/etc/passwd"\n',
    b'#/**/include "/etc/passwd"\n',
    b'%:include "/etc/passwd"\n',
    b'__asm__(".incbin \\"/etc/passwd\\"");\n',
    b'#pragma GCC dependency "/etc/passwd"\n',
])
def test_a_source_reaching_outside_the_upload_is_refused_before_compiling(source):
    with pytest.raises(builds.BuildRefused, match="refused"):
        builds.compile_module({"m.c": CHASER + source}, header())


def test_a_huge_output_is_cut_and_a_build_that_never_ends_is_stopped():
    # 20000 warnings, each echoed with its line: megabytes of output.
    noisy = CHASER + b"".join(b"#warning %s\n" % (b"w" * 60) for _ in range(20000))
    module, log = builds.compile_module({"m.c": noisy}, header(), builds.Limits(wall_seconds=120))
    assert len(log) < builds.LOG_LIMIT + 200 and "the log is cut here" in log
    # Constant evaluation that would take minutes: stopped by the limits.
    forever = (b"constexpr long f(long n) { long s = 0; for (long i = 0; i < n; ++i) for (long j = 0; j < n; ++j)"
               b" s += i ^ j; return s; }\nstatic_assert(f(200000) != 1, \"\");\n")
    module, log = builds.compile_module({"m.cpp": forever}, header(), builds.Limits(wall_seconds=3, cpu_seconds=2))
    assert module is None
    assert "longer than 3 s" in log or "processor time" in log or "failed" in log


def test_the_compiler_has_no_network():
    # The namespace the compiler runs in has only a loopback that is down.
    import subprocess
    out = subprocess.run(builds._network_cut() + ["cat", "/proc/net/dev"], capture_output=True, text=True).stdout
    assert [l.split(":")[0].strip() for l in out.splitlines()[2:]] == ["lo"]


def test_a_slow_build_holds_up_neither_a_round_nor_more_builds_than_the_queue_takes(make_server, monkeypatch):
    import threading
    import time
    from sqlalchemy import func, select
    from tarvo_server.store import Match, Round, Version
    app, _ = make_server(build_jobs=1)
    server = app.state.server
    upload(team(app, "alpha"), "chaser.c", CHASER)
    upload(team(app, "beta"), "still.cpp", STILL)
    server.worker.build_pending()
    # Compiles held until the test lets them go.
    release, started = threading.Event(), threading.Event()
    real = builds.compile_module

    def slow(*args, **kw):
        started.set()
        assert release.wait(120)
        return real(*args, **kw)

    monkeypatch.setattr(builds, "compile_module", slow)
    server.builder.start()
    gamma = team(app, "gamma")
    upload(gamma, "chaser.c", CHASER + b"/* v1 */\n")
    upload(gamma, "chaser.c", CHASER + b"/* v2 */\n")
    assert started.wait(60)

    def states():
        with server.session() as db:
            return [v.state for v in db.scalars(select(Version).where(Version.team_id == gamma.team_id)
                                                .order_by(Version.id))]

    # A whole ranked round plays while the compile is held; the queue takes
    # one build at a time (build_jobs=1), the other waits in the store.
    played = threading.Thread(target=server.worker.step)
    played.start()
    played.join(120)
    assert not played.is_alive()
    with server.session() as db:
        assert [r.state for r in db.scalars(select(Round))] == ["done"]
        assert db.scalar(select(func.count()).select_from(Match)) == 2 * 2
    assert states() == ["building", "queued"]
    release.set()
    deadline = time.monotonic() + 120
    while states() != ["built", "built"] and time.monotonic() < deadline:
        time.sleep(0.05)
    assert states() == ["built", "built"]


def test_a_version_left_building_by_a_stopped_server_is_built_at_the_next_start(make_server):
    from tarvo_server.store import Version
    app, _ = make_server()
    a = team(app, "alpha")
    upload(a, "chaser.c", CHASER)
    with app.state.server.session() as db:
        db.get(Version, 1).state = "building"  # as a server killed mid-compile leaves it
        db.commit()
    app2, _ = make_server()
    assert app2.state.server.worker.build_pending() == 1
    with app2.state.server.session() as db:
        assert db.get(Version, 1).state == "built"


def test_a_web_process_leaves_the_build_queue_to_the_scheduler(make_server):
    # A web process started (or started again) while the scheduler compiles
    # must not put that version back in the queue: it would be built twice.
    import os
    from tarvo_server.app import create_app
    from tarvo_server.store import Version
    app, _ = make_server()
    upload(team(app, "alpha"), "chaser.c", CHASER)
    with app.state.server.session() as db:
        db.get(Version, 1).state = "building"
        db.commit()
    web = create_app(app.state.server.cfg, role="web", scheduler_pid=os.getpid())
    try:
        assert web.state.server.builder is None
        with app.state.server.session() as db:
            assert db.get(Version, 1).state == "building"
    finally:
        web.state.server.close()

"""The build queue: queued uploads compiled (in the sandbox of builds.py)
and loaded once in a module host, on a few threads of their own, so that a
long compile never holds up the scheduler's rounds. The queue is the
store's: a version is claimed (queued -> building) only when a build
thread is free for it, so no more than that many are in hand at once, and
a server stopped mid-build builds that version again when it starts."""

import concurrent.futures
import hashlib
import os
import threading
import traceback

from sqlalchemy import select, update

from tarvo.league import Entry
from tarvo.league.play import _load_error

from . import builds
from .store import Blob, Version


class Builder:
    def __init__(self, server, jobs=2):
        self.server = server
        self.cfg = server.cfg
        self.jobs = max(1, jobs)
        self.wake = threading.Event()
        self.stopping = threading.Event()
        self.thread = None
        self.pool = None
        self.busy = set()  # version ids being built now
        self.lock = threading.Lock()
        with server.session() as db:
            # What a server stopped mid-build left: built again.
            db.execute(update(Version).where(Version.state == "building").values(state="queued"))
            db.commit()

    def module_path(self, sha):
        return self.server.worker.module_path(sha)

    def running(self):
        return self.thread is not None and self.thread.is_alive()

    # --- one version ----------------------------------------------------
    def claim(self):
        """The oldest queued version, marked building; None when none waits."""
        with self.server.session() as db:
            v = db.scalars(select(Version).where(Version.state == "queued").order_by(Version.id)).first()
            if v is None:
                return None
            v.state = "building"
            db.commit()
            return v.id

    def build(self, vid):
        """Builds one claimed version and stores its state and log."""
        with self.server.session() as db:
            v = db.get(Version, vid)
            kind, filename, side = v.kind, v.filename, v.side
            data = db.get(Blob, v.sha256).data
        module, log = None, ""
        try:
            if kind == "so":
                module, log = data, "a built module: checked by loading it in a module host\n"
            else:
                files = builds.unpack(filename, data)
                module, log = builds.compile_module(files, self.server.header, self.cfg.build_limits,
                                                    workdir=os.path.join(self.cfg.data, "tmp"))
        except builds.BuildRefused as e:
            log = "refused: %s\n" % e
        except Exception as e:  # the builder goes on with the next upload
            log = "the build could not run: %s\n" % e
        state, msha = "failed", None
        if module is not None:
            msha = hashlib.sha256(module).hexdigest()
            path = self.module_path(msha)
            if not os.path.exists(path):
                tmp = path + ".%d.%d.tmp" % (os.getpid(), threading.get_ident())
                with open(tmp, "wb") as f:
                    f.write(module)
                os.replace(tmp, path)
            err = _load_error(Entry(path, side), self.server.worker.match_settings())
            if err:
                log += "the module cannot play: %s\n" % err.replace(path, "module.so")
            else:
                state = "built"
                log += "built: module SHA-256 %s\n" % msha
        with self.server.session() as db:
            v = db.get(Version, vid)
            v.state, v.log, v.module_sha256 = state, log, msha if state == "built" else None
            db.commit()

    def build_pending(self):
        """Builds every queued version in this thread; returns how many."""
        n = 0
        while True:
            vid = self.claim()
            if vid is None:
                return n
            self.build(vid)
            n += 1

    # --- the queue's own threads ------------------------------------------
    def _done(self, vid, fut):
        with self.lock:
            self.busy.discard(vid)
        try:
            fut.result()
        except Exception as e:
            # Not the upload's fault (the store, the module host): said in
            # its log, and the server's, rather than left building.
            self.server.log("the builder: %s" % traceback.format_exc(limit=3))
            try:
                with self.server.session() as db:
                    v = db.get(Version, vid)
                    if v is not None and v.state == "building":
                        v.state, v.log = "failed", "the build could not run: %s\n" % e
                        db.commit()
            except Exception:
                pass
        self.wake.set()

    def run(self):
        while not self.stopping.is_set():
            try:
                while len(self.busy) < self.jobs and not self.stopping.is_set():
                    vid = self.claim()
                    if vid is None:
                        break
                    with self.lock:
                        self.busy.add(vid)
                    fut = self.pool.submit(self.build, vid)
                    fut.add_done_callback(lambda f, vid=vid: self._done(vid, f))
            except Exception:
                self.server.log("the builder: %s" % traceback.format_exc(limit=3))
            self.wake.wait(self.cfg.poll_seconds)
            self.wake.clear()

    def start(self):
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.jobs, thread_name_prefix="tarvo-build")
        self.thread = threading.Thread(target=self.run, name="tarvo-builder", daemon=True)
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.wake.set()
        if self.thread is not None:
            self.thread.join(30)
        if self.pool is not None:
            # A compile in hand ends with its own wall-time limit; the
            # version is built again at the next start.
            self.pool.shutdown(wait=False, cancel_futures=True)

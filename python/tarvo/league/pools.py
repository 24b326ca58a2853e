"""Where the parts are played: worker processes on this machine, or a Dask
cluster."""

import ctypes
import os
import signal
from typing import Any, Iterable, Optional

from .entries import PythonEntry
from .play import play_part, set_machine_jobs

# Only the league's own modules use these pools.
__all__ = []  # type: ignore[var-annotated]

_PR_SET_PDEATHSIG = 1


def _worker_start(parent, nice=0):
    """In each worker, first: it ends when the league ends, however the
    league ends (a kill leaves no worker playing on under PID 1), and
    Ctrl-C is the league's to answer, not the worker's (the league keeps
    what finished and ends its workers itself)."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    if os.getppid() != parent:  # the league died before the line above
        os._exit(1)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    if nice:
        os.nice(nice)  # its module hosts inherit it


class _LocalPool:
    """Parts played by worker processes on this machine."""

    def __init__(self, jobs, nice=0):
        # The workers, forked from here, play this many matches at once on
        # this machine. The parent-death signal is bound to the thread that
        # forks them: a pool lives in the thread that made it.
        set_machine_jobs(jobs)
        self.jobs = jobs
        import concurrent.futures
        import multiprocessing
        self.pool = concurrent.futures.ProcessPoolExecutor(
            max_workers=jobs, mp_context=multiprocessing.get_context("fork"),
            initializer=_worker_start, initargs=(os.getpid(), nice))
        # Parts queued for workers that are gone (ended by close(), or
        # killed) would otherwise hold the exit: the queue's feeder waits to
        # hand them over, and the pool's own clean-up waits for the feeder.
        queue = getattr(self.pool, "_call_queue", None)
        if queue is not None:
            queue.cancel_join_thread()

    def submit(self, *args: Any) -> Any:
        return self.pool.submit(play_part, *args)

    def as_completed(self, futures: Iterable[Any]) -> Iterable[Any]:
        import concurrent.futures
        return concurrent.futures.as_completed(futures)

    def ship(self, entry: Any) -> Any:
        # The workers are forked from this process: an entry's sealed copy
        # is theirs as well.
        return entry

    def close(self):
        """Ends the workers now: what they are playing is not waited for
        (whatever finished has been stored by then)."""
        processes = list((getattr(self.pool, "_processes", None) or {}).values())
        self.pool.shutdown(wait=False, cancel_futures=True)
        for p in processes:
            try:
                p.kill()
            except (OSError, ValueError, AttributeError):
                pass
        for p in processes:
            try:
                p.join(5)
            except (OSError, ValueError, AssertionError):
                pass


class _DaskPool:
    """Parts played on a Dask cluster; modules go by content."""

    def __init__(self, scheduler: Optional[str], workers: Optional[int]) -> None:
        from distributed import Client, LocalCluster
        self.cluster: Any = None
        if scheduler:
            self.client = Client(scheduler)
        else:
            self.cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                                        processes=True, host="127.0.0.1", dashboard_address=None)
            self.client = Client(self.cluster)
        self.shipped: dict[Any, Any] = {}
        try:
            self.jobs = max(1, sum(w.get("nthreads", 1) for w in
                                   self.client.scheduler_info().get("workers", {}).values()))
        except Exception:
            self.jobs = workers or os.cpu_count() or 1

    def ship(self, entry: Any) -> Any:
        if isinstance(entry, PythonEntry):
            return entry  # pickled with each part
        # The entry with the bytes that were hashed: each worker plays its
        # own sealed copy of them, never the file.
        if entry.key not in self.shipped:
            [self.shipped[entry.key]] = self.client.scatter([entry], broadcast=True)
        return self.shipped[entry.key]

    def submit(self, *args: Any) -> Any:
        return self.client.submit(play_part, *args, key="tarvo-league-%s" % os.urandom(8).hex(),
                                  retries=2)

    def as_completed(self, futures: Iterable[Any]) -> Iterable[Any]:
        from distributed import as_completed
        return as_completed(list(futures))

    def close(self) -> None:
        self.client.close()
        if self.cluster is not None:
            self.cluster.close()

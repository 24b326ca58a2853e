"""Where the parts are played: worker processes on this machine, or a Dask
cluster."""

import os
from typing import Any, Iterable, Optional

from .entries import PythonEntry
from .play import play_part, set_machine_jobs

__all__ = []  # type: list[str]


class _LocalPool:
    """Parts played by worker processes on this machine."""

    def __init__(self, jobs: int) -> None:
        # The workers, forked from here, play this many matches at once on
        # this machine.
        set_machine_jobs(jobs)
        import concurrent.futures
        import multiprocessing
        self.pool = concurrent.futures.ProcessPoolExecutor(
            max_workers=jobs, mp_context=multiprocessing.get_context("fork"))

    def submit(self, *args: Any) -> Any:
        return self.pool.submit(play_part, *args)

    def as_completed(self, futures: Iterable[Any]) -> Iterable[Any]:
        import concurrent.futures
        return concurrent.futures.as_completed(futures)

    def ship(self, entry: Any) -> Any:
        # The workers are forked from this process: an entry's sealed copy
        # is theirs as well.
        return entry

    def close(self) -> None:
        self.pool.shutdown(wait=False, cancel_futures=True)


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
        self.shipped: dict[tuple[str, int], Any] = {}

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

"""transcode: the inputs planned on the client, converted in batches on the cluster's workers."""

from __future__ import annotations

import contextlib
import os
import posixpath
import sys
from typing import Iterator, Optional, Sequence, Tuple, Union

import dask
import fsspec
from distributed import Client, LocalCluster, as_completed
from tqdm import tqdm

from .._options import encode_settings
from . import _store
from ._convert import Settings
from ._inputs import Job, plan
from ._report import FAILED, OK, SKIPPED, Report, row
from ._worker import transcode_batch


def _box(max_size: Union[None, int, Tuple[int, int]]) -> Optional[Tuple[int, int]]:
    if max_size is None:
        return None
    box = (max_size, max_size) if isinstance(max_size, int) else tuple(max_size)
    if len(box) != 2 or not all(isinstance(side, int) and side > 0 for side in box):
        raise ValueError(f"max_size must be a positive int or (width, height), not {max_size!r}")
    return box


# Dask settings of the clusters vexa starts: their dashboard is nobody's to look at, so the
# statistical profiler (a stack sample of the running task every 10 ms) is off, and the event-loop
# and system monitors that feed the dashboard look seldom. On two cores they took 0.15 s of CPU
# per second between them, as much as a worker spends on 150 files; 0.04 s so.
_QUIET = {
    "distributed.worker.profile.enabled": False,
    "distributed.admin.tick.interval": "1s",
    "distributed.admin.system-monitor.interval": "5s",
}


# Files per task when the caller leaves it to transcode: past about a hundred, a task's own cost
# (some milliseconds of the scheduler's and the worker's CPU) is a small part of its files'.
_BATCH_SIZE = 128
# Tasks per worker thread at least, so that the last ones to finish end close together.
_TASKS_PER_THREAD = 4


def _batch_size(files: int, threads: int) -> int:
    return max(1, min(_BATCH_SIZE, -(-files // (_TASKS_PER_THREAD * max(threads, 1)))))


def local_cluster(workers: Optional[int] = None) -> LocalCluster:
    """The local cluster :func:`transcode` starts when given no client: ``workers`` processes (one
    per core) of one thread each, with Dask's profiler off and its monitors slowed, which cost
    more CPU than a worker's share of the work can spare. For running other jobs beside
    transcodes on the same cluster; close it (or use it in a ``with`` block) when done.

    >>> with local_cluster() as cluster, distributed.Client(cluster) as client:
    ...     report = transcode("photos/", "jpeg/", client=client)
    """
    count = workers or len(os.sched_getaffinity(0))
    # The scheduler reads the settings as it starts; the nannies take them as their own, for the
    # worker processes they start and those they start again after one died (what they copy of
    # the settings in force is restored when the `with` ends).
    with dask.config.set(_QUIET):
        return LocalCluster(
            n_workers=count,
            threads_per_worker=1,
            processes=True,
            dashboard_address=":0",
            config=_QUIET,
        )


@contextlib.contextmanager
def _client(client: Union[None, str, Client], workers: Optional[int]) -> Iterator[Client]:
    """The given client; a client of the scheduler at an address; or a local cluster, closed
    afterwards."""
    if isinstance(client, Client):
        yield client
        return
    if isinstance(client, str):
        with Client(client) as connected:
            yield connected
        return
    with local_cluster(workers) as cluster, Client(cluster) as local:
        yield local


def transcode(
    sources: Union[str, "os.PathLike[str]", Sequence[str]],
    destination: Union[str, "os.PathLike[str]"],
    *,
    quality: int = 85,
    subsampling: str = "420",
    restart_interval: Optional[int] = None,
    max_size: Union[None, int, Tuple[int, int]] = None,
    client: Union[None, str, Client] = None,
    workers: Optional[int] = None,
    skip_existing: bool = True,
    retries: int = 1,
    batch_size: Optional[int] = None,
    progress: Optional[bool] = None,
    storage_options: Optional[dict] = None,
) -> Report:
    """Convert every image under ``sources`` into a JPEG file under ``destination``.

    ``sources`` is a folder (searched at any depth), a glob, a file, or a list of them, as paths
    or fsspec URLs (``s3://``, ``gs://``, ``memory://``...); the inputs are the files ending in
    .jpg, .jpeg, .png, .tif, .tiff, .bmp, .ppm, .pgm or .webp (any case), others are left alone.
    JPEG files are decoded by vexa, the others by Pillow; grey pictures stay grey; all are turned
    upright by their EXIF orientation. ``max_size`` (an int, or (width, height)) shrinks larger
    pictures to fit inside it, JPEG files through a scaled decode first.

    Each output keeps its input's relative path and stem (``photos/a.PNG`` gives
    ``photos/a.jpg``) and is written whole or not at all; an input whose output name another
    input of its folder already takes fails, naming the other. An existing output is skipped
    (``skip_existing``), so a run that was stopped resumes, and a second run retries what failed.

    ``client`` is a ``distributed.Client``, a scheduler's address, or None for a local cluster of
    ``workers`` processes (one per core). Tasks take ``batch_size`` files each (None: 128, or
    fewer where that would leave a worker thread fewer than 4 tasks) and are retried
    ``retries`` times; a worker that dies has its tasks done by others. A bad file never stops
    the others: it becomes a failed row of the report, which lists every input exactly once.
    ``progress`` shows a bar on standard error (None: when it is a terminal).

    >>> report = transcode("photos/", "jpeg/", max_size=2048)
    >>> print(report); report.to_jsonl("report.jsonl")
    """
    encode_settings(quality, subsampling, restart_interval)  # wrong options fail here, not per file
    settings = Settings(quality, subsampling, _box(max_size))
    if (batch_size is not None and batch_size < 1) or retries < 0:
        raise ValueError("batch_size must be at least 1 and retries at least 0")
    storage_options = storage_options or {}
    destination = os.fspath(destination)
    sources = os.fspath(sources) if isinstance(sources, os.PathLike) else sources
    jobs, rows = plan(sources, destination, storage_options)

    fs, root = fsspec.core.url_to_fs(destination, **storage_options)

    def output_of(job: Job) -> str:
        """The output as the report names it: a plain path on the local disk, a URL elsewhere."""
        output = posixpath.join(root, job.output)
        return output if _store.local(fs) else fs.unstrip_protocol(output)

    present = _store.existing(fs, root) if skip_existing else set()
    pending = []
    for job in jobs:
        if job.output in present:
            rows.append(row(job.name, output_of(job), SKIPPED))
        else:
            pending.append(job)
    _store.sweep(fs, root)

    shown = sys.stderr.isatty() if progress is None else progress
    with (
        _client(client, workers) as connected,
        tqdm(
            total=len(pending), unit="file", disable=not shown or not pending, file=sys.stderr
        ) as bar,
    ):
        size = batch_size or _batch_size(len(pending), sum(connected.nthreads().values()))
        batches = [pending[start : start + size] for start in range(0, len(pending), size)]
        futures = {
            connected.submit(
                transcode_batch,
                [(job.url, job.output) for job in batch],
                destination,
                storage_options,
                settings,
                retries=retries,
                pure=False,
            ): batch
            for batch in batches
        }
        failed = 0
        for future in as_completed(futures):
            batch = futures[future]
            # A result that a dying worker held is computed again elsewhere: the future may be
            # pending again by now, and result() waits for it.
            try:
                outcomes = future.result()
            except Exception as error:  # the task failed every time (its workers died)
                reason = f"{type(error).__name__}: {error}"
                done = [row(job.name, None, FAILED, reason) for job in batch]
            else:
                done = [
                    row(job.name, output_of(job) if status == OK else None, status, *details)
                    for job, (status, *details) in zip(batch, outcomes)
                ]
            rows.extend(done)
            failed += sum(1 for entry in done if entry["status"] == FAILED)
            bar.set_postfix(failed=failed, refresh=False)
            bar.update(len(batch))
    _store.sweep(fs, root)
    rows.sort(key=lambda entry: entry["input"])
    return Report(rows)

"""The task a worker runs: a batch of inputs converted and written, each an outcome that the
client makes a report row of."""

from __future__ import annotations

import os
import posixpath
import threading
import time
from typing import List, Optional, Tuple, Union

import fsspec

from . import _store
from ._convert import Settings, convert
from ._report import FAILED, OK

_LOCAL = "file://"
# Each thread's read buffer, kept between files and tasks (a worker runs a task per thread): a
# fresh one per file would be memory the kernel maps and zeroes page by page, and Dask's workers
# hand every allocation of more than 64 KiB straight back to it (MALLOC_TRIM_THRESHOLD_), so that
# even malloc's reuse is lost.
_local = threading.local()


def _read_local(path: str) -> memoryview:
    """The file's bytes in the calling thread's buffer, valid until its next read."""
    buffer = getattr(_local, "buffer", None) or bytearray(1 << 20)
    descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        size = os.fstat(descriptor).st_size
        if len(buffer) <= size:  # one byte to spare, so that the end shows in the first read
            buffer = bytearray(max(size + 1, 2 * len(buffer)))
        view, filled = memoryview(buffer), 0
        while True:
            if filled == len(buffer):  # grown since the stat
                buffer = buffer + bytearray(len(buffer))
                view = memoryview(buffer)
            count = os.readv(descriptor, [view[filled:]])
            if count == 0:
                _local.buffer = buffer
                return view[:filled]
            filled += count
    finally:
        os.close(descriptor)


def _read(url: str, storage_options: dict) -> Union[bytes, memoryview]:
    if url.startswith(_LOCAL):  # the local disk straight through: fsspec's layer costs more
        return _read_local(url[len(_LOCAL) :])
    with fsspec.open(url, "rb", **storage_options) as file:
        return file.read()


# One file's outcome as the worker sends it back: status, reason (why it failed, or the damage its
# decode got past), bytes in and out, seconds. The client makes the report's rows from them and the
# paths it holds already: a batch of 128 crosses in 3 KB rather than 18.
Outcome = Tuple[str, Optional[str], int, int, float]


def transcode_batch(
    files: List[Tuple[str, str]], destination: str, storage_options: dict, settings: Settings
) -> List[Outcome]:
    """Each (input URL, output path relative to the destination) converted, in order."""
    fs, root = fsspec.core.url_to_fs(destination, **storage_options)
    outcomes = []
    for url, relative in files:
        start = time.perf_counter()
        try:
            data = _read(url, storage_options)
            jpeg, damage = convert(data, settings)
            _store.write(fs, posixpath.join(root, relative), jpeg)
        except Exception as error:  # a bad file is a row of the report, never the batch's end
            reason = f"{type(error).__name__}: {error}"
            outcomes.append((FAILED, reason, 0, 0, time.perf_counter() - start))
            continue
        note = None if damage is None else f"converted past damaged data: {damage}"
        outcomes.append((OK, note, len(data), len(jpeg), time.perf_counter() - start))
    return outcomes

"""The task a worker runs: a batch of inputs converted and written, each a report row."""

from __future__ import annotations

import os
import posixpath
import time
from typing import Dict, List, Union

import fsspec

from . import _store
from ._convert import Settings, convert
from ._inputs import Job
from ._report import FAILED, OK, row

_LOCAL = "file://"
# The worker's read buffer, kept between files and tasks: a fresh one per file would be memory
# the kernel maps and zeroes page by page, and Dask's workers hand every allocation of more than
# 64 KiB straight back to it (MALLOC_TRIM_THRESHOLD_), so that even malloc's reuse is lost.
_buffer = bytearray(1 << 20)


def _read_local(path: str) -> memoryview:
    """The file's bytes in the worker's buffer, valid until the next read."""
    global _buffer
    descriptor = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
    try:
        size = os.fstat(descriptor).st_size
        if len(_buffer) <= size:  # one byte to spare, so that the end shows in the first read
            _buffer = bytearray(max(size + 1, 2 * len(_buffer)))
        view, filled = memoryview(_buffer), 0
        while True:
            if filled == len(_buffer):  # grown since the stat
                _buffer = _buffer + bytearray(len(_buffer))
                view = memoryview(_buffer)
            count = os.readv(descriptor, [view[filled:]])
            if count == 0:
                return view[:filled]
            filled += count
    finally:
        os.close(descriptor)


def _read(url: str, storage_options: dict) -> Union[bytes, memoryview]:
    if url.startswith(_LOCAL):  # the local disk straight through: fsspec's layer costs more
        return _read_local(url[len(_LOCAL) :])
    with fsspec.open(url, "rb", **storage_options) as file:
        return file.read()


def transcode_batch(
    jobs: List[Job], destination: str, storage_options: dict, settings: Settings
) -> List[Dict[str, object]]:
    fs, root = fsspec.core.url_to_fs(destination, **storage_options)
    rows = []
    for job in jobs:
        start = time.perf_counter()
        output = posixpath.join(root, job.output)
        shown = output if _store.local(fs) else fs.unstrip_protocol(output)
        try:
            data = _read(job.url, storage_options)
            jpeg, damage = convert(data, settings)
            _store.write(fs, output, jpeg)
        except Exception as error:  # a bad file is a row of the report, never the batch's end
            rows.append(
                row(
                    job.name,
                    None,
                    FAILED,
                    f"{type(error).__name__}: {error}",
                    seconds=time.perf_counter() - start,
                )
            )
            continue
        note = None if damage is None else f"converted past damaged data: {damage}"
        rows.append(
            row(job.name, shown, OK, note, len(data), len(jpeg), time.perf_counter() - start)
        )
    return rows

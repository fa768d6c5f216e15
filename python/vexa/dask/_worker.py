"""The task a worker runs: a batch of inputs converted and written, each a report row."""

from __future__ import annotations

import posixpath
import time
from typing import Dict, List

import fsspec

from . import _store
from ._convert import Settings, convert
from ._inputs import Job
from ._report import FAILED, OK, row

_LOCAL = "file://"


def _read(url: str, storage_options: dict) -> bytes:
    if url.startswith(_LOCAL):  # the local disk straight through: fsspec's layer costs more
        with open(url[len(_LOCAL) :], "rb") as file:
            return file.read()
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

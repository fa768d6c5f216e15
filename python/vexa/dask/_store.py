"""Outputs written whole or not at all: on a local disk under a temporary name that is then
renamed, on object stores in one put, which appears whole or not at all by itself."""

from __future__ import annotations

import posixpath
import secrets

import fsspec

# The ending of the temporary names; a transcode removes those a killed worker left behind.
PARTIAL = ".vexa-partial"


def _local(fs: fsspec.AbstractFileSystem) -> bool:
    return "file" in fs.protocol


def write(fs: fsspec.AbstractFileSystem, path: str, data: bytes) -> None:
    folder, name = posixpath.split(path)
    if folder:
        fs.makedirs(folder, exist_ok=True)
    if not _local(fs):
        fs.pipe_file(path, data)
        return
    temporary = posixpath.join(folder, f".{name}.{secrets.token_hex(4)}{PARTIAL}")
    try:
        with fs.open(temporary, "wb") as file:
            file.write(data)
        fs.mv(temporary, path)
    except BaseException:
        if fs.exists(temporary):
            fs.rm(temporary)
        raise


def existing(fs: fsspec.AbstractFileSystem, root: str) -> set:
    """The outputs already under root, as paths relative to it."""
    if not fs.exists(root):
        return set()
    return {posixpath.relpath(path, root) for path in fs.find(root) if not path.endswith(PARTIAL)}


def sweep(fs: fsspec.AbstractFileSystem, root: str) -> None:
    """Removes the temporary files of writes that never finished."""
    if fs.exists(root):
        for path in fs.find(root):
            if path.endswith(PARTIAL):
                fs.rm(path)

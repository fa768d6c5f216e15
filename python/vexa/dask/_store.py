"""Outputs written whole or not at all: on a local disk under a temporary name that is then
renamed, on object stores in one put, which appears whole or not at all by itself. A transcode
removes the temporary files a killed worker left behind."""

from __future__ import annotations

import os
import posixpath
from typing import Union

import fsspec

from .._image_files import PARTIAL, write_atomically


def local(fs: fsspec.AbstractFileSystem) -> bool:
    return "file" in fs.protocol


def write(fs: fsspec.AbstractFileSystem, path: str, data: Union[bytes, memoryview]) -> None:
    folder = posixpath.dirname(path)
    if not local(fs):
        if folder:
            fs.makedirs(folder, exist_ok=True)
        fs.pipe_file(path, data)
        return
    # The local disk straight through the os module: fsspec's layer costs more than the write.
    # The folder is made when the write finds it missing, once, rather than asked for each file.
    try:
        write_atomically(path, data)
    except FileNotFoundError:
        if not folder:
            raise
        os.makedirs(folder, exist_ok=True)
        write_atomically(path, data)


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

"""Outputs written whole or not at all: on a local disk under a temporary name that is then
renamed, on object stores in one put, which appears whole or not at all by itself. A transcode
removes the temporary files a killed worker left behind."""

from __future__ import annotations

import os
import posixpath
from typing import List, Union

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


def url(fs: fsspec.AbstractFileSystem, path: str) -> str:
    """The path as a URL of its file system; a local path as fsspec writes it, without the
    normalising that fsspec repeats for every path (the paths here are normal already)."""
    return "file://" + path if local(fs) else fs.unstrip_protocol(path)


def find(fs: fsspec.AbstractFileSystem, root: str) -> List[str]:
    """The files under root at any depth, sorted, as fs.find gives them (symbolic links to
    folders followed). On the local disk through os.walk: fsspec's listing stats every file
    and normalises every path again, 20 ms a thousand files, a few percent of a transcode."""
    if not local(fs):
        return fs.find(root)
    found = []
    for folder, _, names in os.walk(root, followlinks=True):
        found.extend(posixpath.join(folder, name) for name in names)
    return sorted(found)


def relative(path: str, root: str) -> str:
    """The path relative to the folder root it lies under."""
    prefix = root.rstrip("/") + "/"
    return path[len(prefix) :] if path.startswith(prefix) else posixpath.relpath(path, root)


def existing(fs: fsspec.AbstractFileSystem, root: str) -> set:
    """The outputs already under root, as paths relative to it."""
    if not fs.exists(root):
        return set()
    return {relative(path, root) for path in find(fs, root) if not path.endswith(PARTIAL)}


def sweep(fs: fsspec.AbstractFileSystem, root: str) -> None:
    """Removes the temporary files of writes that never finished."""
    if fs.exists(root):
        for path in find(fs, root):
            if path.endswith(PARTIAL):
                fs.rm(path)

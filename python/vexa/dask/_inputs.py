"""Which files a transcode converts, and the output each one gets."""

from __future__ import annotations

import posixpath
from dataclasses import dataclass
from typing import Dict, Iterable, List, Sequence, Tuple, Union

import fsspec

from ._report import FAILED, row
from ._store import find, local, relative, url

IMAGE_EXTENSIONS = {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".bmp", ".ppm", ".pgm", ".webp"}
GLOB_CHARACTERS = "*?["


@dataclass(frozen=True)
class Job:
    """One input: where a worker reads it, the name the report gives it, and its output's path
    relative to the destination."""

    url: str
    name: str
    output: str


def _name(fs: fsspec.AbstractFileSystem, path: str) -> str:
    """The input as its user knows it: a plain path on the local disk, a URL elsewhere."""
    return path if local(fs) else url(fs, path)


def _found_in(
    source: str, storage_options: dict, excluded: str
) -> Iterable[Tuple[fsspec.AbstractFileSystem, str, str]]:
    """(file system, path, path relative to the source's root) of the files a source names: a
    folder's files at any depth, a glob's matches, or one file; none under the URL `excluded`."""
    fs, path = fsspec.core.url_to_fs(source, **storage_options)
    if any(character in path for character in GLOB_CHARACTERS):
        parts = path.split("/")
        fixed = next(
            index for index, part in enumerate(parts) if any(c in part for c in GLOB_CHARACTERS)
        )
        root, paths = "/".join(parts[:fixed]), [p for p in fs.glob(path) if fs.isfile(p)]
    elif fs.isdir(path):
        root, paths = path.rstrip("/"), find(fs, path)
    else:
        root, paths = posixpath.dirname(path), [path]
    for found in sorted(paths):
        if url(fs, found).startswith(excluded):
            continue
        yield fs, found, relative(found, root) if root else found


def plan(
    sources: Union[str, Sequence[str]], destination: str, storage_options: dict
) -> Tuple[List[Job], List[Dict[str, object]]]:
    """The jobs, and the failed rows of inputs whose output name an earlier input of the same
    folder took (photos/a.PNG and photos/a.jpg both make photos/a.jpg)."""
    if isinstance(sources, str) or not isinstance(sources, Iterable):
        sources = [sources]
    # The destination holds only outputs, even inside a source folder.
    destination_fs, destination_path = fsspec.core.url_to_fs(destination, **storage_options)
    excluded = destination_fs.unstrip_protocol(destination_path).rstrip("/") + "/"
    jobs, refused, taken = [], [], {}
    seen = set()
    for source in sources:
        for fs, path, inner in _found_in(str(source), storage_options, excluded):
            if posixpath.splitext(path)[1].lower() not in IMAGE_EXTENSIONS:
                continue  # not an image: left alone, and not in the report
            name = _name(fs, path)
            if name in seen:
                continue  # named by two sources
            seen.add(name)
            output = posixpath.splitext(inner)[0] + ".jpg"
            if output in taken:
                refused.append(
                    row(name, None, FAILED, f"its output {output} is taken by {taken[output]}")
                )
                continue
            taken[output] = name
            jobs.append(Job(url(fs, path), name, output))
    return jobs, refused

"""JPEG files on disk: read and decoded, encoded and written whole or not at all."""

from __future__ import annotations

import os
import secrets
from typing import Any, Union

import numpy as np

from ._codec import decode, encode

Path = Union[str, "os.PathLike[str]"]


def imread(path: Path, **options: Any) -> np.ndarray:
    """Decode the JPEG file at ``path``; the options are :func:`vexa.decode`'s.

    >>> pixels = vexa.imread("photo.jpg", apply_exif_orientation=True)
    """
    return decode(os.fspath(path), **options)


def imwrite(path: Path, image: np.ndarray, **options: Any) -> None:
    """Encode ``image`` and write it to ``path`` atomically: the file appears whole under its
    name or not at all (a temporary file beside it is renamed), and an existing file is replaced.
    The options are :func:`vexa.encode`'s.

    >>> vexa.imwrite("out.jpg", pixels, quality=90)
    """
    jpeg = encode(image, **options)
    target = os.fspath(path)
    folder, name = os.path.split(target)
    temporary = os.path.join(folder, f".{name}.{secrets.token_hex(4)}.tmp")
    # O_EXCL: never write through a name someone else put there; 0o666 less the umask, as a
    # plain open() would create it.
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    try:
        with os.fdopen(descriptor, "wb") as file:
            file.write(jpeg)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise

"""JPEG files on disk: read and decoded, encoded and written whole or not at all."""

from __future__ import annotations

import os
from typing import Any, Union

import numpy as np

from ._codec import decode, encode
from ._image_files import write_atomically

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
    write_atomically(path, encode(image, **options))

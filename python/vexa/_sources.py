"""Where the bytes of a JPEG file come from: a buffer the caller holds, or a path."""

from __future__ import annotations

import os
from typing import Union

Source = Union[bytes, bytearray, memoryview, "os.PathLike[str]", str, object]


def bytes_of(data: Source) -> object:
    """The object whose buffer holds the file: ``data`` itself, or the file a path names."""
    if isinstance(data, (str, os.PathLike)):
        with open(data, "rb") as file:
            return file.read()
    return data

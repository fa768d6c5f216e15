"""Image files other than JPEG, as the command and the transcodes read and write them: Pillow's
formats, binary PGM/PPM (16-bit for 12-bit pictures) and numpy's .npy; and files written whole or
not at all."""

from __future__ import annotations

import io
import itertools
import os
import re
import secrets
from typing import Optional, Union

import numpy as np
from PIL import Image, ImageOps

from ._codec import Codec
from ._header import read_header

_GREY_MODES = {"1", "LA", "La"}
_ORIENTATION = 0x0112  # the EXIF tag
WRITTEN_EXTENSIONS = (".png", ".ppm", ".pgm", ".pnm", ".tif", ".tiff", ".npy")


# The ending of the temporary names of files being written; what a killed process leaves behind.
PARTIAL = ".vexa-partial"
_names = itertools.count()
_token = secrets.token_hex(4)


def _renew_token() -> None:
    global _token
    _token = secrets.token_hex(4)


# A forked child would count through its parent's names.
os.register_at_fork(after_in_child=_renew_token)


def write_atomically(
    path: Union[str, "os.PathLike[str]"], data: Union[bytes, bytearray, memoryview]
) -> None:
    """Writes the file under a temporary name beside it, then renames it: it appears whole or
    not at all, and replaces an existing file."""
    target = os.fspath(path)
    folder, name = os.path.split(target)
    temporary = os.path.join(folder, f".{name}.{_token}{next(_names):x}{PARTIAL}")
    # O_EXCL: never write through a name someone else put there; 0o666 less the umask, as a
    # plain open() would create it.
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    try:
        try:
            with memoryview(data) as remaining:
                while remaining:
                    remaining = remaining[os.write(descriptor, remaining) :]
        finally:
            os.close(descriptor)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise


_PNM_HEADER = re.compile(rb"P([56])\s+(\d+)\s+(\d+)\s+255\s")


def _netpbm_pixels(data: bytes) -> Optional[np.ndarray]:
    """An 8-bit binary PGM or PPM as a view of its bytes, or None for any other file: the
    commonest raw format needs no decoder and no copy."""
    header = _PNM_HEADER.match(data)
    if header is None:
        return None
    width, height = int(header[2]), int(header[3])
    shape = (height, width, 3) if header[1] == b"6" else (height, width)
    # Multiplied out: numpy's prod of a tuple costs more than the header's parse.
    size = width * height * (3 if len(shape) == 3 else 1)
    if len(data) - header.end() < size:
        return None  # cut short: Pillow says so in its own words
    return np.frombuffer(data, np.uint8, size, header.end()).reshape(shape)


def pillow_pixels(data: bytes) -> np.ndarray:
    """An image file Pillow reads (8-bit PGM and PPM read here directly), upright by its EXIF
    orientation: grey as (height, width) uint8 (deeper grey into 8 bits), everything else as
    RGB."""
    netpbm = _netpbm_pixels(data)
    if netpbm is not None:
        return netpbm
    with Image.open(io.BytesIO(data)) as image:
        if image.getexif().get(_ORIENTATION, 1) != 1:
            image = ImageOps.exif_transpose(image)
        if image.mode in ("L", "RGB"):
            return np.asarray(image)
        if image.mode in _GREY_MODES:
            return np.asarray(image.convert("L"))
        if image.mode.startswith("I") or image.mode == "F":
            top = 255 if image.mode == "F" else 65535
            return (np.clip(np.asarray(image), 0, top) * (255 / top) + 0.5).astype(np.uint8)
        return np.asarray(image.convert("RGB"))


def read_pixels(data: bytes, codec: Codec) -> np.ndarray:
    """Any image file's pixels, upright: JPEG files through vexa (grey stays grey, 12-bit stays
    12-bit), .npy arrays as they are, the others through Pillow."""
    if data[:2] == b"\xff\xd8":
        mode = "L" if read_header(data).channels == 1 else "RGB"
        return codec.decode(data, mode=mode, apply_exif_orientation=True)
    if data[:6] == b"\x93NUMPY":
        return np.load(io.BytesIO(data), allow_pickle=False)
    return pillow_pixels(data)


def encoded_as(pixels: np.ndarray, extension: str) -> bytes:
    """The file of that extension holding the pixels: PNG or TIFF (8-bit, or 16-bit grey), PGM
    or PPM by the channels (maximum 4095 for 12-bit samples), or .npy."""
    extension = extension.lower()
    if extension == ".npy":
        buffer = io.BytesIO()
        np.save(buffer, pixels, allow_pickle=False)
        return buffer.getvalue()
    if extension in (".ppm", ".pgm", ".pnm"):
        kind = "P6" if pixels.ndim == 3 else "P5"
        deep = pixels.dtype == np.uint16
        header = f"{kind}\n{pixels.shape[1]} {pixels.shape[0]}\n{4095 if deep else 255}\n"
        return header.encode() + pixels.astype(">u2" if deep else np.uint8).tobytes()
    if extension in (".png", ".tif", ".tiff"):
        if pixels.dtype == np.uint16 and pixels.ndim == 3:
            raise ValueError("16-bit colour pictures are written as .ppm or .npy only")
        buffer = io.BytesIO()
        Image.fromarray(pixels).save(buffer, format="PNG" if extension == ".png" else "TIFF")
        return buffer.getvalue()
    raise ValueError(
        f"no image format for {extension!r}: use one of {', '.join(WRITTEN_EXTENSIONS)}"
    )

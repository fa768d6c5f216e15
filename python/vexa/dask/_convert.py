"""One input's bytes into a JPEG file's, on a worker: JPEG files decoded by vexa (scaled on the
way down where a maximum size asks for it), other images read by Pillow; grey stays grey."""

from __future__ import annotations

import threading
import warnings
from dataclasses import dataclass
from typing import Optional, Tuple

import numpy as np
from PIL import Image

import vexa
from vexa._image_files import pillow_pixels

_local = threading.local()


@dataclass(frozen=True)
class Settings:
    quality: int
    subsampling: str
    max_size: Optional[Tuple[int, int]]  # the box the output must fit in


def codec() -> vexa.Codec:
    """The calling thread's codec, kept between tasks. A worker runs a task per thread, and a
    Codec serves one thread at a time; each call stays on its task's thread."""
    kept = getattr(_local, "codec", None)
    if kept is None:
        kept = _local.codec = vexa.Codec(threads=1)
    return kept


def fitted(width: int, height: int, box: Optional[Tuple[int, int]]) -> Tuple[int, int]:
    """The size inside the box with the picture's proportions; never larger than the picture."""
    if box is None or (width <= box[0] and height <= box[1]):
        return width, height
    ratio = min(box[0] / width, box[1] / height)
    return max(1, round(width * ratio)), max(1, round(height * ratio))


def _resized(pixels: np.ndarray, size: Tuple[int, int]) -> np.ndarray:
    if pixels.shape[1::-1] == size:
        return pixels
    if pixels.dtype == np.uint16:  # 12-bit samples: each channel through Pillow's float images
        channels = pixels.reshape(pixels.shape[0], pixels.shape[1], -1)
        planes = [
            np.asarray(
                Image.fromarray(channels[..., c].astype(np.float32), "F").resize(
                    size, Image.LANCZOS
                )
            )
            for c in range(channels.shape[2])
        ]
        return (
            np.clip(np.rint(np.dstack(planes)), 0, 4095)
            .astype(np.uint16)
            .reshape((size[1], size[0]) + pixels.shape[2:])
        )
    return np.asarray(Image.fromarray(pixels).resize(size, Image.LANCZOS))


def _jpeg_pixels(data: bytes, box: Optional[Tuple[int, int]]) -> np.ndarray:
    header = vexa.read_header(data)
    upright = (
        (header.height, header.width) if header.orientation >= 5 else (header.width, header.height)
    )
    size = fitted(*upright, box)
    # The smallest scale whose picture still covers the output: the decode does most of the
    # shrink (12-bit files decode at full size alone).
    options = dict(
        mode="L" if header.channels == 1 else "RGB",
        min_size=size if header.precision == 8 else None,
        apply_exif_orientation=True,
    )
    # A new array each time costs no more than one kept here: vexa keeps the memory of the
    # arrays that went for the next ones.
    return _resized(codec().decode(data, **options), size)


def _other_pixels(data: bytes, box: Optional[Tuple[int, int]]) -> np.ndarray:
    pixels = pillow_pixels(data)
    return _resized(pixels, fitted(pixels.shape[1], pixels.shape[0], box))


def convert(data: bytes, settings: Settings) -> Tuple[bytes, Optional[str]]:
    """The JPEG file of an input's bytes, and the damage its decode got past (None when it was
    whole); raises on anything that cannot become one."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", vexa.JpegWarning)
        if data[:2] == b"\xff\xd8":
            pixels = _jpeg_pixels(data, settings.max_size)
        else:
            pixels = _other_pixels(data, settings.max_size)
    jpeg = codec().encode(pixels, quality=settings.quality, subsampling=settings.subsampling)
    damage = [str(warning.message) for warning in caught if warning.category is vexa.JpegWarning]
    return jpeg, "; ".join(damage) or None

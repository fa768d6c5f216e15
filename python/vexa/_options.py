"""The keyword options of decode and encode, checked and turned into the codec's settings."""

from __future__ import annotations

import numbers
from typing import Optional, Sequence, Tuple, Union

import numpy as np

from . import _vexa

_MODES = {"RGB": 0, "BGR": 1, "L": 2}
_SCALES = {1: 1, 0.5: 2, 0.25: 4, 0.125: 8}
_SAMPLINGS = {"gray": 0, "444": 1, "422": 2, "420": 3}
_UPSAMPLING = {None: 0, False: 1, True: 2}
_MAX_SEGMENT = 65533  # the data of one APPn or COM segment
_EXIF_HEADER = b"Exif\x00\x00"
# JFIF 1.01, no units, 1:1 pixels, no thumbnail: the segment a file opens with when it has no
# EXIF block of its own.
_JFIF = b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
_APP0, _APP1, _COM = 0xFFE0, 0xFFE1, 0xFFFE


def _whole(value: object, name: str, least: int) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if value < least:
        raise ValueError(f"{name} must be at least {least}, not {value}")
    return int(value)


def _pair(value: Sequence[int], name: str, least: int) -> Tuple[int, ...]:
    try:
        items = tuple(value)
    except TypeError:
        raise TypeError(f"{name} must be a pair (width, height)") from None
    if len(items) != 2:
        raise ValueError(f"{name} must be a pair (width, height), not {value!r}")
    return tuple(_whole(item, name, least) for item in items)


def decode_settings(
    mode: str = "RGB",
    min_size: Optional[Sequence[int]] = None,
    scale: Optional[float] = None,
    region: Optional[Sequence[int]] = None,
    apply_exif_orientation: bool = False,
    smooth: Optional[bool] = None,
    max_pixels: Optional[int] = None,
) -> "_vexa.DecodeSettings":
    if mode not in _MODES:
        raise ValueError(f"mode must be 'RGB', 'BGR' or 'L', not {mode!r}")
    if scale is not None and min_size is not None:
        raise ValueError("give scale or min_size, not both")
    denominator = 1
    if scale is not None:
        if isinstance(scale, bool) or scale not in _SCALES:
            raise ValueError(f"scale must be 1, 0.5, 0.25 or 0.125, not {scale!r}")
        denominator = _SCALES[scale]
    min_width, min_height = _pair(min_size, "min_size", 1) if min_size is not None else (0, 0)
    window = (0, 0, 0, 0)
    if region is not None:
        try:
            window = tuple(region)
        except TypeError:
            raise TypeError("region must be a tuple (x, y, width, height)") from None
        if len(window) != 4:
            raise ValueError(f"region must be (x, y, width, height), not {region!r}")
        window = tuple(_whole(item, "region", least) for item, least in zip(window, (0, 0, 1, 1)))
    if smooth not in _UPSAMPLING:
        raise TypeError(f"smooth must be True, False or None, not {smooth!r}")
    limit = 0 if max_pixels is None else _whole(max_pixels, "max_pixels", 1)
    return _vexa.DecodeSettings(
        mode=_MODES[mode],
        scale_denominator=denominator,
        min_width=min_width,
        min_height=min_height,
        region=window,
        apply_orientation=bool(apply_exif_orientation),
        upsampling=_UPSAMPLING[smooth],
        max_pixels=limit,
    )


def _segment(value: Union[bytes, str], name: str) -> bytes:
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    if len(data) > _MAX_SEGMENT:
        raise ValueError(f"{name} holds {len(data)} bytes; a JPEG segment holds at most 65533")
    return data


def encode_settings(
    quality: int = 85,
    subsampling: str = "420",
    restart_interval: Optional[int] = None,
    exif: Optional[bytes] = None,
    comment: Optional[Union[str, bytes]] = None,
    mode: str = "RGB",
) -> "_vexa.EncodeSettings":
    quality = _whole(quality, "quality", 1)
    if quality > 100:
        raise ValueError(f"quality must be 1 to 100, not {quality}")
    if subsampling not in _SAMPLINGS:
        raise ValueError(f"subsampling must be '420', '422', '444' or 'gray', not {subsampling!r}")
    if restart_interval is not None:
        raise ValueError(
            "restart_interval must be None: vexa's encoder places a restart marker every 30 or "
            "32 blocks itself, the intervals it codes in parallel"
        )
    if mode not in ("RGB", "BGR"):
        raise ValueError(f"mode must be 'RGB' or 'BGR', not {mode!r}")
    sections = []
    if exif is not None:
        block = _segment(exif, "exif")
        if not block.startswith(_EXIF_HEADER):
            block = _segment(_EXIF_HEADER + block, "exif")
        sections.append((_APP1, block))
    else:
        sections.append((_APP0, _JFIF))
    if comment is not None:
        sections.append((_COM, _segment(comment, "comment")))
    return _vexa.EncodeSettings(
        quality=quality, sampling=_SAMPLINGS[subsampling], bgr=mode == "BGR", sections=sections
    )


def picture_of(image: object, mode: str = "RGB") -> np.ndarray:
    """The image as the encoder reads it: in place where its rows are laid out as the encoder
    reads them, else a contiguous copy; TypeError or ValueError for what no JPEG can hold."""
    array = np.asarray(image)
    if array.dtype not in (np.uint8, np.uint16):
        raise TypeError(
            f"image must be an array of uint8 (or uint16 for 12-bit), not {array.dtype}"
        )
    if array.ndim not in (2, 3) or (array.ndim == 3 and array.shape[2] not in (1, 3)):
        raise ValueError(
            f"image must have the shape (height, width) or (height, width, 3), not {array.shape}"
        )
    if array.ndim == 3 and array.shape[2] == 1:
        array = array[..., 0]  # numpy leaves any stride on a dimension of 1
    if array.shape[0] == 0 or array.shape[1] == 0:
        raise ValueError(f"image is empty: shape {array.shape}")
    if array.shape[0] > 65535 or array.shape[1] > 65535:
        raise ValueError(
            f"image is {array.shape[1]}x{array.shape[0]}; JPEG holds at most 65535 a side"
        )
    if array.dtype == np.uint16:
        if mode == "BGR":
            raise ValueError("mode 'BGR' takes uint8 images; give 12-bit samples as RGB")
        if array.max(initial=0) > 4095:
            raise ValueError("uint16 images are encoded as 12-bit JPEG: samples must be 0 to 4095")
    item = array.itemsize
    channels = array.shape[2] if array.ndim == 3 else 1
    packed = array.strides[1] == channels * item and (array.ndim == 2 or array.strides[2] == item)
    rows = array.shape[0] == 1 or array.strides[0] >= array.shape[1] * channels * item
    if not (packed and rows and array.strides[0] % item == 0):
        array = np.ascontiguousarray(array)
    return array

"""What a JPEG file's headers say, read without decoding it."""

from __future__ import annotations

from dataclasses import dataclass

from . import _vexa
from ._errors import JpegError
from ._sources import Source, bytes_of

_SUBSAMPLING = ("gray", "444", "422", "420", "other")
_CODING = ("baseline", "extended", "progressive", "lossless")
_COLOR = ("gray", "ycbcr", "rgb", "cmyk", "ycck", "other")


@dataclass(frozen=True)
class Header:
    """The facts of a JPEG file's headers.

    ``subsampling`` is ``"444"``, ``"422"``, ``"420"``, ``"gray"`` or ``"other"``;
    ``color_transform`` is ``"gray"``, ``"ycbcr"``, ``"rgb"``, ``"cmyk"``, ``"ycck"`` or
    ``"other"``; ``orientation`` is the EXIF orientation, 1 (upright) to 8, 1 when absent;
    ``coding`` is ``"baseline"``, ``"extended"``, ``"progressive"`` or ``"lossless"``;
    ``decodable`` says whether :func:`vexa.decode` takes the file.
    """

    width: int
    height: int
    channels: int
    precision: int
    subsampling: str
    restart_interval: int
    progressive: bool
    color_transform: str
    orientation: int
    coding: str
    arithmetic: bool
    decodable: bool


def read_header(data: Source) -> Header:
    """Read a JPEG file's header facts without decoding its pixels.

    ``data`` is the file's bytes (any object with the buffer protocol) or a path to it.

    >>> header = vexa.read_header("photo.jpg")
    >>> header.width, header.height, header.subsampling
    (4000, 3000, '420')

    Raises :class:`JpegError` when no JPEG frame header can be read.
    """
    status, fields = _vexa.read_info(bytes_of(data))
    if status is not None:
        raise JpegError("not a JPEG file: no frame header could be read", status)
    coding = _CODING[fields["coding"]]
    return Header(
        width=fields["width"],
        height=fields["height"],
        channels=fields["components"],
        precision=fields["precision"],
        subsampling=_SUBSAMPLING[fields["sampling"]],
        restart_interval=fields["restart_interval"],
        progressive=coding == "progressive",
        color_transform=_COLOR[fields["color_transform"]],
        orientation=fields["orientation"],
        coding=coding,
        arithmetic=fields["arithmetic"],
        decodable=fields["decodable"],
    )

"""Decoding and encoding: the Codec that holds the library's state, and the module's functions,
which use one Codec per thread."""

from __future__ import annotations

import math
import os
import threading
import warnings
from typing import Any, Iterable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _vexa
from ._errors import JpegError, JpegWarning
from ._options import decode_settings, encode_settings, picture_of
from ._sources import Source, bytes_of

_ON_ERROR = ("raise", "none", "return")


def _threads(threads: Optional[int]) -> int:
    if threads is None:
        return (
            len(os.sched_getaffinity(0))
            if hasattr(os, "sched_getaffinity")
            else os.cpu_count() or 1
        )
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"threads must be a positive integer or None, not {threads!r}")
    return threads


def _check_on_error(on_error: str) -> None:
    if on_error not in _ON_ERROR:
        raise ValueError(f"on_error must be 'raise', 'none' or 'return', not {on_error!r}")


def _warn(warning: str, where: str = "") -> None:
    if warning:
        warnings.warn(f"{where}{warning}", JpegWarning, stacklevel=3)


def _shape_failure(status: str, message: str) -> ValueError:
    """The exception for a file whose output size could not be computed: its header could not
    be read, or (VEXA_INVALID_VALUE) the scale or region does not fit its picture."""
    return ValueError(message) if status == "VEXA_INVALID_VALUE" else JpegError(message, status)


def _shape_of(data: object, settings: "_vexa.DecodeSettings") -> Tuple[Tuple[int, ...], type]:
    (status, message, _), shape, sample_bytes = _vexa.output_shape(data, settings)
    if status is not None:
        raise _shape_failure(status, message)
    return shape, np.uint16 if sample_bytes == 2 else np.uint8


def _empty(shape: Tuple[int, ...], dtype: type) -> np.ndarray:
    """numpy.empty; arrays of KEPT_ARRAY_BYTES or more from memory that earlier arrays gave back,
    which the kernel would otherwise clear again page by page."""
    item = np.dtype(dtype).itemsize
    if item * math.prod(shape) >= _vexa.KEPT_ARRAY_BYTES:
        return _vexa.empty_array(list(shape), item)
    return np.empty(shape, dtype)


def _target(data: object, settings: "_vexa.DecodeSettings", out: Optional[np.ndarray]):
    """The array a decode writes into: `out`, or a new one of the output's shape."""
    shape, dtype = _shape_of(data, settings)
    if out is None:
        return _empty(shape, dtype)
    if not isinstance(out, np.ndarray) or out.shape != shape or out.dtype != dtype:
        raise ValueError(f"out must be a numpy array of shape {shape} and dtype {np.dtype(dtype)}")
    if not out.flags.writeable:
        raise ValueError("out must be writable")
    return out


class Codec:
    """The decoders and encoders of one thread, kept between calls so that each call allocates
    nothing once the pictures stop growing.

    A Codec is used by one thread at a time (a second thread gets RuntimeError); the module's
    functions keep one per thread. Its batch calls spread the pictures over worker threads,
    each with decoders and encoders of its own. ``threads=1`` keeps each call of one picture
    on the calling thread, for programs that run one Codec per core themselves (processes of a
    pool, Dask workers); None lets such a call spread over all cores.

    >>> codec = vexa.Codec()
    >>> pixels = codec.decode(jpeg_bytes)
    >>> jpeg = codec.encode(pixels, quality=90)
    """

    def __init__(self, threads: Optional[int] = None) -> None:
        if threads not in (None, 1):
            raise ValueError(f"threads must be 1 or None (all cores), not {threads!r}")
        self._codec = _vexa.Codec(1 if threads == 1 else 0)

    def decode(
        self,
        data: Source,
        *,
        mode: str = "RGB",
        min_size: Optional[Sequence[int]] = None,
        scale: Optional[float] = None,
        region: Optional[Sequence[int]] = None,
        apply_exif_orientation: bool = False,
        smooth: Optional[bool] = None,
        max_pixels: Optional[int] = None,
        out: Optional[np.ndarray] = None,
    ) -> np.ndarray:
        """As :func:`vexa.decode`, with this Codec's state."""
        settings = decode_settings(
            mode, min_size, scale, region, apply_exif_orientation, smooth, max_pixels
        )
        data = bytes_of(data)
        target = _target(data, settings, out)
        status, message, warning = self._codec.decode_into(data, settings, target)
        if status is not None:
            raise JpegError(message, status)
        _warn(warning)
        return target

    def encode(
        self,
        image: np.ndarray,
        *,
        quality: int = 85,
        subsampling: str = "420",
        restart_interval: Optional[int] = None,
        exif: Optional[bytes] = None,
        comment: Optional[Union[str, bytes]] = None,
        mode: str = "RGB",
    ) -> bytes:
        """As :func:`vexa.encode`, with this Codec's state."""
        settings = encode_settings(quality, subsampling, restart_interval, exif, comment, mode)
        status, message, jpeg = self._codec.encode(picture_of(image, mode), settings)
        if status is not None:
            raise JpegError(message, status)
        return jpeg

    def decode_batch(
        self,
        items: Iterable[Source],
        *,
        threads: Optional[int] = None,
        on_error: str = "raise",
        **options: Any,
    ) -> List[Any]:
        """As :func:`vexa.decode_batch`, on this Codec's workers."""
        _check_on_error(on_error)
        workers = _threads(threads)
        settings = decode_settings(**options)
        datas, outs, results = [], [], []
        for item in items:
            try:
                data = bytes_of(item)
                out = _target(data, settings, None)
                failure = None
            except (OSError, ValueError) as error:  # JpegError is a ValueError
                data, out, failure = b"", None, error
                if on_error == "raise":
                    raise
            datas.append(data)
            outs.append(out)
            results.append(failure)
        outcomes = self._codec.decode_many(datas, outs, settings, workers)
        for index, (status, message, warning) in enumerate(outcomes):
            if outs[index] is None:
                continue
            if status is not None:
                results[index] = JpegError(message, status)
            else:
                results[index] = outs[index]
                _warn(warning, f"item {index}: ")
        return _settle(results, on_error)

    def encode_batch(
        self,
        images: Iterable[np.ndarray],
        *,
        threads: Optional[int] = None,
        on_error: str = "raise",
        **options: Any,
    ) -> List[Any]:
        """As :func:`vexa.encode_batch`, on this Codec's workers."""
        _check_on_error(on_error)
        workers = _threads(threads)
        settings = encode_settings(**options)
        mode = options.get("mode", "RGB")
        pictures = [picture_of(image, mode) for image in images]
        results = []
        for status, message, jpeg in self._codec.encode_many(pictures, settings, workers):
            results.append(jpeg if status is None else JpegError(message, status))
        return _settle(results, on_error)


def _settle(results: List[Any], on_error: str) -> List[Any]:
    """The batch's list as on_error asks: failures raised, None, or left as exceptions."""
    for result in results:
        if isinstance(result, BaseException) and on_error == "raise":
            raise result
    if on_error == "none":
        return [None if isinstance(result, BaseException) else result for result in results]
    return results


_local = threading.local()


def _codec() -> Codec:
    codec = getattr(_local, "codec", None)
    if codec is None:
        codec = _local.codec = Codec()
    return codec


def decode(
    data: Source,
    *,
    mode: str = "RGB",
    min_size: Optional[Sequence[int]] = None,
    scale: Optional[float] = None,
    region: Optional[Sequence[int]] = None,
    apply_exif_orientation: bool = False,
    smooth: Optional[bool] = None,
    max_pixels: Optional[int] = None,
    out: Optional[np.ndarray] = None,
) -> np.ndarray:
    """Decode a JPEG file into a numpy array.

    ``data`` is the file's bytes (``bytes``, ``bytearray``, ``memoryview``, a numpy array,
    ``mmap``: any object with the buffer protocol) or a path to it. The result is
    ``(height, width, 3)`` for ``mode="RGB"`` (default) or ``"BGR"``, ``(height, width)`` for
    ``mode="L"`` (a colour file gives its luma, as Pillow's ``convert("L")``), of ``uint8``, or of
    ``uint16`` holding 0 to 4095 for 12-bit files. Every JPEG file decodes: baseline, extended,
    progressive and arithmetic-coded, grey, colour, CMYK and YCCK (as RGB), 8 and 12 bits.

    Options:

    - ``scale``: 1, 0.5, 0.25 or 0.125, a smaller picture straight from the coefficients;
      ``min_size=(width, height)`` instead picks the smallest scale reaching that size.
    - ``region=(x, y, width, height)``: that rectangle of the (scaled) picture as stored.
    - ``apply_exif_orientation=True``: turned upright by its EXIF orientation, last.
    - ``smooth``: True interpolates 4:2:2 and 4:2:0 chroma as libjpeg-turbo's default does,
      False replicates it; None (default) lets each decoder keep its own way (vexa's replicates,
      libjpeg-turbo's, for the files vexa hands it, interpolates).
    - ``max_pixels``: a larger picture is refused before memory is taken for it (default 500
      million, against decompression bombs).
    - ``out``: an array of the output's shape and dtype to decode into.

    >>> pixels = vexa.decode(open("photo.jpg", "rb").read())
    >>> thumbnail = vexa.decode("photo.jpg", min_size=(256, 256), apply_exif_orientation=True)

    Raises :class:`JpegError` for data that is not a JPEG file vexa decodes (damaged beyond
    recovery, truncated, lossless, deeper than 12 bits), ``ValueError`` or ``TypeError`` for
    wrong options. Damage that was got past returns the picture and warns with
    :class:`JpegWarning`.
    """
    return _codec().decode(
        data,
        mode=mode,
        min_size=min_size,
        scale=scale,
        region=region,
        apply_exif_orientation=apply_exif_orientation,
        smooth=smooth,
        max_pixels=max_pixels,
        out=out,
    )


def decoded_shape(
    data: Source,
    *,
    mode: str = "RGB",
    min_size: Optional[Sequence[int]] = None,
    scale: Optional[float] = None,
    region: Optional[Sequence[int]] = None,
    apply_exif_orientation: bool = False,
) -> Tuple[Tuple[int, ...], np.dtype]:
    """The shape and dtype of the array :func:`decode` gives for these options, read from the
    header alone: for ``out=`` arrays made, or kept and reused, by the caller.

    >>> shape, dtype = vexa.decoded_shape(data, min_size=(224, 224))
    >>> pixels = vexa.decode(data, min_size=(224, 224), out=np.empty(shape, dtype))

    Raises :class:`JpegError` when no JPEG header can be read, ``ValueError`` for options that do
    not fit the picture.
    """
    settings = decode_settings(mode, min_size, scale, region, apply_exif_orientation)
    shape, dtype = _shape_of(bytes_of(data), settings)
    return shape, np.dtype(dtype)


def encode(
    image: np.ndarray,
    *,
    quality: int = 85,
    subsampling: str = "420",
    restart_interval: Optional[int] = None,
    exif: Optional[bytes] = None,
    comment: Optional[Union[str, bytes]] = None,
    mode: str = "RGB",
) -> bytes:
    """Encode a numpy array into a baseline JPEG file (extended for 12 bits).

    ``image`` is ``(height, width, 3)`` RGB (``mode="BGR"`` for B, G, R) or ``(height, width)``
    grey, of ``uint8``, or of ``uint16`` holding 12-bit samples (0 to 4095) for a 12-bit file.
    Strided arrays are read in place where their rows allow, else copied first.

    Options: ``quality`` 1 to 100 (85); ``subsampling`` ``"420"`` (default), ``"422"``,
    ``"444"`` or ``"gray"`` (a colour image becomes a grey file of its luma; grey images always
    make grey files); ``exif``, an EXIF block (with or without its ``Exif\\0\\0`` header) to
    write as APP1 in place of the JFIF segment; ``comment``, a COM segment's text or bytes.
    ``restart_interval`` must be None: the encoder places its restart markers itself.

    >>> jpeg = vexa.encode(pixels, quality=90, subsampling="444")

    Raises ``TypeError`` or ``ValueError`` for an array no JPEG file can hold.
    """
    return _codec().encode(
        image,
        quality=quality,
        subsampling=subsampling,
        restart_interval=restart_interval,
        exif=exif,
        comment=comment,
        mode=mode,
    )


def decode_batch(
    items: Iterable[Source],
    *,
    threads: Optional[int] = None,
    on_error: str = "raise",
    **options: Any,
) -> List[Any]:
    """Decode many JPEG files in one call, spread over ``threads`` threads (default: one per
    core) with the GIL released; each item is bytes or a path, and ``options`` are
    :func:`decode`'s (``out`` excepted).

    A failed item keeps its slot: ``on_error="raise"`` (default) raises the first failure,
    ``"none"`` puts None there, ``"return"`` puts the exception (a :class:`JpegError`, or the
    ``OSError`` of a file that could not be read). The other items are decoded either way.

    >>> arrays = vexa.decode_batch(paths, min_size=(224, 224), on_error="none")
    """
    return _codec().decode_batch(items, threads=threads, on_error=on_error, **options)


def encode_batch(
    images: Iterable[np.ndarray],
    *,
    threads: Optional[int] = None,
    on_error: str = "raise",
    **options: Any,
) -> List[Any]:
    """Encode many arrays in one call, spread over ``threads`` threads (default: one per core)
    with the GIL released; ``options`` are :func:`encode`'s and ``on_error`` is
    :func:`decode_batch`'s.

    >>> files = vexa.encode_batch(arrays, quality=90)
    """
    return _codec().encode_batch(images, threads=threads, on_error=on_error, **options)

"""The exceptions and warnings vexa raises."""

from __future__ import annotations


class JpegError(ValueError):
    """The data is not a JPEG file vexa can decode, or the picture cannot be encoded.

    ``str(error)`` says why in words; ``error.status`` names the library's status, such as
    ``"VEXA_BITSTREAM_CORRUPT"`` for damaged or truncated data or ``"VEXA_UNSUPPORTED_FORMAT"``
    for a coding process no decoder takes (lossless JPEG, more than 12 bits per sample).
    """

    def __init__(self, message: str, status: str = "VEXA_INVALID_FORMAT") -> None:
        super().__init__(message)
        self.status = status

    def __reduce__(self):  # keeps the status across pickling (multiprocessing, Dask)
        return (type(self), (str(self), self.status))


class JpegWarning(UserWarning):
    """A decode got past damaged data and delivered the picture as libjpeg-turbo recovers it."""

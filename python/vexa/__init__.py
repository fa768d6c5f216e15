"""vexa: a fast JPEG codec for numpy.

>>> import vexa
>>> pixels = vexa.imread("photo.jpg")            # (height, width, 3) uint8, RGB
>>> jpeg = vexa.encode(pixels, quality=90)       # bytes of a .jpg file
>>> arrays = vexa.decode_batch(paths, min_size=(224, 224), on_error="none")
"""

from ._codec import Codec, decode, decode_batch, decoded_shape, encode, encode_batch
from ._errors import JpegError, JpegWarning
from ._files import imread, imwrite
from ._header import Header, read_header

__all__ = [
    "Codec",
    "Header",
    "JpegError",
    "JpegWarning",
    "decode",
    "decode_batch",
    "decoded_shape",
    "encode",
    "encode_batch",
    "imread",
    "imwrite",
    "read_header",
]

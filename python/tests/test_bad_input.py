"""Bad input raises the right exception and never crashes, and nothing leaks on any path."""

from __future__ import annotations

import os

import numpy as np
import pytest

import vexa
from conftest import TESTDATA

FUZZ = sorted((TESTDATA / "fuzz").glob("*"))


@pytest.mark.parametrize(
    "data",
    [b"", b"\xff\xd8", b"\xff\xd8\xff\xd9", os.urandom(4096), b"\xff\xd8" + os.urandom(4096)],
    ids=["empty", "soi", "soi-eoi", "random", "soi-random"],
)
def test_data_that_is_no_jpeg_raises_jpeg_error(data):
    with pytest.raises(vexa.JpegError):
        vexa.decode(data)
    with pytest.raises(vexa.JpegError):
        vexa.read_header(data) if len(data) < 4 else vexa.decode(data, mode="L")


@pytest.mark.filterwarnings("ignore::vexa.JpegWarning")
@pytest.mark.parametrize("path", FUZZ, ids=lambda path: path.name)
def test_fuzz_files_decode_or_raise_jpeg_error(path):
    try:
        vexa.decode(path, max_pixels=50_000_000)
    except vexa.JpegError as error:
        assert error.status.startswith("VEXA_") and str(error)


@pytest.mark.parametrize(
    "data, error",
    [(12, TypeError), ("missing.jpg", FileNotFoundError), (np.zeros((4, 4), np.float32), None)],
)
def test_data_of_the_wrong_kind(data, error):
    if error is None:  # any buffer is bytes, whatever its type: these are no JPEG
        with pytest.raises(vexa.JpegError):
            vexa.decode(data)
    else:
        with pytest.raises(error):
            vexa.decode(data)


@pytest.mark.parametrize(
    "image, error",
    [
        (np.zeros((8, 8, 3), np.float32), TypeError),
        (np.zeros((8, 8, 3), np.int16), TypeError),
        (np.zeros(8, np.uint8), ValueError),
        (np.zeros((2, 8, 8, 3), np.uint8), ValueError),
        (np.zeros((8, 8, 4), np.uint8), ValueError),
        (np.zeros((8, 8, 2), np.uint8), ValueError),
        (np.zeros((0, 8, 3), np.uint8), ValueError),
        (np.zeros((8, 0), np.uint8), ValueError),
        (np.zeros((1, 70000), np.uint8), ValueError),
        (np.full((8, 8), 4096, np.uint16), ValueError),
        ("not an array", TypeError),
    ],
)
def test_arrays_no_jpeg_holds_are_refused(image, error):
    with pytest.raises(error):
        vexa.encode(image)


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_ten_thousand_decodes_do_not_grow_memory():
    good = (TESTDATA / "jpeg" / "testorig.jpg").read_bytes()
    bad = good[:3000]
    codec = vexa.Codec()
    for _ in range(200):  # the codec's working memory reaches its size
        codec.decode(good)
    before = resident_bytes()
    for round in range(10_000):
        if round % 10 == 0:
            with pytest.raises(vexa.JpegError):
                codec.decode(bad)
        else:
            codec.decode(good)
    for _ in range(100):
        vexa.encode_batch([codec.decode(good)] * 4, threads=2)
    assert resident_bytes() - before < 8 << 20

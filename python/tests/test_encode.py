"""Encoding: round trips at every sampling and quality, 12-bit, arrays of every layout, and the
segments a file carries."""

from __future__ import annotations

import io

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import PHOTO, TESTDATA, pillow_decode, psnr


@pytest.fixture(scope="module")
def photo() -> np.ndarray:
    return vexa.decode(PHOTO, region=(600, 400, 333, 251))  # odd sides: partial MCUs at the edges


# The least PSNR each quality keeps on the photograph, for the luma at every sampling; a floor
# that also flags a jump (tests compare the same pixels twice).
FLOORS = {30: 30.0, 75: 34.0, 95: 40.0, 100: 45.0}


@pytest.mark.parametrize("quality", sorted(FLOORS))
@pytest.mark.parametrize("subsampling", ["444", "422", "420", "gray"])
def test_round_trip_keeps_the_picture(photo, subsampling, quality):
    jpeg = vexa.encode(photo, quality=quality, subsampling=subsampling)
    header = vexa.read_header(jpeg)
    assert (header.width, header.height, header.subsampling) == (333, 251, subsampling)
    mode = "L" if subsampling == "gray" else "RGB"
    decoded = vexa.decode(jpeg, mode=mode)
    original = vexa.decode(PHOTO, region=(600, 400, 333, 251), mode="L") if mode == "L" else photo
    luma = (lambda a: a) if mode == "L" else (lambda a: np.asarray(Image.fromarray(a).convert("L")))
    assert psnr(luma(decoded), luma(original)) >= FLOORS[quality]
    # libjpeg-turbo reads the file as vexa does.
    assert (
        np.abs(
            pillow_decode(jpeg, mode).astype(int) - vexa.decode(jpeg, mode=mode, smooth=True)
        ).max()
        <= 3
    )


def test_twelve_bit_round_trip():
    original = vexa.decode(TESTDATA / "jpeg" / "testorig12.jpg")
    jpeg = vexa.encode(original, quality=95, subsampling="444")
    header = vexa.read_header(jpeg)
    assert (header.precision, header.coding) == (12, "extended")
    decoded = vexa.decode(jpeg)
    assert decoded.dtype == np.uint16
    assert psnr(decoded, original, peak=4095) >= 40


def test_grey_arrays_make_grey_files(photo):
    grey = np.ascontiguousarray(photo[..., 1])
    for array in (grey, grey[..., None]):
        jpeg = vexa.encode(array, subsampling="420")
        assert vexa.read_header(jpeg).subsampling == "gray"
        assert psnr(vexa.decode(jpeg, mode="L"), grey) >= 34


def test_bgr_mode_reads_blue_first(photo):
    assert vexa.encode(photo[..., ::-1].copy(), mode="BGR") == vexa.encode(photo)


@pytest.mark.parametrize(
    "view",
    [
        lambda a: a[::2],  # every other row: rows apart by twice their length
        lambda a: a[:, ::2],  # every other column
        lambda a: a[10:200, 5:300],  # a window into a larger array
        lambda a: np.asfortranarray(a),
        lambda a: a.transpose(1, 0, 2),
        lambda a: a[::-1],  # rows upward
        lambda a: a[..., ::-1],  # channels reversed
    ],
    ids=["rows", "columns", "window", "fortran", "transposed", "flipped", "reversed channels"],
)
def test_strided_arrays_encode_as_their_contiguous_copies(photo, view):
    array = view(photo)
    assert vexa.encode(array) == vexa.encode(np.ascontiguousarray(array))


def test_exif_and_comment_reach_the_file(photo):
    exif = Image.Exif()
    exif[0x0112] = 6  # orientation
    exif[0x010F] = "vexa"  # make
    block = exif.tobytes()
    for given in (block, block[6:]):  # with and without the Exif header
        jpeg = vexa.encode(photo, exif=given, comment="a test")
        with Image.open(io.BytesIO(jpeg)) as image:
            assert image.getexif()[0x010F] == "vexa"
            assert image.info["comment"] == b"a test"
        assert vexa.read_header(jpeg).orientation == 6


@pytest.mark.parametrize(
    "options, error",
    [
        ({"quality": 0}, ValueError),
        ({"quality": 101}, ValueError),
        ({"quality": "high"}, TypeError),
        ({"quality": 90.0}, TypeError),
        ({"subsampling": "411"}, ValueError),
        ({"restart_interval": 8}, ValueError),
        ({"mode": "L"}, ValueError),
        ({"comment": b"x" * 65534}, ValueError),
        ({"exif": b"x" * 65530}, ValueError),
    ],
)
def test_options_that_no_file_can_hold_are_refused(photo, options, error):
    with pytest.raises(error):
        vexa.encode(photo, **options)

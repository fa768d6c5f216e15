"""Decoding: every shared JPEG as the program decodes it and close to Pillow, 12-bit files, the
decode options, and the header facts."""

from __future__ import annotations

import io
import warnings

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import PHOTO, SHARED_JPEGS, TESTDATA, pillow_decode, psnr

REFUSED = {"jpeg_lossless_sel1.jpg"}  # lossless JPEG: no decoder here or in Pillow takes it
DECODABLE = [path for path in SHARED_JPEGS if path.name not in REFUSED]


def natural_mode(path) -> str:
    return "L" if vexa.read_header(path).channels == 1 else "RGB"


@pytest.mark.parametrize("path", DECODABLE, ids=lambda path: path.name)
def test_shared_file_decodes_as_the_program_does(path, program_decode):
    mode = natural_mode(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.JpegWarning)
        np.testing.assert_array_equal(
            vexa.decode(path, mode=mode), program_decode(path, mode == "L")
        )


@pytest.mark.parametrize("path", DECODABLE, ids=lambda path: path.name)
def test_shared_file_decodes_close_to_pillow(path):
    data = path.read_bytes()
    if vexa.read_header(data).precision > 8:
        pytest.skip("Pillow does not decode 12-bit JPEG")
    mode = natural_mode(path)
    expected = pillow_decode(data, mode)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.JpegWarning)
        smooth = vexa.decode(data, mode=mode, smooth=True)
        default = vexa.decode(data, mode=mode)
    # Interpolated chroma is libjpeg-turbo's own; the inverse transforms differ by rounding alone.
    assert np.abs(smooth.astype(int) - expected).max() <= 3
    # Replicated chroma departs from it at colour edges only.
    assert psnr(default, expected) >= 30


def test_lossless_file_is_refused_by_name():
    with pytest.raises(vexa.JpegError, match="lossless") as caught:
        vexa.decode(TESTDATA / "jpeg" / "jpeg_lossless_sel1.jpg")
    assert caught.value.status == "VEXA_UNSUPPORTED_FORMAT"


@pytest.mark.parametrize(
    "name, shape",
    [("testorig12.jpg", (149, 227, 3)), ("dicom_12bit_gray_256x1024.jpg", (1024, 256, 3))],
)
def test_twelve_bit_files_decode_to_uint16_in_every_mode(name, shape):
    path = TESTDATA / "jpeg" / name
    rgb = vexa.decode(path)
    assert rgb.shape == shape and rgb.dtype == np.uint16 and 0 < rgb.max() <= 4095
    np.testing.assert_array_equal(vexa.decode(path, mode="BGR"), rgb[..., ::-1])
    grey = vexa.decode(path, mode="L")
    assert grey.shape == shape[:2] and grey.dtype == np.uint16
    if vexa.read_header(path).channels == 1:
        np.testing.assert_array_equal(rgb[..., 1], grey)


def test_modes_relate_as_pillow_converts():
    data = PHOTO.read_bytes()
    rgb = vexa.decode(data)
    np.testing.assert_array_equal(vexa.decode(data, mode="BGR"), rgb[..., ::-1])
    luma = np.asarray(Image.fromarray(rgb).convert("L"))
    np.testing.assert_array_equal(vexa.decode(data, mode="L"), luma)


@pytest.mark.parametrize("scale, divisor", [(1, 1), (0.5, 2), (0.25, 4), (0.125, 8)])
def test_scaled_decode_matches_pillow_draft(scale, divisor):
    data = (TESTDATA / "jpeg" / "flower_q85_420_dri13.jpg").read_bytes()
    header = vexa.read_header(data)
    with Image.open(io.BytesIO(data)) as image:
        # Pillow picks the scale from the quotient of the sizes, rounded down.
        image.draft("RGB", (header.width // divisor, header.height // divisor))
        expected = np.asarray(image.convert("RGB"))
    scaled = vexa.decode(data, scale=scale, smooth=True)
    # Both round the scaled sides up, as libjpeg does.
    assert (
        scaled.shape
        == expected.shape
        == (-(-header.height // divisor), -(-header.width // divisor), 3)
    )
    assert np.abs(scaled.astype(int) - expected).max() <= 3


@pytest.mark.parametrize(
    "min_size, shape",
    [
        ((200, 100), (189, 284, 3)),
        ((284, 189), (189, 284, 3)),
        ((285, 10), (378, 567, 3)),
        ((5000, 5000), (1512, 2268, 3)),
    ],
)
def test_min_size_picks_the_smallest_scale_reaching_it(min_size, shape):
    path = TESTDATA / "jpeg" / "flower_q85_422.jpg"
    assert vexa.decode(path, min_size=min_size).shape == shape


@pytest.mark.parametrize("smooth", [None, False, True])
@pytest.mark.parametrize(
    "region", [(0, 0, 227, 149), (0, 0, 1, 1), (226, 148, 1, 1), (13, 7, 100, 61), (0, 140, 227, 9)]
)
def test_region_is_the_whole_decode_cut(region, smooth):
    data = (TESTDATA / "jpeg" / "testorig.jpg").read_bytes()
    x, y, width, height = region
    whole = vexa.decode(data, smooth=smooth)
    cut = vexa.decode(data, region=region, smooth=smooth)
    np.testing.assert_array_equal(cut, whole[y : y + height, x : x + width])


def test_orientation_turns_the_picture_upright():
    path = TESTDATA / "jpeg" / "hopper_orientation_6.jpg"
    assert vexa.read_header(path).orientation == 6
    stored = vexa.decode(path)
    np.testing.assert_array_equal(
        vexa.decode(path, apply_exif_orientation=True), np.rot90(stored, -1)
    )


@pytest.mark.parametrize(
    "options, error",
    [
        ({"scale": 0.3}, ValueError),
        ({"scale": 0.5, "min_size": (10, 10)}, ValueError),
        ({"region": (200, 0, 100, 10)}, ValueError),
        ({"region": (0, 0, 0, 10)}, ValueError),
        ({"region": (-1, 0, 10, 10)}, ValueError),
        ({"region": (0, 0, 10)}, ValueError),
        ({"min_size": (0, 10)}, ValueError),
        ({"mode": "CMYK"}, ValueError),
        ({"smooth": "yes"}, TypeError),
        ({"max_pixels": 1000}, vexa.JpegError),
        ({"out": np.empty((149, 227), np.uint8)}, ValueError),
        ({"out": np.empty((149, 227, 3), np.uint16)}, ValueError),
    ],
)
def test_options_that_do_not_fit_are_refused(options, error):
    with pytest.raises(error):
        vexa.decode(TESTDATA / "jpeg" / "testorig.jpg", **options)


def test_out_receives_the_picture_even_with_padded_rows():
    data = (TESTDATA / "jpeg" / "testorig.jpg").read_bytes()
    storage = np.zeros((149, 240, 3), np.uint8)
    out = storage[:, :227]
    assert vexa.decode(data, out=out) is out
    np.testing.assert_array_equal(out, vexa.decode(data))
    assert not storage[:, 227:].any()


def test_recovered_damage_warns_and_delivers_the_picture():
    with pytest.warns(vexa.JpegWarning, match="extraneous bytes"):
        pixels = vexa.decode(TESTDATA / "jpeg" / "extraneous-data.jpg")
    assert pixels.shape == (16, 16, 3)


@pytest.mark.parametrize("path", DECODABLE, ids=lambda path: path.name)
def test_header_agrees_with_pillow(path):
    header = vexa.read_header(path.read_bytes())
    assert header.decodable
    if header.precision > 8:
        return
    with Image.open(path) as image:
        assert (header.width, header.height) == image.size
        assert header.channels == len(image.getbands())
        assert header.progressive == bool(image.info.get("progressive", False))


def test_header_facts_of_a_known_file():
    header = vexa.read_header(TESTDATA / "jpeg" / "flower_q85_420_dri13.jpg")
    assert header == vexa.Header(
        width=2268,
        height=1512,
        channels=3,
        precision=8,
        subsampling="420",
        restart_interval=13,
        progressive=False,
        color_transform="ycbcr",
        orientation=1,
        coding="baseline",
        arithmetic=False,
        decodable=True,
    )


@pytest.mark.parametrize(
    "options",
    [
        {},
        {"mode": "L"},
        {"scale": 0.25},
        {"min_size": (100, 30)},
        {"region": (5, 6, 70, 40)},
        {"apply_exif_orientation": True, "region": (0, 0, 100, 20)},
    ],
)
def test_decoded_shape_is_what_decode_gives(options):
    path = TESTDATA / "jpeg" / "hopper_orientation_6.jpg"
    shape, dtype = vexa.decoded_shape(path, **options)
    pixels = vexa.decode(path, **options)
    assert (pixels.shape, pixels.dtype) == (shape, dtype)
    assert vexa.decode(path, out=np.empty(shape, dtype), **options).tobytes() == pixels.tobytes()


def _gradient(width, height):
    rows = np.arange(height, dtype=np.uint32)[:, None, None]
    columns = np.arange(width, dtype=np.uint32)[None, :, None]
    return ((rows * 7 + columns * 3 + np.arange(3)) % 251).astype(np.uint8)


# 4,000 x 3,000 RGB is 36 MB, an array of huge pages; 320 x 240 is 230 KB. Both are of the size
# whose memory the library keeps for the next arrays.
@pytest.mark.parametrize("size", [(4000, 3000), (320, 240)])
def test_decoded_arrays_never_share_memory_with_an_array_still_held(size):
    jpeg = vexa.encode(_gradient(*size), quality=90)
    first = vexa.decode(jpeg)
    assert first.nbytes >= vexa._vexa.KEPT_ARRAY_BYTES
    expected = first.copy()
    second = vexa.decode(jpeg)
    assert not np.shares_memory(first, second)
    view = first[::2]
    del first  # the view still holds its memory
    third = vexa.decode(jpeg)
    assert not np.shares_memory(third, view) and not np.shares_memory(third, second)
    np.testing.assert_array_equal(view, expected[::2])
    del view, second, third
    # From memory that earlier arrays gave back, the picture as before.
    np.testing.assert_array_equal(vexa.decode(jpeg), expected)


def test_a_batch_takes_the_memory_of_arrays_gone_and_never_of_those_held():
    jpegs = [vexa.encode(np.roll(_gradient(300, 200), k, axis=1)) for k in range(12)]
    expected = [vexa.decode(jpeg) for jpeg in jpegs]
    held = vexa.decode_batch(jpegs, threads=2)[::3]
    again = vexa.decode_batch(jpegs, threads=2)
    for pixels, wanted in zip(again, expected):
        np.testing.assert_array_equal(pixels, wanted)
        assert not any(np.shares_memory(pixels, kept) for kept in held)
    for pixels, wanted in zip(held, expected[::3]):
        np.testing.assert_array_equal(pixels, wanted)

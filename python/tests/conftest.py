"""Shared test data and helpers: the shared JPEG files beside the checkout, Pillow's decodes, and
the program's decodes when the test command names the program."""

from __future__ import annotations

import io
import os
import pathlib
import subprocess

import numpy as np
import pytest
from PIL import Image

ROOT = pathlib.Path(__file__).resolve().parents[2]
TESTDATA = ROOT.parent / "shared" / "testdata"
if not TESTDATA.is_dir():
    pytest.exit(f"the tests need the shared test data folder {TESTDATA}, which is missing", 2)

SHARED_JPEGS = sorted((TESTDATA / "jpeg").glob("*.jpg")) + sorted(
    (TESTDATA / "large").glob("*.jpg")
)
PHOTO = TESTDATA / "jpeg" / "flower_q85_444.jpg"


def pillow_decode(data: bytes, mode: str) -> np.ndarray:
    with Image.open(io.BytesIO(data)) as image:
        return np.asarray(image.convert(mode))


def psnr(a: np.ndarray, b: np.ndarray, peak: float = 255.0) -> float:
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if error == 0 else 10 * np.log10(peak * peak / error)


def read_pnm(path: pathlib.Path) -> np.ndarray:
    """A binary PGM or PPM, 8- or 16-bit (big-endian), as the program writes them."""
    data = path.read_bytes()
    fields, position = [], 0
    while len(fields) < 4:
        while data[position : position + 1].isspace():
            position += 1
        end = position
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    kind, width, height, maximum = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    dtype = np.dtype(">u2") if maximum > 255 else np.dtype(np.uint8)
    shape = (height, width, 3) if kind == b"P6" else (height, width)
    return np.frombuffer(data[position + 1 :], dtype).reshape(shape).astype(dtype.newbyteorder("="))


@pytest.fixture(scope="session")
def program_decode(tmp_path_factory):
    """Decodes a file with the vexa_jpeg program that VEXA_JPEG names (the test command sets
    it); skips where none is named."""
    program = os.environ.get("VEXA_JPEG")
    if not program:
        pytest.skip("VEXA_JPEG does not name the vexa_jpeg program")
    folder = tmp_path_factory.mktemp("program")

    def decode(path: pathlib.Path, grey: bool) -> np.ndarray:
        output = folder / (path.stem + (".pgm" if grey else ".ppm"))
        subprocess.run(
            [program, "-i", str(path), "-o", str(output)], check=True, capture_output=True
        )
        return read_pnm(output)

    return decode

"""JPEG files on disk: read with imread, written whole or not at all with imwrite."""

from __future__ import annotations

import os

import numpy as np
import pytest

import vexa
from conftest import TESTDATA


def test_imwrite_then_imread(tmp_path):
    pixels = vexa.imread(TESTDATA / "jpeg" / "testorig.jpg")
    target = tmp_path / "out.jpg"
    vexa.imwrite(target, pixels, quality=90)
    assert target.read_bytes() == vexa.encode(pixels, quality=90)
    assert vexa.imread(str(target)).shape == pixels.shape
    assert os.listdir(tmp_path) == ["out.jpg"]
    umask = os.umask(0)
    os.umask(umask)
    assert target.stat().st_mode & 0o777 == 0o666 & ~umask


def test_a_failed_imwrite_leaves_the_old_file(tmp_path):
    target = tmp_path / "out.jpg"
    target.write_bytes(b"old")
    with pytest.raises(ValueError):
        vexa.imwrite(target, np.zeros((0, 4, 3), np.uint8))
    with pytest.raises(FileNotFoundError):
        vexa.imwrite(tmp_path / "missing" / "out.jpg", np.zeros((4, 4, 3), np.uint8))
    assert target.read_bytes() == b"old" and os.listdir(tmp_path) == ["out.jpg"]

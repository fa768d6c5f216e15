"""The vexa command: its outputs, exit statuses (0, 1 when a file failed, 2 for wrong usage) and
messages."""

from __future__ import annotations

import json
import os
import subprocess
import sys

import numpy as np
import pytest

import vexa
from conftest import TESTDATA

GOOD = str(TESTDATA / "jpeg" / "testorig.jpg")
GREY = str(TESTDATA / "jpeg" / "testimggray.jpg")
LOSSLESS = str(TESTDATA / "jpeg" / "jpeg_lossless_sel1.jpg")
COMMAND = os.path.join(os.path.dirname(sys.executable), "vexa")


def run(*arguments: str):
    return subprocess.run([COMMAND, *arguments], capture_output=True, text=True)


def test_info_json_lists_read_header_fields():
    result = run("info", "--json", GOOD, GREY)
    assert result.returncode == 0, result.stderr
    facts = json.loads(result.stdout)
    assert [entry["file"] for entry in facts] == [GOOD, GREY]
    header = vexa.read_header(GOOD)
    assert facts[0] == {"file": GOOD, **{key: getattr(header, key) for key in vars(header)}}


def test_decode_then_encode_folders(tmp_path):
    result = run("decode", GOOD, GREY, "-o", str(tmp_path / "png"), "--scale", "1/2")
    assert result.returncode == 0, result.stderr
    assert sorted(os.listdir(tmp_path / "png")) == ["testimggray.png", "testorig.png"]
    result = run(
        "encode",
        *[str(p) for p in (tmp_path / "png").iterdir()],
        "-o",
        str(tmp_path / "jpg"),
        "-q",
        "90",
    )
    assert result.returncode == 0, result.stderr
    grey = vexa.read_header(tmp_path / "jpg" / "testimggray.jpg")
    assert (grey.channels, grey.width) == (1, 114)


@pytest.mark.parametrize("source", [GOOD, GREY], ids=["colour", "grey"])
@pytest.mark.parametrize("extension", [".png", ".ppm", ".tiff", ".npy"])
def test_decode_to_each_format_reads_back(tmp_path, source, extension):
    target = tmp_path / ("out" + extension)
    result = run("decode", source, "-o", str(target), "--crop", "100x50+10+20", "--no-smooth")
    assert result.returncode == 0, result.stderr
    mode = "L" if source == GREY else "RGB"
    expected = vexa.decode(source, region=(10, 20, 100, 50), smooth=False, mode=mode)
    read = vexa._image_files.read_pixels(target.read_bytes(), vexa.Codec())
    np.testing.assert_array_equal(read, expected)


def test_a_failed_file_gives_status_one_and_the_others_are_written(tmp_path):
    result = run("decode", GOOD, LOSSLESS, "-o", str(tmp_path))
    assert result.returncode == 1
    assert (
        f"vexa: {LOSSLESS}: " in result.stderr and "lossless JPEG is not supported" in result.stderr
    )
    assert os.listdir(tmp_path) == ["testorig.png"]


@pytest.mark.parametrize(
    "arguments, message",
    [
        (["encode", GOOD, "-o", "x.jpg", "-q", "0"], "must be from 1 to 100, not 0"),
        (["encode", GOOD, "-o", "x.jpg", "-q", "high"], "must be a whole number from 1 to 100"),
        (["decode", GOOD, "-o", "x.png", "--scale", "1/3"], "must be 1, 1/2, 1/4 or 1/8"),
        (["decode", GOOD, "-o", "x.png", "--crop", "10x10"], "must be WIDTHxHEIGHT+X+Y"),
        (["decode", GOOD], "the following arguments are required: -o/--output"),
        (["resize", GOOD], "invalid choice: 'resize'"),
        ([], "the following arguments are required: COMMAND"),
    ],
)
def test_wrong_usage_gives_status_two(arguments, message, tmp_path):
    result = subprocess.run([COMMAND, *arguments], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 2 and message in result.stderr
    assert os.listdir(tmp_path) == []


def test_transcode_command_writes_its_report(tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    (source / "good.jpg").write_bytes(open(GOOD, "rb").read())
    (source / "bad.jpg").write_bytes(b"\xff\xd8 broken")
    report = tmp_path / "report.jsonl"
    result = run(
        "transcode", str(source), str(tmp_path / "out"), "--workers", "1", "--report", str(report)
    )
    assert result.returncode == 1
    assert (
        "bad.jpg" in result.stderr and "2 inputs: 1 converted, 0 skipped, 1 failed" in result.stderr
    )
    rows = [json.loads(line) for line in report.read_text().splitlines()]
    assert [(row["input"].endswith("bad.jpg"), row["status"]) for row in rows] == [
        (True, "failed"),
        (False, "ok"),
    ]

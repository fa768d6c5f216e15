"""vexa.dask.transcode on a local cluster of two worker processes: a folder with damaged and
non-image files in it, a worker killed in the middle, a second run, and memory:// URLs."""

from __future__ import annotations

import io
import os
import pathlib
import signal
import threading
import time

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import PHOTO

dask_distributed = pytest.importorskip("distributed")
import dask  # noqa: E402
from vexa.dask import local_cluster, transcode  # noqa: E402
from vexa._image_files import read_pixels  # noqa: E402

QUALITY, SUBSAMPLING = 80, "420"


@pytest.fixture(scope="module")
def client():
    with local_cluster(2) as cluster, dask_distributed.Client(cluster) as connected:
        yield connected


def make_folder(root: pathlib.Path, count: int, side: int = 64) -> dict:
    """count pictures cut from a photograph, in every input format and in nested folders, with
    damaged files, files that are no images, and two inputs that want one output name; what
    the report must say of each."""
    photo = vexa.decode(PHOTO)
    expected = {}
    for index in range(count):
        y, x = (index * 37) % (photo.shape[0] - side), (index * 53) % (photo.shape[1] - side)
        pixels = photo[y : y + side, x : x + side * 4 // 3]
        if index % 5 == 0:
            pixels = np.ascontiguousarray(pixels[..., 1])  # grey stays grey
        folder = root / f"set{index % 3}" / ("deep" if index % 2 else "")
        folder.mkdir(parents=True, exist_ok=True)
        kind = ["jpg", "PNG", "ppm", "bmp", "tiff", "jpeg", "webp"][index % 7]
        path = folder / f"picture{index}.{kind}"
        if kind in ("jpg", "jpeg"):
            path.write_bytes(vexa.encode(pixels, quality=95))
        else:
            Image.fromarray(pixels).save(
                path,
                format={"PNG": "PNG", "ppm": "PPM", "bmp": "BMP", "tiff": "TIFF", "webp": "WEBP"}[
                    kind
                ],
                **({"lossless": True} if kind == "webp" else {}),
            )
        expected[str(path)] = "ok"
    good = (root / "set0" / "picture0.jpg").read_bytes()
    damaged = {
        "truncated.jpg": good[: len(good) // 2],
        "random.png": os.urandom(3000),
        "empty.jpeg": b"",
        "text.tif": b"not an image",
    }
    for name, data in damaged.items():
        (root / "set1" / name).write_bytes(data)
        expected[str(root / "set1" / name)] = "failed"
    for name in ("notes.txt", "data.json", "README"):
        (root / "set2" / name).write_text("not an image")
    # Larger than the buffer a worker starts with, between the small files of its folder.
    Image.fromarray(photo[:700, :900]).save(root / "set2" / "large.ppm")
    expected[str(root / "set2" / "large.ppm")] = "ok"
    Image.fromarray(photo[:40, :40]).save(root / "set1" / "twin.PNG")
    (root / "set1" / "twin.jpg").write_bytes(vexa.encode(photo[:40, :40]))
    expected[str(root / "set1" / "twin.PNG")] = "ok"  # the first of the two, by name
    expected[str(root / "set1" / "twin.jpg")] = "failed"
    return expected


def direct_picture(source: str) -> np.ndarray:
    """What a direct encode of the input gives, decoded."""
    with open(source, "rb") as file:
        pixels = read_pixels(file.read(), vexa.Codec())
    return vexa.decode(
        vexa.encode(pixels, quality=QUALITY, subsampling=SUBSAMPLING),
        mode="L" if pixels.ndim == 2 else "RGB",
    )


def files_under(root: pathlib.Path) -> set:
    return {str(path) for path in root.rglob("*") if path.is_file()}


def check_report(report, expected, source: pathlib.Path, destination: pathlib.Path) -> None:
    assert [entry["input"] for entry in report] == sorted(expected)  # each input exactly once
    assert {entry["input"]: entry["status"] for entry in report} == expected
    outputs = set()
    for entry in report:
        if entry["status"] == "failed":
            assert entry["reason"] and entry["output"] is None
            continue
        relative = os.path.relpath(entry["input"], source)
        assert entry["output"] == str(destination / (os.path.splitext(relative)[0] + ".jpg"))
        assert entry["bytes_in"] > 0 and entry["bytes_out"] > 0
        outputs.add(entry["output"])
        decoded = vexa.decode(
            entry["output"], mode="L" if vexa.read_header(entry["output"]).channels == 1 else "RGB"
        )
        np.testing.assert_array_equal(decoded, direct_picture(entry["input"]))
    twin = next(entry for entry in report if entry["input"].endswith("twin.jpg"))
    assert "twin.PNG" in twin["reason"]
    assert files_under(destination) == outputs  # only outputs: nothing partial, no leftovers


def test_folder_with_bad_files_then_a_second_run_skips_everything(client, tmp_path):
    source, destination = tmp_path / "in", tmp_path / "out"
    expected = make_folder(source, 210)
    report = transcode(
        source, destination, quality=QUALITY, subsampling=SUBSAMPLING, client=client, batch_size=16
    )
    check_report(report, expected, source, destination)
    report.to_jsonl(tmp_path / "report.jsonl")
    lines = (tmp_path / "report.jsonl").read_text().splitlines()
    assert len(lines) == len(expected) and '"status": "ok"' in lines[0] + lines[-1]

    again = transcode(source, destination, quality=QUALITY, client=client)
    assert again.ok == 0
    assert again.skipped == list(expected.values()).count("ok")
    assert again.failed == list(expected.values()).count("failed")  # failures are retried


def test_a_killed_worker_loses_nothing(tmp_path):
    source, destination = tmp_path / "in", tmp_path / "out"
    expected = make_folder(source, 280, side=240)
    with local_cluster(2) as cluster, dask_distributed.Client(cluster) as client:
        victim = next(iter(client.run(os.getpid).values()))
        killed = threading.Event()

        def kill_when_under_way():
            while not killed.is_set():
                if len(list(destination.rglob("*.jpg"))) >= 20:
                    os.kill(victim, signal.SIGKILL)
                    killed.set()
                time.sleep(0.005)

        killer = threading.Thread(target=kill_when_under_way, daemon=True)
        killer.start()
        report = transcode(
            source,
            destination,
            quality=QUALITY,
            subsampling=SUBSAMPLING,
            client=client,
            batch_size=4,
        )
        finished_before_the_kill = not killed.is_set()
        killed.set()
        killer.join()
        # The worker started in the victim's place keeps the cluster's settings.
        client.wait_for_workers(2, timeout=60)
        profiling = client.run(dask.config.get, "distributed.worker.profile.enabled")
        assert victim not in client.run(os.getpid).values()
    assert not finished_before_the_kill
    assert list(profiling.values()) == [False, False]
    check_report(report, expected, source, destination)


def test_a_worker_of_several_threads_converts_each_file_alone(tmp_path):
    """A worker runs a task per thread: each task's files must keep their own read buffer and
    codec, or two tasks overwrite each other's bytes or find the codec busy."""
    source, destination = tmp_path / "in", tmp_path / "out"
    expected = make_folder(source, 60, side=160)
    with dask_distributed.Client(
        processes=False, n_workers=1, threads_per_worker=2, dashboard_address=":0"
    ) as threaded:
        report = transcode(
            source,
            destination,
            quality=QUALITY,
            subsampling=SUBSAMPLING,
            client=threaded,
            batch_size=1,
        )
    check_report(report, expected, source, destination)


def test_memory_urls(tmp_path):
    fsspec = pytest.importorskip("fsspec")
    memory = fsspec.filesystem("memory")
    photo = vexa.decode(PHOTO, scale=0.125)
    memory.pipe("/in/a/photo.jpg", vexa.encode(photo))
    buffer = io.BytesIO()
    Image.fromarray(photo).save(buffer, format="PNG")
    memory.pipe("/in/b/photo.png", buffer.getvalue())
    memory.pipe("/in/b/notes.txt", b"not an image")
    # The memory file system lives in one process: workers that are threads of this one see it.
    with dask_distributed.Client(
        processes=False, n_workers=1, threads_per_worker=2, dashboard_address=":0"
    ) as client:
        report = transcode("memory://in", "memory://out", client=client)
    assert [(entry["input"], entry["status"]) for entry in report] == [
        ("memory:///in/a/photo.jpg", "ok"),
        ("memory:///in/b/photo.png", "ok"),
    ]
    assert sorted(memory.find("/out")) == ["/out/a/photo.jpg", "/out/b/photo.jpg"]
    assert vexa.decode(memory.cat("/out/b/photo.jpg")).shape == photo.shape


def test_max_size_shrinks_into_the_box(client, tmp_path):
    source = tmp_path / "in"
    source.mkdir()
    (source / "photo.jpg").write_bytes(PHOTO.read_bytes())
    report = transcode(source, tmp_path / "out", max_size=(300, 300), client=client)
    assert report.ok == 1
    header = vexa.read_header(tmp_path / "out" / "photo.jpg")
    assert (header.width, header.height) == (300, 200)


@pytest.mark.parametrize(
    "files, threads, size",
    [(1000, 2, 125), (100_000, 16, 128), (200, 2, 25), (5, 2, 1), (0, 2, 1), (200, 0, 50)],
)
def test_default_batch_size_leaves_each_thread_four_tasks_up_to_128_files(files, threads, size):
    from vexa.dask._transcode import _batch_size

    assert _batch_size(files, threads) == size

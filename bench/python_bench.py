"""vexa against the JPEG packages of PyPI, from Python: Pillow, simplejpeg, OpenCV, imagecodecs and
PyTurboJPEG (each left out, with a note, when it does not import).

    scripts/python_venv.sh test bench
    build/venv/bin/python bench/python_bench.py            # writes docs/python_bench.{md,png}
    build/venv/bin/python bench/python_bench.py --quick    # smoke run, into build/bench_data/

Four tasks, each at quality 85 and 4:2:0 for every package:

- one 16 MP photo decoded (JPEG bytes to an RGB array) and encoded (RGB array to JPEG bytes), one
  call at a time: vexa spreads one picture over its threads, the peers use one thread per call;
- 1,000 photos of ImageNet's usual size (500x375 and the like) decoded, then encoded: each peer
  from a pool of 2 Python threads, vexa with decode_batch / encode_batch(threads=2).

The photos are cut from those in ../shared/testdata/large and kept in build/bench_data/ (made on
the first run). Each time is the best of several rounds after a warm-up; the rounds go through all
packages in turn, so that a noisy spell on a shared machine slows them alike.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import gc
import importlib.metadata
import io
import os
import platform
import random
import time
from functools import partial
from pathlib import Path
from typing import Callable, Dict, List, NamedTuple

import numpy as np
from PIL import Image

import vexa

ROOT = Path(__file__).resolve().parent.parent
SOURCES = ROOT.parent / "shared" / "testdata" / "large"
SOURCE_NAMES = ("grizdave_2725x2225.jpg", "gain-map_3840x2160.jpg", "flower_2268x1512_q85_420.jpg")
DATA = ROOT / "build" / "bench_data"
QUALITY = 85
SOURCE_QUALITY = 90
LARGE_SIZE = (4896, 3264)
SMALL_DIR = DATA / "small_photos"
LARGE_PATH = DATA / f"mosaic_{LARGE_SIZE[0]}x{LARGE_SIZE[1]}.jpg"
SMALL_COUNT = 1000
# ImageNet's most common sizes, weighted roughly as there.
SMALL_SIZES = (
    [(500, 375)] * 5 + [(375, 500)] * 2 + [(500, 333)] * 2 + [(333, 500), (500, 400), (500, 500)]
)
THREADS = 2


class Timing(NamedTuple):
    seconds: float
    cpu_seconds: float  # of all the process's threads: over `seconds`, how many cores were busy


def pillow_codec():
    def decode(data):
        return np.asarray(Image.open(io.BytesIO(data)))

    def encode(image):
        out = io.BytesIO()
        Image.fromarray(image).save(out, "JPEG", quality=QUALITY, subsampling=2)
        return out.getvalue()

    return decode, encode


def simplejpeg_codec():
    import simplejpeg

    return (
        lambda data: simplejpeg.decode_jpeg(data, colorspace="RGB"),
        lambda image: simplejpeg.encode_jpeg(
            image, QUALITY, colorspace="RGB", colorsubsampling="420"
        ),
    )


def opencv_codec():
    import cv2

    params = [
        cv2.IMWRITE_JPEG_QUALITY,
        QUALITY,
        cv2.IMWRITE_JPEG_SAMPLING_FACTOR,
        cv2.IMWRITE_JPEG_SAMPLING_FACTOR_420,
    ]

    def decode(data):
        return cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_COLOR_RGB)

    def encode(image):
        # OpenCV encodes BGR only: an RGB array is swapped first, as its users must.
        _, jpeg = cv2.imencode(".jpg", cv2.cvtColor(image, cv2.COLOR_RGB2BGR), params)
        return jpeg.tobytes()

    return decode, encode


def imagecodecs_codec():
    import imagecodecs

    return (
        imagecodecs.jpeg8_decode,
        lambda image: imagecodecs.jpeg8_encode(image, level=QUALITY, subsampling="420"),
    )


def pyturbojpeg_codec():
    from turbojpeg import TJPF_RGB, TJSAMP_420, TurboJPEG

    turbo = TurboJPEG()  # raises when the system's libturbojpeg is missing or too old
    return (
        lambda data: turbo.decode(data, pixel_format=TJPF_RGB),
        lambda image: turbo.encode(
            image, quality=QUALITY, pixel_format=TJPF_RGB, jpeg_subsample=TJSAMP_420
        ),
    )


# name: (distribution, codec factory)
PEERS = {
    "Pillow": ("pillow", pillow_codec),
    "simplejpeg": ("simplejpeg", simplejpeg_codec),
    "OpenCV": ("opencv-python-headless", opencv_codec),
    "imagecodecs": ("imagecodecs", imagecodecs_codec),
    "PyTurboJPEG": ("PyTurboJPEG", pyturbojpeg_codec),
}


def load_peers(notes: List[str]) -> Dict[str, tuple]:
    peers = {}
    for name, (_, factory) in PEERS.items():
        try:
            peers[name] = factory()
        except Exception as error:  # ImportError, or a library the package could not load
            reason = str(error).splitlines()[0] if str(error) else ""
            notes.append(f"{name} left out: {type(error).__name__}: {reason}")
            print(notes[-1])
    return peers


def version(distribution: str) -> str:
    try:
        return importlib.metadata.version(distribution)
    except importlib.metadata.PackageNotFoundError:
        return "?"


def sources() -> List[Image.Image]:
    return [Image.open(SOURCES / name).convert("RGB") for name in SOURCE_NAMES]


def large_photo() -> bytes:
    """A 16 MP photo made of the smaller shared ones: a 2x2 mosaic of crops at their own scale
    (one photo upscaled to 16 MP would be smoother than a camera's, so quicker to code); only
    the flower, a little smaller than a tile, is stretched to fill it."""
    if not LARGE_PATH.exists():
        grizdave, gain_map, flower = sources()
        tile = (LARGE_SIZE[0] // 2, LARGE_SIZE[1] // 2)
        mosaic = Image.new("RGB", LARGE_SIZE)
        mosaic.paste(grizdave.crop((0, 0) + tile), (0, 0))
        mosaic.paste(gain_map.crop((0, 0) + tile), (tile[0], 0))
        mosaic.paste(gain_map.crop((1392, 528, 1392 + tile[0], 528 + tile[1])), (0, tile[1]))
        mosaic.paste(flower.resize(tile, Image.Resampling.LANCZOS), tile)
        save_photo(mosaic, LARGE_PATH)
    return LARGE_PATH.read_bytes()


def small_photos(count: int) -> List[bytes]:
    """ImageNet-like photos: crops of varied places and sizes (1x to 5x the output) of the shared
    photos, resized. Each is made from its own seed, so a folder left half made is completed."""
    paths = [SMALL_DIR / f"{index:04d}.jpg" for index in range(count)]
    missing = [index for index, path in enumerate(paths) if not path.exists()]
    if missing:
        print(f"making {len(missing)} small photos in {SMALL_DIR}")
        images = sources()
        for index in missing:
            rng = random.Random(index)
            image = rng.choice(images)
            width, height = rng.choice(SMALL_SIZES)
            aspect = width / height
            crop_width = rng.uniform(width, min(image.width, image.height * aspect, 5 * width))
            crop_height = crop_width / aspect
            x = rng.uniform(0, image.width - crop_width)
            y = rng.uniform(0, image.height - crop_height)
            box = (x, y, x + crop_width, y + crop_height)
            save_photo(image.resize((width, height), Image.Resampling.LANCZOS, box), paths[index])
    return [path.read_bytes() for path in paths]


def save_photo(image: Image.Image, path: Path) -> None:
    image.save(path, "JPEG", quality=SOURCE_QUALITY, subsampling=2)
    header = vexa.read_header(path)
    assert header.subsampling == "420" and header.restart_interval == 0, header


def psnr(a: np.ndarray, b: np.ndarray) -> float:
    mse = float(np.mean((a.astype(np.float32) - b.astype(np.float32)) ** 2))
    return float("inf") if mse == 0 else 10 * np.log10(255.0**2 / mse)


def check_decoded(name: str, decoded: np.ndarray, reference: np.ndarray) -> None:
    """Against Pillow's decode: a decoder that failed or swapped channels shows here."""
    assert decoded.shape == reference.shape and decoded.dtype == np.uint8, (name, decoded.shape)
    quality = psnr(decoded, reference)
    assert quality > 30, f"{name}: decoded {quality:.1f} dB from Pillow's"


def check_encoded(name: str, jpeg: bytes, image: np.ndarray) -> None:
    header = vexa.read_header(jpeg)
    assert header.subsampling == "420" and header.coding == "baseline", (name, header)
    decoded = np.asarray(Image.open(io.BytesIO(jpeg)))
    assert decoded.shape == image.shape, (name, decoded.shape)
    quality = psnr(decoded, image)
    assert quality > 30, f"{name}: encoded at {quality:.1f} dB"


def best_times(
    jobs: Dict[str, Callable[[], object]], check: Callable[[str, object], None], rounds: int
) -> Dict[str, Timing]:
    """Each job's best round of `rounds`, after a warm-up whose output `check` sees."""
    for name, job in jobs.items():
        check(name, job())
    timings = {name: [] for name in jobs}
    gc.disable()  # a collection would land on whichever package happens to be running
    try:
        for _ in range(rounds):
            for name, job in jobs.items():
                start, start_cpu = time.perf_counter(), time.process_time()
                job()
                seconds, cpu_seconds = time.perf_counter() - start, time.process_time() - start_cpu
                timings[name].append(Timing(seconds, cpu_seconds))
    finally:
        gc.enable()
    return {name: min(values) for name, values in timings.items()}


def run(peers: Dict[str, tuple], small_count: int, rounds: int) -> Dict[str, Dict[str, Timing]]:
    """The best round per task and package, vexa first."""
    results = {}
    pool = concurrent.futures.ThreadPoolExecutor(THREADS)

    photo = large_photo()
    pixels = np.asarray(Image.open(io.BytesIO(photo)))
    print(f"16 MP decode ({pixels.shape[1]}x{pixels.shape[0]}, {len(photo) / 1e6:.1f} MB)")
    jobs = {"vexa": lambda: vexa.decode(photo)}
    for name, (decode, _) in peers.items():
        jobs[name] = lambda decode=decode: decode(photo)
    results["16 MP decode"] = best_times(jobs, partial(check_decoded, reference=pixels), rounds)

    print("16 MP encode")
    jobs = {"vexa": lambda: vexa.encode(pixels, quality=QUALITY, subsampling="420")}
    for name, (_, encode) in peers.items():
        jobs[name] = lambda encode=encode: encode(pixels)
    results["16 MP encode"] = best_times(jobs, partial(check_encoded, image=pixels), rounds)

    datas = small_photos(SMALL_COUNT)[:small_count]
    arrays = [np.asarray(Image.open(io.BytesIO(data))) for data in datas]
    label = f"{small_count:,} small"

    def check_batch_decode(name, outs):
        assert len(outs) == len(arrays), name
        assert all(out.shape == array.shape for out, array in zip(outs, arrays)), name
        for out, array in list(zip(outs, arrays))[::25]:
            check_decoded(name, out, array)

    print(f"{label} decode")
    jobs = {"vexa": lambda: vexa.decode_batch(datas, threads=THREADS)}
    for name, (decode, _) in peers.items():
        jobs[name] = lambda decode=decode: list(pool.map(decode, datas))
    results[f"{label} decode"] = best_times(jobs, check_batch_decode, rounds)

    def check_batch_encode(name, jpegs):
        assert len(jpegs) == len(arrays), name
        for jpeg, array in list(zip(jpegs, arrays))[::25]:
            check_encoded(name, jpeg, array)

    print(f"{label} encode")
    jobs = {
        "vexa": lambda: vexa.encode_batch(
            arrays, threads=THREADS, quality=QUALITY, subsampling="420"
        )
    }
    for name, (_, encode) in peers.items():
        jobs[name] = lambda encode=encode: list(pool.map(encode, arrays))
    results[f"{label} encode"] = best_times(jobs, check_batch_encode, rounds)
    pool.shutdown()
    return results


def seconds_of(results: Dict[str, Dict[str, Timing]]) -> Dict[str, Dict[str, float]]:
    return {
        task: {name: timing.seconds for name, timing in timings.items()}
        for task, timings in results.items()
    }


def cell(task: str, seconds: float, small_count: int) -> str:
    if task.startswith("16 MP"):
        return f"{seconds * 1e3:.0f} ms"
    return f"{small_count / seconds:,.0f} files/s"


def table(results: Dict[str, Dict[str, float]], small_count: int) -> str:
    names = list(next(iter(results.values())))
    lines = [
        "| task | " + " | ".join(names) + " | fastest peer / vexa |",
        "| --- | " + " | ".join("---:" for _ in names) + " | --- |",
    ]
    for task, times in results.items():
        vexa_time = times["vexa"]
        cells = [cell(task, vexa_time, small_count)]
        for name in names[1:]:
            cells.append(f"{cell(task, times[name], small_count)} ({times[name] / vexa_time:.2f}x)")
        peers = {name: seconds for name, seconds in times.items() if name != "vexa"}
        fastest = min(peers, key=peers.get) if peers else None
        best = f"{peers[fastest] / vexa_time:.2f}x ({fastest})" if fastest else "-"
        lines.append(f"| {task} | " + " | ".join(cells) + f" | {best} |")
    return "\n".join(lines)


def cores_table(results: Dict[str, Dict[str, Timing]]) -> str:
    """How many cores each package kept busy: a peer whose calls hold the GIL stays near 1 in
    a pool of 2 threads."""
    names = list(next(iter(results.values())))
    lines = [
        "| task | " + " | ".join(names) + " |",
        "| --- | " + " | ".join("---:" for _ in names) + " |",
    ]
    for task, timings in results.items():
        cells = [f"{timings[name].cpu_seconds / timings[name].seconds:.2f}" for name in names]
        lines.append(f"| {task} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def chart(results: Dict[str, Dict[str, float]], path: Path) -> None:
    """Each package's speed as a multiple of the fastest peer's, task by task."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = list(next(iter(results.values())))
    tasks = list(results)
    figure, axes = plt.subplots(figsize=(10, 1.5 + 0.32 * len(tasks) * len(names)))
    height = 0.8 / len(names)
    colours = plt.get_cmap("tab10").colors
    for row, name in enumerate(names):
        speeds = []
        for task in tasks:
            peer_best = min(seconds for peer, seconds in results[task].items() if peer != "vexa")
            speeds.append(peer_best / results[task][name])
        positions = [index + (row - (len(names) - 1) / 2) * height for index in range(len(tasks))]
        bars = axes.barh(positions, speeds, height, label=name, color=colours[row % len(colours)])
        axes.bar_label(bars, [f"{speed:.2f}" for speed in speeds], padding=3, fontsize=9)
    axes.axvline(1.0, color="grey", linewidth=0.8, linestyle="--")
    axes.set_yticks(range(len(tasks)), tasks, fontsize=11)
    axes.invert_yaxis()
    axes.set_xlabel("speed relative to the fastest peer (higher is faster)", fontsize=11)
    axes.set_title(
        f"JPEG from Python on {os.cpu_count()} cores: quality {QUALITY}, 4:2:0", fontsize=12
    )
    axes.margins(x=0.12)
    axes.legend(loc="upper left", bbox_to_anchor=(1.01, 1), fontsize=10)
    figure.tight_layout()
    figure.savefig(path, dpi=110)
    plt.close(figure)


def cpu_name() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "?"


def bits_per_pixel(size: int, pixels: int) -> str:
    return f"{8 * size / pixels:.1f} bits a pixel"


def image_size(path: Path) -> tuple:
    header = vexa.read_header(path)
    return header.width, header.height


def report(
    results: Dict[str, Dict[str, Timing]],
    peers: Dict[str, tuple],
    notes: List[str],
    small_count: int,
    rounds: int,
    loads: tuple,
    chart_name: str,
) -> str:
    versions = ", ".join(
        [f"vexa {version('vexa')}", f"numpy {np.__version__}"]
        + [f"{name} {version(PEERS[name][0])}" for name in peers]
    )
    large_bytes, large_pixels = LARGE_PATH.stat().st_size, LARGE_SIZE[0] * LARGE_SIZE[1]
    small_paths = sorted(SMALL_DIR.glob("*.jpg"))[:small_count]
    small_bytes = sum(path.stat().st_size for path in small_paths)
    small_pixels = sum(width * height for width, height in map(image_size, small_paths))
    lines = [
        "# vexa from Python, against the JPEG packages of PyPI",
        "",
        "Made by `bench/python_bench.py`"
        + (" --quick" if small_count < SMALL_COUNT else "")
        + f": best of {rounds} rounds after a warm-up, all packages taking turns in each round.",
        "",
        table(seconds_of(results), small_count),
        "",
        "In brackets: the peer's time over vexa's (above 1, vexa is faster).",
        "",
        f"![speed relative to the fastest peer]({chart_name})",
        "",
        "Cores kept busy in those rounds (the process's CPU time over the time taken; the machine"
        f" has {os.cpu_count()}, shared):",
        "",
        cores_table(results),
        "",
        "## How",
        "",
        f"- Machine: {cpu_name()}, {os.cpu_count()} cores, Python {platform.python_version()};"
        f" load average {loads[0]:.1f} before, {loads[1]:.1f} after (the machine is shared).",
        f"- Packages: {versions}.",
        f"- Every encoder: quality {QUALITY}, 4:2:0, baseline. Every decoder: to an RGB uint8"
        " array, with its defaults (vexa replicates 4:2:0 chroma, the libjpeg-turbo peers"
        " interpolate it). Outputs are checked: shapes, and over 30 dB PSNR against Pillow's"
        " decode or the encoded array.",
        f"- 16 MP: a {LARGE_SIZE[0]}x{LARGE_SIZE[1]} mosaic of crops of the shared photos"
        f" at their own scale, written by Pillow at quality {SOURCE_QUALITY}, 4:2:0, without"
        f" restart markers ({large_bytes / 1e6:.1f} MB,"
        f" {bits_per_pixel(large_bytes, large_pixels)}); one call at a time. vexa's call may"
        " spread the picture over its threads (the cores table shows whether it did); each"
        " peer's call runs on one thread.",
        f"- Small: {small_count:,} photos of 500x375, 375x500, 500x333 and the like, crops of the"
        " shared photos at varied places and sizes, written by Pillow at quality"
        f" {SOURCE_QUALITY}, 4:2:0, without restart markers"
        f" ({small_bytes / small_count / 1e3:.0f} KB each on average,"
        f" {bits_per_pixel(small_bytes, small_pixels)}). vexa: `decode_batch` and"
        f" `encode_batch` with threads={THREADS}; each peer: `ThreadPoolExecutor({THREADS}).map`"
        " over the files (a peer whose calls held the GIL could not keep more than one core"
        " busy: the cores table shows how far each releases it).",
        "- OpenCV encodes BGR only: its encode time includes swapping the RGB array to BGR.",
        "- PyTurboJPEG 1.x drives the system's libturbojpeg (2.x wants libjpeg-turbo 3, newer"
        " than Debian's); the other peers bundle their own libjpeg-turbo.",
    ]
    lines += [f"- {note}." for note in notes]
    return "\n".join(lines) + "\n"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--quick",
        action="store_true",
        help="a smoke run: 100 small photos, 2 rounds, its"
        " report in build/bench_data/ so as to leave docs/ alone",
    )
    args = parser.parse_args()
    small_count, rounds = (100, 2) if args.quick else (SMALL_COUNT, 5)
    out_dir = DATA if args.quick else ROOT / "docs"
    name = "python_bench_quick" if args.quick else "python_bench"

    notes: List[str] = []
    peers = load_peers(notes)
    SMALL_DIR.mkdir(parents=True, exist_ok=True)
    load_before = os.getloadavg()[0]
    results = run(peers, small_count, rounds)
    loads = (load_before, os.getloadavg()[0])

    out_dir.mkdir(parents=True, exist_ok=True)
    markdown = report(results, peers, notes, small_count, rounds, loads, f"{name}.png")
    (out_dir / f"{name}.md").write_text(markdown)
    chart(seconds_of(results), out_dir / f"{name}.png")
    print()
    print(table(seconds_of(results), small_count))
    print()
    print(cores_table(results))
    print(f"\nwritten: {out_dir / name}.md, {out_dir / name}.png")


if __name__ == "__main__":
    main()

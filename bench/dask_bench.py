"""vexa.dask.transcode on a local Dask cluster of 2 worker processes (vexa.dask.local_cluster's),
against the same job done by Pillow on the same cluster and against vexa_jpeg's batch encode, and
what one task costs.

    scripts/python_venv.sh test
    cmake --build build/release                        # vexa_jpeg
    build/venv/bin/python bench/dask_bench.py          # two runs, written to docs/dask_bench.md
    build/venv/bin/python bench/dask_bench.py --quick  # 200 files, one run, into build/bench_data/

The inputs are bench/python_bench.py's ImageNet-like photos (500x375 and the like, written by
Pillow at quality 90, 4:2:0, without restart markers, made in build/bench_data/small_photos on the
first run), and the same pictures as PPM files. Every job turns a folder of them into JPEG files
at quality 85, 4:2:0, in a folder of its own that it creates:

- vexa.dask: transcode(folder, destination, client=client, batch_size=128);
- Pillow: tasks of 128 files submitted to the same cluster, each file opened by Pillow and saved
  at quality 85 with subsampling=2 under its own stem;
- vexa_jpeg (the PPM files): its batch pipeline as a subprocess, timed whole, with a few
  -thread/-threadR settings;
- for what a task and the cluster cost: vexa.dask with batch sizes 1, 8 and 32 beside 128, tasks
  that do nothing, the cluster left idle, and a transcode that finds every output present.

Each job is timed on the wall clock and in CPU seconds: those of this process (the client and
the local cluster's scheduler), of the worker processes and of vexa_jpeg. On a shared machine the
wall clock follows the other users' load; the CPU seconds much less so.

The cluster is started before any clock and warmed by one untimed round of every job; each figure
is the best of several rounds in which the jobs take turns, so that a noisy spell slows them
alike. A run does all of it on a cluster of its own; the full bench makes two.
"""

from __future__ import annotations

import argparse
import functools
import math
import os
import platform
import resource
import shutil
import subprocess
import time
import uuid
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import dask
import distributed
import psutil
import vexa.dask
from distributed import Client
from PIL import Image
from python_bench import DATA, ROOT, cpu_name, small_photos, version

WORKERS = 2
QUALITY = 85
COUNT = 1000
QUICK_COUNT = 200
BATCH_SIZE = 128
BATCH_SIZES = (1, 8, 32, 128)
FOLDERS = DATA / "dask_bench"
VEXA_JPEG = ROOT / "build" / "release" / "app" / "vexa_jpeg"
# (-thread, -threadR): the pipeline's processing threads and readers, on 2 cores.
VEXA_JPEG_THREADS = [(2, 1), (2, 2), (3, 1), (4, 2)]
NOOP_TASKS = 2000
NOOP_ROUND_TRIPS = 200
IDLE_SECONDS = 2


@dataclass
class Cost:
    """Seconds of one job: on the wall clock, in CPU time of this process (the client and the
    scheduler), and in CPU time of the workers (or of vexa_jpeg)."""

    wall: float
    client: float
    workers: float

    @property
    def cpu(self) -> float:
        return self.client + self.workers


def inputs(count: int) -> dict[str, Path]:
    """A folder of `count` JPEG photos (links to python_bench's) and one of the same pictures as
    PPM files."""
    small_photos(count)
    folders = {"JPEG": FOLDERS / f"jpeg_{count}", "PPM": FOLDERS / f"ppm_{count}"}
    for folder in folders.values():
        folder.mkdir(parents=True, exist_ok=True)
    for index in range(count):
        photo = DATA / "small_photos" / f"{index:04d}.jpg"
        jpeg = folders["JPEG"] / photo.name
        ppm = folders["PPM"] / f"{photo.stem}.ppm"
        if not jpeg.exists():
            os.link(photo, jpeg)
        if not ppm.exists():
            unfinished = ppm.with_suffix(".partial")  # a bench stopped here leaves no short PPM
            Image.open(photo).save(unfinished, "PPM")
            unfinished.rename(ppm)
    return folders


def vexa_dask(client: Client, folder: Path, batch_size: int, destination: Path) -> int:
    report = vexa.dask.transcode(
        str(folder),
        str(destination),
        quality=QUALITY,
        subsampling="420",
        client=client,
        batch_size=batch_size,
        progress=False,
    )
    assert report.failed == 0 and report.skipped == 0, report.failures()[:3]
    return report.ok


def vexa_dask_finished(client: Client, folder: Path, destination: Path) -> int:
    """A transcode that finds every output present: the listings, the plan and the report."""
    report = vexa.dask.transcode(
        str(folder), str(destination), quality=QUALITY, client=client, progress=False
    )
    return report.skipped


def pillow_batch(pairs: list[tuple[str, str]]) -> int:
    for source, output in pairs:
        with Image.open(source) as image:
            picture = image if image.mode in ("RGB", "L") else image.convert("RGB")
            picture.save(output, "JPEG", quality=QUALITY, subsampling=2)
    return len(pairs)


def pillow(client: Client, folder: Path, batch_size: int, destination: Path) -> int:
    destination.mkdir(parents=True)
    names = sorted(os.listdir(folder))
    pairs = [(str(folder / name), str(destination / f"{Path(name).stem}.jpg")) for name in names]
    batches = [pairs[start : start + batch_size] for start in range(0, len(pairs), batch_size)]
    return sum(client.gather([client.submit(pillow_batch, batch, pure=False) for batch in batches]))


def vexa_jpeg_command(folder: Path, destination: Path, threads: int, readers: int) -> list[str]:
    return [
        str(VEXA_JPEG),
        "-if", f"{folder}/*.ppm",
        "-o", f"{destination}/*.jpg",
        "-q", str(QUALITY),
        "-s", "420",
        "-maxWidth", "500",
        "-maxHeight", "500",
        "-thread", str(threads),
        "-threadR", str(readers),
        "-cpu",
    ]  # fmt: skip


def vexa_jpeg(folder: Path, threads: int, readers: int, destination: Path) -> int:
    destination.mkdir(parents=True)  # vexa_jpeg writes into an existing folder only
    command = vexa_jpeg_command(folder, destination, threads, readers)
    subprocess.run(command, check=True, capture_output=True)
    return len(os.listdir(destination))


def noop(value: int) -> int:
    return value


def noop_flood(client: Client) -> int:
    """Many tasks that do nothing, handed to the cluster at once."""
    client.gather(client.map(noop, range(NOOP_TASKS), pure=False))
    return NOOP_TASKS


def noop_round_trips(client: Client) -> int:
    """Tasks that do nothing, each submitted once the previous one's result is back."""
    for value in range(NOOP_ROUND_TRIPS):
        client.submit(noop, value, pure=False).result()
    return NOOP_ROUND_TRIPS


def idle() -> int:
    """The cluster left alone: its heartbeats and monitors still take some CPU."""
    time.sleep(IDLE_SECONDS)
    return 1


class Meter:
    """The wall clock and the CPU time of the work: this process, the workers, and the finished
    subprocesses (vexa_jpeg)."""

    def __init__(self, workers: list[psutil.Process]):
        self.workers = workers

    def _now(self) -> tuple[float, float, float]:
        # Only children that ended count here: vexa_jpeg's runs, not the workers, which live on.
        children = resource.getrusage(resource.RUSAGE_CHILDREN)
        workers = sum(sum(worker.cpu_times()[:2]) for worker in self.workers)
        return (
            time.perf_counter(),
            time.process_time(),
            workers + children.ru_utime + children.ru_stime,
        )

    def measure(self, work: Callable[[], int], count: int) -> Cost:
        start = self._now()
        done = work()
        end = self._now()
        assert done == count, f"{done} of {count} done"
        return Cost(*(b - a for a, b in zip(start, end)))

    def job(self, job: Callable[[Path], int], count: int) -> Cost:
        """A job into a destination of its own, removed afterwards (off the clock)."""
        destination = FOLDERS / "out" / uuid.uuid4().hex
        try:
            return self.measure(functools.partial(job, destination), count)
        finally:
            shutil.rmtree(destination, ignore_errors=True)


def run(folders: dict[str, Path], count: int, rounds: int) -> dict[str, Cost]:
    """Each job's best cost; each wall and CPU figure is its own best over the rounds."""
    with (
        vexa.dask.local_cluster(WORKERS) as cluster,
        Client(cluster) as client,
    ):
        meter = Meter([psutil.Process(pid) for pid in client.run(os.getpid).values()])
        jobs = {}
        for kind, folder in folders.items():
            jobs[f"{kind} vexa.dask"] = functools.partial(vexa_dask, client, folder, BATCH_SIZE)
            jobs[f"{kind} Pillow"] = functools.partial(pillow, client, folder, BATCH_SIZE)
        for threads, readers in VEXA_JPEG_THREADS:
            jobs[f"vexa_jpeg {threads} {readers}"] = functools.partial(
                vexa_jpeg, folders["PPM"], threads, readers
            )
        for size in BATCH_SIZES:
            if size != BATCH_SIZE:
                jobs[f"JPEG vexa.dask {size}"] = functools.partial(
                    vexa_dask, client, folders["JPEG"], size
                )
        finished = FOLDERS / "out" / "finished"
        shutil.rmtree(finished, ignore_errors=True)
        vexa_dask(client, folders["JPEG"], BATCH_SIZE, finished)
        in_place = {
            "no-op flood": (functools.partial(noop_flood, client), NOOP_TASKS),
            "no-op round trip": (functools.partial(noop_round_trips, client), NOOP_ROUND_TRIPS),
            "idle": (idle, 1),
            "JPEG vexa.dask finished": (
                functools.partial(vexa_dask_finished, client, folders["JPEG"], finished),
                count,
            ),
        }

        def one_round() -> dict[str, Cost]:
            costs = {name: meter.job(job, count) for name, job in jobs.items()}
            costs.update({name: meter.measure(*work) for name, work in in_place.items()})
            return costs

        print("  warm-up round", flush=True)
        one_round()
        measured = []
        for index in range(rounds):
            print(f"  round {index + 1} of {rounds}", flush=True)
            measured.append(one_round())
        shutil.rmtree(finished)
    best = {
        name: Cost(
            *(
                min(getattr(costs[name], field) for costs in measured)
                for field in ("wall", "client", "workers")
            )
        )
        for name in measured[0]
    }
    best[f"JPEG vexa.dask {BATCH_SIZE}"] = best["JPEG vexa.dask"]
    return best


def per_extra_task(best: dict[str, Cost], count: int, field: str) -> float:
    """Seconds one more task adds: batch size 1 against the default, over the tasks it adds."""
    tasks = {size: math.ceil(count / size) for size in (1, BATCH_SIZE)}
    added = getattr(best["JPEG vexa.dask 1"], field) - getattr(
        best[f"JPEG vexa.dask {BATCH_SIZE}"], field
    )
    return added / (tasks[1] - tasks[BATCH_SIZE])


def best_batch_size(best: dict[str, Cost], field: str) -> int:
    return min(BATCH_SIZES, key=lambda size: getattr(best[f"JPEG vexa.dask {size}"], field))


def fastest_vexa_jpeg(best: dict[str, Cost]) -> str:
    return min(
        (f"vexa_jpeg {threads} {readers}" for threads, readers in VEXA_JPEG_THREADS),
        key=lambda name: best[name].wall,
    )


def flags(name: str) -> str:
    threads, readers = name.split()[1:]
    return f"-thread {threads} -threadR {readers}"


def report(
    runs: list[dict[str, Cost]],
    loads: list[tuple[float, float]],
    count: int,
    rounds: int,
    quick: bool,
) -> str:
    numbers = range(1, len(runs) + 1)

    def table(title: str, heads: list[str], rows: list[tuple[str, list[str]]]) -> list[str]:
        return [
            f"| {title} | " + " | ".join(heads) + " |",
            "| --- | " + " | ".join("---:" for _ in heads) + " |",
            *(f"| {label} | " + " | ".join(cells) + " |" for label, cells in rows),
        ]

    speed_heads = [f"files/s, run {n}" for n in numbers] + [
        f"CPU ms/file, run {n}" for n in numbers
    ]

    def speeds(pick: Callable[[dict[str, Cost]], Cost]) -> list[str]:
        return [f"{count / pick(best).wall:,.0f}" for best in runs] + [
            f"{pick(best).cpu / count * 1e3:.2f}" for best in runs
        ]

    def ratios(name: str, other: Callable[[dict[str, Cost]], Cost]) -> list[str]:
        return [f"{other(best).wall / best[name].wall:.2f}x" for best in runs] + [
            f"{other(best).cpu / best[name].cpu:.2f}x" for best in runs
        ]

    def named(name: str) -> Callable[[dict[str, Cost]], Cost]:
        return lambda best: best[name]

    def fastest(best: dict[str, Cost]) -> Cost:
        return best[fastest_vexa_jpeg(best)]

    settings = ", ".join(
        f"run {n}: `{flags(fastest_vexa_jpeg(best))}`" for n, best in zip(numbers, runs)
    )
    main = [
        ("JPEG to JPEG: vexa.dask", speeds(named("JPEG vexa.dask"))),
        ("JPEG to JPEG: Pillow on the cluster", speeds(named("JPEG Pillow"))),
        ("JPEG to JPEG: vexa.dask / Pillow", ratios("JPEG vexa.dask", named("JPEG Pillow"))),
        ("PPM to JPEG: vexa.dask", speeds(named("PPM vexa.dask"))),
        ("PPM to JPEG: Pillow on the cluster", speeds(named("PPM Pillow"))),
        ("PPM to JPEG: vexa.dask / Pillow", ratios("PPM vexa.dask", named("PPM Pillow"))),
        ("PPM to JPEG: vexa_jpeg batch, fastest setting", speeds(fastest)),
        ("PPM to JPEG: vexa.dask / vexa_jpeg batch", ratios("PPM vexa.dask", fastest)),
    ]
    per_core = [
        (
            f"{kind} to JPEG",
            [f"{count / best[f'{kind} vexa.dask'].workers:,.0f}" for best in runs]
            + [f"{best[f'{kind} vexa.dask'].client / count * 1e3:.2f}" for best in runs],
        )
        for kind in ("JPEG", "PPM")
    ]
    vexa_jpeg_rows = [
        (f"`{flags(name)}`", speeds(named(name)))
        for name in (f"vexa_jpeg {threads} {readers}" for threads, readers in VEXA_JPEG_THREADS)
    ]
    size_heads = [f"files/s, run {n}" for n in numbers] + [
        f"{where} CPU ms/file, run {n}" for where in ("client", "workers") for n in numbers
    ]
    size_rows = [
        (
            label,
            [f"{count / best[name].wall:,.0f}" for best in runs]
            + [
                f"{getattr(best[name], where) / count * 1e3:.2f}"
                for where in ("client", "workers")
                for best in runs
            ],
        )
        for label, name in [
            *(
                (f"{size} ({math.ceil(count / size):,} tasks)", f"JPEG vexa.dask {size}")
                for size in BATCH_SIZES
            ),
            ("every output already present", "JPEG vexa.dask finished"),
        ]
    ]
    task_rows = [
        (
            f"one more transcode task (batch size 1 against {BATCH_SIZE})",
            [
                f"{per_extra_task(best, count, field) * 1e3:.2f}"
                for field in ("wall", "client", "workers")
                for best in runs
            ],
        ),
        *(
            (
                label,
                [
                    f"{getattr(best[name], field) / tasks * 1e3:.2f}"
                    for field in ("wall", "client", "workers")
                    for best in runs
                ],
            )
            for name, label, tasks in (
                ("no-op flood", f"{NOOP_TASKS:,} no-op tasks mapped at once, per task", NOOP_TASKS),
                ("no-op round trip", "one no-op task submitted and awaited", NOOP_ROUND_TRIPS),
                ("idle", "the cluster left idle, per second", IDLE_SECONDS),
            )
        ),
    ]
    best_sizes = {
        what: ", ".join(
            f"run {n}: {best_batch_size(best, field)}" for n, best in zip(numbers, runs)
        )
        for what, field in (("fastest", "wall"), ("least CPU", "cpu"))
    }
    task_heads = [
        f"{what}, run {n}" for what in ("wall ms", "client ms", "workers ms") for n in numbers
    ]
    example = vexa_jpeg_command(
        FOLDERS.relative_to(ROOT) / f"ppm_{count}",
        Path("out"),
        *map(int, fastest_vexa_jpeg(runs[0]).split()[1:]),
    )
    example[0] = str(VEXA_JPEG.relative_to(ROOT))
    loads_text = "; ".join(
        f"run {n}: {before:.1f} before, {after:.1f} after"
        for n, (before, after) in zip(numbers, loads)
    )
    lines = [
        "# vexa.dask on a local cluster of 2 workers",
        "",
        f"Made by `bench/dask_bench.py{' --quick' if quick else ''}`: {count:,} files per"
        f" job, quality {QUALITY}, 4:2:0, on a local cluster of {WORKERS} worker processes of one"
        f" thread. Each figure is the best of {rounds} rounds after a warm-up round, the jobs"
        f" taking turns in each round; {len(runs)} run(s), each on a cluster of its own. Files per"
        " second on the wall clock (higher is faster) and CPU milliseconds per file of all the"
        " processes at work (this process with the client and scheduler, the workers, vexa_jpeg)."
        " A ratio is the other's time over vexa.dask's: above 1, vexa.dask is faster or uses less"
        " CPU.",
        "",
        *table("job", speed_heads, main),
        "",
        f"vexa_jpeg's fastest setting: {settings} (all settings below).",
        "",
        "## vexa.dask per worker core",
        "",
        "Files per CPU-second of the worker processes (what one core converts when the workers do"
        " nothing else), and the CPU milliseconds per file spent in the client and scheduler.",
        "",
        *table(
            "vexa.dask",
            [f"files per worker CPU-second, run {n}" for n in numbers]
            + [f"client and scheduler CPU ms/file, run {n}" for n in numbers],
            per_core,
        ),
        "",
        "## vexa_jpeg's batch encode of the PPM files, by setting",
        "",
        *table("setting", speed_heads, vexa_jpeg_rows),
        "",
        "## vexa.dask by batch size (JPEG to JPEG)",
        "",
        *table("batch_size", size_heads, size_rows),
        "",
        f"Fastest batch_size: {best_sizes['fastest']}; least CPU: {best_sizes['least CPU']}."
        " The last row is a transcode that finds every output present, as a resumed run with"
        " nothing left to do: its listings of both folders, its plan and its report, per input.",
        "",
        "## What a task costs",
        "",
        *table("measure", task_heads, task_rows),
        "",
        "The first row is what each extra task adds to a transcode on this cluster (its scheduling,"
        " its batch's trip to a worker, its rows' trip back), from the batch-size table. The no-op"
        " rows time `client.map` over a function that returns its argument, and one"
        " `client.submit(...).result()` after another; the idle row is what the cluster's"
        " heartbeats and monitors take per second of doing nothing, a part of every job's CPU."
        " Client ms: CPU of this process, where the local cluster's scheduler runs too; workers"
        " ms: CPU of both workers together.",
        "",
        "## How",
        "",
        f"- Machine: {cpu_name()}, {os.cpu_count()} cores, Python {platform.python_version()};"
        f" shared with other work, load average {loads_text}.",
        f"- Packages: vexa {version('vexa')}, dask {dask.__version__}, distributed"
        f" {distributed.__version__}, Pillow {version('pillow')}, fsspec {version('fsspec')}.",
        f"- Cluster: `vexa.dask.local_cluster({WORKERS})`, the cluster `transcode` starts when given"
        " no client (worker processes of one thread, Dask's profiler off and its monitors slowed),"
        " started before the clocks; every job gets `client=` and writes into a folder made for"
        " it.",
        f"- Inputs: {count:,} photos of 500x375, 375x500, 500x333 and the like"
        " (bench/python_bench.py's, Pillow at quality 90, 4:2:0, no restart markers), and the"
        " same pictures as PPM files.",
        f"- vexa.dask: `vexa.dask.transcode(folder, destination, quality={QUALITY},"
        f' subsampling="420", client=client, batch_size={BATCH_SIZE})`, timed whole: the listing,'
        " the tasks and the report. A worker reads each file from the local disk, decodes JPEG"
        " files with vexa and takes PPM files' bytes as they are, encodes with vexa on its own"
        " thread, and writes each output under a temporary name that it then renames.",
        f"- Pillow: the folder listed on the client, then tasks of {BATCH_SIZE} files submitted to"
        f" the cluster; each file is opened by Pillow and saved with `quality={QUALITY},"
        " subsampling=2` straight to its output.",
        f"- vexa_jpeg: the whole process, e.g. `{' '.join(example)}`; its outputs are numbered"
        " (0.jpg, 1.jpg...) rather than named after their inputs, and carry restart markers.",
    ]
    return "\n".join(lines) + "\n"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument(
        "--quick",
        action="store_true",
        help=f"{QUICK_COUNT} files, one run of 2 rounds, into build/bench_data/",
    )
    args = parser.parse_args()
    count, runs, rounds = (QUICK_COUNT, 1, 2) if args.quick else (COUNT, 2, 3)
    path = DATA / "dask_bench_quick.md" if args.quick else ROOT / "docs" / "dask_bench.md"
    if not VEXA_JPEG.exists():
        raise SystemExit(f"{VEXA_JPEG} is missing: build it with cmake --build build/release")

    folders = inputs(count)
    results, loads = [], []
    for index in range(runs):
        print(f"run {index + 1} of {runs}", flush=True)
        before = os.getloadavg()[0]
        results.append(run(folders, count, rounds))
        loads.append((before, os.getloadavg()[0]))
    markdown = report(results, loads, count, rounds, args.quick)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(markdown)
    print()
    print(markdown)
    print(f"written: {path}")


if __name__ == "__main__":
    main()

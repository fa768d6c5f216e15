"""The vexa command: JPEG files' facts, decodes and encodes of many files, and transcodes of
folders and buckets on a Dask cluster.

    vexa info photo.jpg --json
    vexa decode *.jpg -o pixels/ --format png --min-size 512x512
    vexa encode scans/*.tif -o jpeg/ -q 90
    vexa transcode photos/ s3://bucket/jpeg/ --workers 8 --report report.jsonl

Exit status: 0 when every file succeeded, 1 when some failed (each named on standard error), 2
for wrong usage.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import re
import sys
import warnings
from typing import Callable, List, Optional, Sequence, Tuple

from tqdm import tqdm

from ._codec import Codec
from ._errors import JpegWarning
from ._header import read_header
from ._image_files import WRITTEN_EXTENSIONS, encoded_as, read_pixels, write_atomically

USAGE_ERROR = 2


def _quality(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"must be a whole number from 1 to 100, not {text!r}"
        ) from None
    if not 1 <= value <= 100:
        raise argparse.ArgumentTypeError(f"must be from 1 to 100, not {value}")
    return value


def _positive(text: str) -> int:
    if not text.isdigit() or int(text) < 1:
        raise argparse.ArgumentTypeError(f"must be a positive whole number, not {text!r}")
    return int(text)


def _size(text: str) -> Tuple[int, int]:
    match = re.fullmatch(r"(\d+)x(\d+)", text)
    if not match or int(match[1]) == 0 or int(match[2]) == 0:
        raise argparse.ArgumentTypeError(f"must be WIDTHxHEIGHT, such as 640x480, not {text!r}")
    return int(match[1]), int(match[2])


def _box(text: str) -> Tuple[int, int]:
    return (_positive(text),) * 2 if "x" not in text else _size(text)


def _crop(text: str) -> Tuple[int, int, int, int]:
    match = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", text)
    if not match or int(match[1]) == 0 or int(match[2]) == 0:
        raise argparse.ArgumentTypeError(
            f"must be WIDTHxHEIGHT+X+Y, such as 224x224+16+0, not {text!r}"
        )
    return int(match[3]), int(match[4]), int(match[1]), int(match[2])


def _scale(text: str) -> float:
    scales = {"1": 1, "1/2": 0.5, "1/4": 0.25, "1/8": 0.125}
    if text not in scales:
        raise argparse.ArgumentTypeError(f"must be 1, 1/2, 1/4 or 1/8, not {text!r}")
    return scales[text]


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vexa",
        description="Fast JPEG decoding, encoding and transcoding.",
        epilog="Exit status: 0 all files succeeded, 1 some failed, 2 wrong usage.",
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    info = commands.add_parser("info", help="print JPEG files' header facts")
    info.add_argument("files", nargs="+", metavar="FILE")
    info.add_argument("--json", action="store_true", help="a JSON list, one object per file")

    decode = commands.add_parser("decode", help="decode JPEG files into PNG, PPM/PGM, TIFF or .npy")
    decode.add_argument("inputs", nargs="+", metavar="IN")
    decode.add_argument(
        "-o",
        "--output",
        required=True,
        metavar="OUT",
        help="a file (one input; its extension picks the format) or a folder",
    )
    decode.add_argument(
        "--format",
        choices=[e[1:] for e in WRITTEN_EXTENSIONS],
        default="png",
        help="the format of the files written into a folder (default: png)",
    )
    decode.add_argument(
        "--mode", choices=["RGB", "BGR", "L"], help="default: L for grey files, else RGB"
    )
    sizes = decode.add_mutually_exclusive_group()
    sizes.add_argument(
        "--scale", type=_scale, help="1/2, 1/4 or 1/8: smaller, from the coefficients"
    )
    sizes.add_argument(
        "--min-size",
        type=_size,
        metavar="WxH",
        help="the smallest scale whose picture is at least that large",
    )
    decode.add_argument(
        "--crop",
        type=_crop,
        metavar="WxH+X+Y",
        help="a rectangle of the (scaled) picture as stored",
    )
    decode.add_argument(
        "--autorotate", action="store_true", help="turn the picture upright by its EXIF orientation"
    )
    decode.add_argument(
        "--smooth",
        action=argparse.BooleanOptionalAction,
        default=None,
        help="interpolate (or, with --no-smooth, replicate) 4:2:2 and 4:2:0 chroma",
    )

    encode = commands.add_parser(
        "encode", help="encode images (JPEG, PNG, TIFF, BMP, PPM, .npy ...)"
    )
    encode.add_argument("inputs", nargs="+", metavar="IN")
    encode.add_argument(
        "-o", "--output", required=True, metavar="OUT", help="a .jpg file (one input) or a folder"
    )
    encode.add_argument("-q", "--quality", type=_quality, default=85, help="1 to 100 (85)")
    encode.add_argument("--subsampling", choices=["420", "422", "444", "gray"], default="420")

    transcode = commands.add_parser(
        "transcode", help="convert folders or buckets of images to JPEG on a Dask cluster"
    )
    transcode.add_argument("source", metavar="SRC", help="a folder, glob, file or fsspec URL")
    transcode.add_argument("destination", metavar="DST", help="a folder or fsspec URL")
    transcode.add_argument("-q", "--quality", type=_quality, default=85, help="1 to 100 (85)")
    transcode.add_argument("--subsampling", choices=["420", "422", "444", "gray"], default="420")
    transcode.add_argument(
        "--max-size", type=_box, metavar="N|WxH", help="shrink larger pictures to fit"
    )
    transcode.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="a Dask scheduler's address (default: a local cluster)",
    )
    transcode.add_argument(
        "--workers", type=_positive, help="the local cluster's processes (one per core)"
    )
    transcode.add_argument("--report", metavar="FILE", help="write the report as JSON lines")
    transcode.add_argument(
        "--no-skip-existing",
        dest="skip_existing",
        action="store_false",
        help="convert inputs whose output exists too",
    )
    transcode.add_argument("--retries", type=int, default=1, help="retries of a failed task (1)")
    transcode.add_argument(
        "--batch-size",
        type=_positive,
        default=None,
        help="files per task (128, fewer for few files on many workers)",
    )
    return parser


def _fail(source: str, reason: object) -> None:
    print(f"vexa: {source}: {reason}", file=sys.stderr)


def _targets(inputs: Sequence[str], output: str, extension: str) -> Optional[List[str]]:
    """The file each input is written to: `output` itself for one input naming a file, else
    the input's stem with the extension inside the folder `output`."""
    if len(inputs) == 1 and not os.path.isdir(output) and os.path.splitext(output)[1]:
        return [output]
    os.makedirs(output, exist_ok=True)
    return [
        os.path.join(output, os.path.splitext(os.path.basename(item))[0] + extension)
        for item in inputs
    ]


def _each(inputs: Sequence[str], targets: Sequence[str], work: Callable[[str, str], None]) -> int:
    """Runs work(input, target) for each, with a progress bar on a terminal; the exit status."""
    failed, written = 0, {}
    for source, target in tqdm(
        list(zip(inputs, targets)),
        unit="file",
        file=sys.stderr,
        disable=len(inputs) < 2 or not sys.stderr.isatty(),
    ):
        if target in written:
            _fail(source, f"its output {target} is already written for {written[target]}")
            failed += 1
            continue
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always", JpegWarning)
                work(source, target)
            for warning in caught:
                print(f"vexa: {source}: warning: {warning.message}", file=sys.stderr)
            written[target] = source
        except (OSError, ValueError, TypeError) as error:  # JpegError is a ValueError
            _fail(source, error)
            failed += 1
    return 1 if failed else 0


def _info(arguments: argparse.Namespace) -> int:
    facts, failed = [], 0
    for path in arguments.files:
        try:
            header = read_header(path)
        except (OSError, ValueError) as error:
            _fail(path, error)
            failed += 1
            continue
        facts.append({"file": path, **dataclasses.asdict(header)})
        if not arguments.json:
            print(
                f"{path}: {header.width}x{header.height}, {header.channels} channels, "
                f"{header.precision}-bit, {header.coding}{' arithmetic' if header.arithmetic else ''}, "
                f"subsampling {header.subsampling}, {header.color_transform}, restart interval "
                f"{header.restart_interval}, orientation {header.orientation}"
                f"{'' if header.decodable else ', not decodable'}"
            )
    if arguments.json:
        print(json.dumps(facts, indent=2))
    return 1 if failed else 0


def _decode(arguments: argparse.Namespace) -> int:
    targets = _targets(arguments.inputs, arguments.output, "." + arguments.format)
    codec = Codec()

    def work(source: str, target: str) -> None:
        mode = arguments.mode or ("L" if read_header(source).channels == 1 else "RGB")
        pixels = codec.decode(
            source,
            mode=mode,
            scale=arguments.scale,
            min_size=arguments.min_size,
            region=arguments.crop,
            apply_exif_orientation=arguments.autorotate,
            smooth=arguments.smooth,
        )
        write_atomically(target, encoded_as(pixels, os.path.splitext(target)[1]))

    return _each(arguments.inputs, targets, work)


def _encode(arguments: argparse.Namespace) -> int:
    targets = _targets(arguments.inputs, arguments.output, ".jpg")
    codec = Codec()

    def work(source: str, target: str) -> None:
        with open(source, "rb") as file:
            pixels = read_pixels(file.read(), codec)
        write_atomically(
            target,
            codec.encode(pixels, quality=arguments.quality, subsampling=arguments.subsampling),
        )

    return _each(arguments.inputs, targets, work)


def _transcode(arguments: argparse.Namespace) -> int:
    try:
        from .dask import transcode
    except ImportError as error:
        print(f"vexa: transcode needs Dask ({error}): pip install 'vexa[dask]'", file=sys.stderr)
        return USAGE_ERROR
    report = transcode(
        arguments.source,
        arguments.destination,
        quality=arguments.quality,
        subsampling=arguments.subsampling,
        max_size=arguments.max_size,
        client=arguments.scheduler,
        workers=arguments.workers,
        skip_existing=arguments.skip_existing,
        retries=arguments.retries,
        batch_size=arguments.batch_size,
    )
    if arguments.report:
        report.to_jsonl(arguments.report)
    for entry in report.failures():
        _fail(entry["input"], entry["reason"])
    print(f"vexa: {report}", file=sys.stderr)
    return 1 if report.failed else 0


def main(argv: Optional[Sequence[str]] = None) -> int:
    arguments = _parser().parse_args(argv)
    run = {"info": _info, "decode": _decode, "encode": _encode, "transcode": _transcode}
    return run[arguments.command](arguments)


if __name__ == "__main__":
    sys.exit(main())

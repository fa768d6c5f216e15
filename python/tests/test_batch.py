"""Many pictures per call and many threads at once: failed items keep their slots, and threads
give the arrays one thread gives."""

from __future__ import annotations

import concurrent.futures
import pickle
import warnings

import numpy as np
import pytest

import vexa
from conftest import SHARED_JPEGS, TESTDATA

GOOD = [TESTDATA / "jpeg" / name for name in ("testorig.jpg", "testimggray.jpg", "restarts.jpg")]
BAD = [
    b"",
    b"not a jpeg at all",
    (TESTDATA / "jpeg" / "testorig.jpg").read_bytes()[:3000],  # truncated
    TESTDATA / "jpeg" / "no-such-file.jpg",
]
ITEMS = [GOOD[0], BAD[0], GOOD[1], BAD[1], BAD[2], GOOD[2], BAD[3]]


def test_failed_items_keep_their_slots():
    expected = [vexa.decode(path) for path in GOOD]
    returned = vexa.decode_batch(ITEMS, on_error="return", threads=2)
    nones = vexa.decode_batch(ITEMS, on_error="none", threads=2)
    good_slots, bad_slots = [0, 2, 5], [1, 3, 4, 6]
    for slot, array in zip(good_slots, expected):
        np.testing.assert_array_equal(returned[slot], array)
        np.testing.assert_array_equal(nones[slot], array)
    assert [type(returned[slot]) for slot in bad_slots] == [
        vexa.JpegError,
        vexa.JpegError,
        vexa.JpegError,
        FileNotFoundError,
    ]
    assert returned[4].status == "VEXA_BITSTREAM_CORRUPT" and "truncated" in str(returned[4])
    assert all(nones[slot] is None for slot in bad_slots)
    with pytest.raises(vexa.JpegError):
        vexa.decode_batch(ITEMS)


def test_encode_batch_gives_what_encode_gives():
    arrays = [vexa.decode(path) for path in GOOD] + [np.zeros((8, 8, 3), np.uint8)]
    files = vexa.encode_batch(arrays, quality=80, threads=3)
    assert files == [vexa.encode(array, quality=80) for array in arrays]


def test_batch_options_apply_to_every_item():
    arrays = vexa.decode_batch(GOOD, scale=0.5, mode="L")
    assert [array.shape for array in arrays] == [
        vexa.decode(path, scale=0.5, mode="L").shape for path in GOOD
    ]


def test_eight_threads_give_the_arrays_one_gives():
    files = [path.read_bytes() for path in SHARED_JPEGS if vexa.read_header(path).decodable]
    files = [data for data in files if len(data) < 1_000_000] * 4
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vexa.JpegWarning)  # extraneous-data.jpg's
        serial = [vexa.decode(data) for data in files]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            threaded = list(pool.map(vexa.decode, files))
        batched = vexa.decode_batch(files, threads=8)
    for one, other, batch in zip(serial, threaded, batched):
        np.testing.assert_array_equal(one, other)
        np.testing.assert_array_equal(one, batch)


def test_a_codec_serves_one_thread_at_a_time():
    codec = vexa.Codec()
    data = (TESTDATA / "large" / "grizdave_2725x2225.jpg").read_bytes()
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        outcomes = list(pool.map(lambda _: _try(codec.decode, data), range(8)))
    assert all(isinstance(outcome, (np.ndarray, RuntimeError)) for outcome in outcomes)


def _try(function, *args):
    try:
        return function(*args)
    except RuntimeError as error:
        return error


def test_errors_pickle_with_their_status():
    error = pickle.loads(pickle.dumps(vexa.JpegError("why", "VEXA_INVALID_TABLE")))
    assert (str(error), error.status) == ("why", "VEXA_INVALID_TABLE")

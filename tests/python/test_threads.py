"""Threads reading and writing at once give what one thread gives."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import sunras


def pictures():
    rng = np.random.default_rng(3)
    out = []
    for i in range(16):
        shape = (20 + i, 31 + 2 * i)
        kind = i % 4
        if kind == 0:
            out.append((rng.integers(0, 256, shape + (3,), dtype=np.uint8), {"rle": i % 8 == 0}))
        elif kind == 1:
            out.append((rng.integers(0, 256, shape, dtype=np.uint8), {"rle": True}))
        elif kind == 2:
            out.append((rng.integers(0, 256, shape + (4,), dtype=np.uint8), {}))
        else:
            out.append((rng.integers(0, 2, shape).astype(bool), {"rle": True}))
    return out


def expected(array):
    return np.where(array, 255, 0).astype(np.uint8) if array.dtype == bool else array


def test_threads_write_and_read_many_files(tmp_path):
    work = pictures()
    paths = [tmp_path / f"{i}.ras" for i in range(len(work))]
    with ThreadPoolExecutor(8) as pool:
        list(pool.map(lambda job: sunras.write(job[0], job[1][0], **job[1][1]), zip(paths, work)))
        # Every file read by several threads at once, four times over.
        results = list(pool.map(sunras.read, paths * 4))
    for i, pixels in enumerate(results):
        np.testing.assert_array_equal(pixels, expected(work[i % len(work)][0]))


def test_threads_meeting_errors_raise_each_their_own(tmp_path):
    good = tmp_path / "good.ras"
    sunras.write(good, np.zeros((5, 5), np.uint8))
    bad = tmp_path / "bad.ras"
    bad.write_bytes(b"not a raster file at all, but long enough for a header")
    missing = tmp_path / "missing.ras"

    def outcome(path):
        try:
            sunras.read(path)
            return "read"
        except Exception as error:  # noqa: BLE001 - the kind is what is compared
            return type(error).__name__

    with ThreadPoolExecutor(8) as pool:
        outcomes = list(pool.map(outcome, [good, bad, missing] * 20))
    assert outcomes == ["read", "FormatError", "FileNotFoundError"] * 20

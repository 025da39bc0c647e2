"""Inputs that lie or end early, through gdk-pixbuf: a GError of
GDK_PIXBUF_ERROR, never a crash; cut files give the rows they hold; memory
stays bounded whatever the header claims."""
import os
import random
import re
import subprocess
import sys
import threading
from pathlib import Path

import numpy as np
import pytest

from conftest import (Feed, GdkPixbuf, GLib, corpus_pairs, corpus_params, half_black,
                      pixbuf_array, raster_bytes, reference_rgb)
from peak_memory import run_measured
from raster_files import HOSTILE_FILES, read_error_env, read_error_file, read_error_params

CORRUPT = GdkPixbuf.PixbufError.CORRUPT_IMAGE
UNKNOWN = GdkPixbuf.PixbufError.UNKNOWN_TYPE
NO_MEMORY = GdkPixbuf.PixbufError.INSUFFICIENT_MEMORY

# The shared list with gdk-pixbuf's error for each: (name, the file's
# bytes, the error, what its message says). A depth the loader does not
# know is a type it does not know; the rest are corrupt.
HOSTILE = [(name, data, UNKNOWN if name.startswith("depth ") else CORRUPT, says)
           for name, data, says in HOSTILE_FILES]


def error_of(call):
    with pytest.raises(GLib.Error) as caught:
        call()
    return caught.value


@pytest.mark.parametrize("name, data, code, says", HOSTILE, ids=[case[0] for case in HOSTILE])
def test_hostile_files_give_errors(tmp_path, name, data, code, says):
    path = tmp_path / "hostile.ras"
    path.write_bytes(data)
    error = error_of(lambda: GdkPixbuf.Pixbuf.new_from_file(str(path)))
    assert error.matches(GdkPixbuf.pixbuf_error_quark(), code), error.message
    assert says in error.message
    for chunk in (1, 7, 4096):
        error = Feed("ras").feed(data, chunk)
        assert error is not None and error.matches(GdkPixbuf.pixbuf_error_quark(), code)
        assert says in error.message


def pattern(count):
    return bytes((i * 7 + 3) & 0xFF for i in range(count))


def map_planes(color_map, indexes):
    """RGB of indexes through a color map of RGB planes (the first 256 of each)."""
    plane = len(color_map) // 3
    return np.array([[color_map[i], color_map[plane + i], color_map[2 * plane + i]]
                     for i in indexes], np.uint8)


# The files with which readers of this format elsewhere overflowed their
# buffers, and what fuzzing the filter found (tests/reliability/
# hostile_input_test.cpp), through gdk-pixbuf: (name, file, the rows the
# pixbuf holds as RGB, the error's words or None).
HOSTILE_LOADS = [
    ("map of 65535 bytes", raster_bytes(4, 2, 8, pattern(8), map_type=1,
                                        color_map=pattern(65535)),
     map_planes(pattern(65535), pattern(8)).reshape(2, 4, 3), None),
    ("raw map past the end", raster_bytes(4, 2, 8, pattern(10), map_type=2, color_map=b"",
                                          length=8)[:28] + (60000).to_bytes(4, "big") + pattern(10),
     np.zeros((2, 4, 3), np.uint8), "pixel data ends in row 0 of 2"),
    ("run-length stream past the picture",
     raster_bytes(4, 2, 8, b"".join(bytes([0x80, 0xFF, i]) for i in range(255)), type_=2),
     np.zeros((2, 4, 3), np.uint8), None),
    ("run-length run over every row", raster_bytes(4, 6, 8, bytes([0x80, 0x3F, 0x11]), type_=2),
     np.full((6, 4, 3), 0x11, np.uint8), None),
    ("run-length run cut before its value", raster_bytes(4, 2, 8, bytes([7, 0x80, 5]), type_=2),
     np.repeat(np.array([[7, 0, 0, 0], [0, 0, 0, 0]], np.uint8)[:, :, None], 3, axis=2),
     "pixel data ends in row 2 of 2, 1 bytes missing"),
    ("run-length without data", raster_bytes(3, 3, 24, b"", type_=2),
     np.zeros((3, 3, 3), np.uint8), "pixel data ends in row 0 of 3"),
    ("odd rows in run-length", raster_bytes(3, 2, 8, bytes(range(1, 9)), type_=2),
     np.repeat(np.array([[1, 2, 3], [5, 6, 7]], np.uint8)[:, :, None], 3, axis=2), None),
]


@pytest.mark.parametrize("name, data, rows, says", HOSTILE_LOADS,
                         ids=[case[0] for case in HOSTILE_LOADS])
def test_files_that_overflowed_other_readers_give_their_rows(name, data, rows, says):
    for chunk in (1, 5, 65536):
        feed = Feed("ras")
        error = feed.feed(data, chunk)
        if says is None:
            assert error is None, error.message
        else:
            assert error.matches(GdkPixbuf.pixbuf_error_quark(), CORRUPT) and says in error.message
        assert feed.prepared == 1
        np.testing.assert_array_equal(pixbuf_array(feed.loader.get_pixbuf()), rows)


def test_bytes_without_the_magic_are_no_raster_file():
    error = Feed("ras").feed(b"GIF89a" + bytes(64), 5)
    assert error.matches(GdkPixbuf.pixbuf_error_quark(), UNKNOWN)
    assert "no raster magic" in error.message
    # Found by its signature, the loader is never asked.
    assert Feed(None).feed(b"\x59\xa6\x6a\x95", 1) is not None


def test_a_picture_larger_than_a_pixbuf_holds_is_refused_before_allocating(tmp_path):
    # 65535 x 65535 at 24 bits: a plain file of its full size (sparse, so
    # it costs no disk); its pixbuf would take 12 GB.
    path = tmp_path / "huge.ras"
    with open(path, "wb") as out:
        out.write(raster_bytes(65535, 65535, 24, b"", length=0))
        out.truncate(32 + 65535 * 196606)
    error = error_of(lambda: GdkPixbuf.Pixbuf.new_from_file(str(path)))
    assert error.matches(GdkPixbuf.pixbuf_error_quark(), NO_MEMORY), error.message
    assert "more than a pixbuf can hold" in error.message


def cut_points(size):
    # Cut no further than the header's claims allow (else refused unread, above).
    return [size // 20, size // 2, size - 1]


@pytest.mark.parametrize("raster, png", corpus_params())
def test_cut_files_give_the_rows_they_hold_and_name_where_the_data_ends(tmp_path, raster, png):
    data = raster.read_bytes()
    reference = reference_rgb(png)
    height = reference.shape[0]
    for size in cut_points(len(data)):
        cut = tmp_path / raster.name
        cut.write_bytes(data[:size])
        error = error_of(lambda: GdkPixbuf.Pixbuf.new_from_file(str(cut)))
        assert error.matches(GdkPixbuf.pixbuf_error_quark(), CORRUPT)
        found = re.search(r"pixel data ends in row (\d+) of (\d+)", error.message)
        assert found and int(found.group(2)) == height, error.message
        end_row = int(found.group(1))

        feed = Feed(None)
        error = feed.feed(data[:size], 65536)
        assert error.matches(GdkPixbuf.pixbuf_error_quark(), CORRUPT)
        assert f"pixel data ends in row {end_row} of {height}" in error.message
        pixbuf = feed.loader.get_pixbuf()
        assert feed.prepared == 1 and pixbuf is not None
        assert feed.updated_rows == set(range(end_row))
        # Every row before the one where the data ends is whole.
        whole = max(end_row - 1, 0)
        np.testing.assert_array_equal(pixbuf_array(pixbuf)[:whole, :, :3], reference[:whole])


def mutations(seed, count):
    """Small raster files of every depth and type with bytes changed,
    removed or added."""
    rng = random.Random(seed)
    bases = [raster_bytes(9, 7, depth, bytes(rng.randrange(256) for _ in range(200)), type_=t,
                          map_type=1 if depth <= 8 and m else 0,
                          color_map=bytes(rng.randrange(256) for _ in range(3 * (1 << min(depth, 8))))
                          if depth <= 8 and m else b"")
             for depth in (1, 4, 8, 24, 32) for t in (1, 2, 3) for m in (0, 1)]
    for _ in range(count):
        data = bytearray(rng.choice(bases))
        for _ in range(rng.randrange(1, 6)):
            at = rng.randrange(len(data))
            action = rng.randrange(3)
            if action == 0:
                data[at] = rng.randrange(256)
            elif action == 1:
                del data[at:at + rng.randrange(1, 40)]
            else:
                data[at:at] = bytes([0x80, rng.randrange(256)])
        yield bytes(data)


def test_mutated_files_fed_in_random_chunks_never_crash():
    rng = random.Random(7)
    outcomes = set()
    for data in mutations(1, 400):
        feed = Feed("ras")
        chunk = rng.choice([1, 3, 16, 100, 4096])
        error = feed.feed(data, chunk)
        if error is None:
            pixbuf = feed.loader.get_pixbuf()
            assert pixbuf is not None and feed.prepared == 1
        else:
            assert error.domain == "gdk-pixbuf-error-quark", error
        outcomes.add(error.code if error else None)
    assert None in outcomes and CORRUPT in outcomes


def test_memory_stays_bounded_whatever_the_headers_claim(tmp_path):
    # In a process of its own: every hostile file, each cut corpus file and
    # the huge sparse one, loaded in turn; its peak memory beside that of
    # the same process loading nothing.
    for i, (_name, data, _code, _says) in enumerate(HOSTILE):
        (tmp_path / f"hostile-{i}.ras").write_bytes(data)
    for raster, _png in corpus_pairs():
        data = raster.read_bytes()
        (tmp_path / f"cut-{raster.name}").write_bytes(data[:len(data) // 2])
    with open(tmp_path / "huge.ras", "wb") as out:
        out.write(raster_bytes(65535, 65535, 32, b"", length=0))
        out.truncate(32 + 65535 * 262140)
    script = (
        "import gi, resource, sys, glob; gi.require_version('GdkPixbuf', '2.0');"
        "from gi.repository import GdkPixbuf, GLib\n"
        "for f in sorted(glob.glob(sys.argv[1] + '/*.ras')) if len(sys.argv) > 1 else []:\n"
        "    try: GdkPixbuf.Pixbuf.new_from_file(f)\n"
        "    except GLib.Error: pass\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)\n")
    idle = int(subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              check=True).stdout)
    busy = int(subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True,
                              text=True, check=True).stdout)
    # The largest cut corpus file makes a 3 MB pixbuf.
    assert busy - idle < 48, (idle, busy)


def test_a_thumbnail_of_a_huge_picture_holds_a_few_of_its_rows(tmp_path):
    # gdk-pixbuf-thumbnailer asks for 128 pixels on the longer side
    # (size_func): the picture is made that size as its rows arrive, never
    # held (as RGB it would take 3 GB).
    raster = tmp_path / "huge.ras"
    raster.write_bytes(half_black(16000, 65535))
    thumbnail = tmp_path / "thumbnail.png"
    done, peak = run_measured(["gdk-pixbuf-thumbnailer", "-s", "128", str(raster),
                               str(thumbnail)])
    assert done.returncode == 0, done.stderr
    assert peak < 64, f"{peak} MB"
    from PIL import Image
    pixels = np.asarray(Image.open(thumbnail).convert("L"))
    assert pixels.shape == (128, 31)
    assert (pixels[:63] == 0).all() and (pixels[65:] == 255).all()


def test_loads_on_many_threads_at_once_give_the_same_pixels():
    pairs = corpus_pairs()
    if not pairs:
        pytest.skip("no corpus")
    expected = {raster: pixbuf_array(GdkPixbuf.Pixbuf.new_from_file(str(raster)))
                for raster, _png in pairs}
    failures = []

    def load_all(offset):
        for raster, _png in pairs[offset:] + pairs[:offset]:
            if chunked := offset % 2:
                feed = Feed("ras")
                feed.feed(raster.read_bytes(), 8192)
                pixbuf = feed.loader.get_pixbuf()
            else:
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(str(raster))
            if not np.array_equal(pixbuf_array(pixbuf), expected[raster]):
                failures.append((raster.name, chunked))

    threads = [threading.Thread(target=load_all, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []





def test_bytes_past_what_the_header_can_need_are_not_kept(tmp_path):
    # Under a file size limit of 1 MB the loader still takes a small file
    # followed by 20 MB of other bytes: it keeps only what the header's rows
    # can need (plus a margin), so its private file never grows past it.
    script = (
        "import resource, signal, sys; sys.path.insert(0, sys.argv[1]);"
        "from conftest import Feed, pixbuf_array, raster_bytes, photo;"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN);"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20));"
        "picture = photo(100, 100);"
        "data = raster_bytes(100, 100, 24, picture[:, :, ::-1].tobytes()) + bytes(20 << 20);"
        "feed = Feed('ras'); error = feed.feed(data, 65536);"
        "assert error is None, error.message;"
        "assert (pixbuf_array(feed.loader.get_pixbuf()) == picture).all()")
    subprocess.run([sys.executable, "-c", script, str(Path(__file__).parent)], check=True)


@pytest.mark.parametrize("type_, at", read_error_params())
def test_a_read_error_fails_the_load_with_the_systems_reason(tmp_path, type_, at):
    # A disk that fails reads past an offset (EIO from the preloaded
    # library): the load fails naming the error, and no rows are given as
    # if the file were whole or merely cut.
    path = read_error_file(tmp_path / "eio.ras", type_)
    script = ("import sys; sys.path.insert(0, sys.argv[1]); from conftest import GdkPixbuf, GLib\n"
              "try: GdkPixbuf.Pixbuf.new_from_file(sys.argv[2]); print('loaded')\n"
              "except GLib.Error as e: print(e.code, e.message)\n")
    env = dict(os.environ, **read_error_env(path, at))
    result = subprocess.run(["/usr/bin/python3", "-c", script, str(Path(__file__).parent),
                             str(path)], capture_output=True, text=True, env=env)
    said = result.stdout.strip()
    assert said.startswith(str(int(GdkPixbuf.PixbufError.FAILED))) and \
        "Input/output error" in said, said + result.stderr

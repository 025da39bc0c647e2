"""Inputs that lie or end early, through vips: a libvips error, never a
crash; cut files give the rows they hold and a warning that says where the
data ends, or an error when the caller asks to fail on truncation; memory
stays bounded whatever the header claims, also through a pipe."""
import os
import random
import subprocess

import numpy as np
import pytest

from conftest import corpus_file, raster_bytes, rgb, run, vips
from raster_files import (REFUSED_FILES, fed_pipe, read_error_env, read_error_file,
                          read_error_params)

# The files that never open; the cut ones open, with a warning (below).
HOSTILE = REFUSED_FILES


def pipe_into(data, *args):
    """args run with data on standard input, through a pipe fed as they read."""
    reader = fed_pipe(data)
    try:
        return run(*args, stdin=reader)
    finally:
        os.close(reader)


@pytest.mark.parametrize("name, data, says", HOSTILE, ids=[case[0] for case in HOSTILE])
def test_hostile_files_give_errors(tmp_path, name, data, says):
    path = tmp_path / "hostile.ras"
    path.write_bytes(data)
    for result in (run("vips", "copy", path, tmp_path / "out.png"),
                   pipe_into(data, "vips", "copy", "stdin", tmp_path / "out.png"),
                   run("vipsheader", path)):
        assert result.returncode == 1, result.stderr
        assert "rasload" in result.stderr and says in result.stderr, result.stderr
        assert result.peak_mb < 100
    assert not (tmp_path / "out.png").exists()


# (name, the file's bytes, the rows there are, what the warning says).
CUT = [
    ("plain rows cut", raster_bytes(10, 10, 24, bytes(range(95))), 4, "ends in row 4 of 10"),
    ("run-length stream cut", raster_bytes(40, 40, 8, b"\x80\x20\x05" * 10, type_=2), 8,
     "ends in row 9 of 40"),
    ("run-length escape last", raster_bytes(4, 4, 8, b"\x01\x02\x80", type_=2), 0,
     "ends in row 1 of 4"),
]


@pytest.mark.parametrize("name, data, rows, says", CUT, ids=[case[0] for case in CUT])
def test_cut_files_give_their_rows_and_a_warning(tmp_path, name, data, rows, says):
    path = tmp_path / "cut.ras"
    path.write_bytes(data)
    whole = tmp_path / "whole.ras"
    result = run("vips", "copy", path, tmp_path / "out.png")
    assert result.returncode == 0, result.stderr
    assert "WARNING" in result.stderr and says in result.stderr
    picture = rgb(tmp_path / "out.png")
    assert not picture[rows + 1:].any()
    # The rows that are there are the file's, as the tool decodes them.
    tool = os.environ.get("SUNRAS_TOOL")
    if tool:
        subprocess.run([tool, "decode", path, whole.with_suffix(".png")], capture_output=True)
        np.testing.assert_array_equal(picture, rgb(whole.with_suffix(".png")))
    # Asked to fail on truncation: an error, before any row.
    for args in (["copy", f"{path}[fail_on=truncated]", tmp_path / "strict.png"],
                 ["copy", f"{path}[fail_on=error]", tmp_path / "strict.png"]):
        result = run("vips", *args)
        assert result.returncode == 1 and "rasload" in result.stderr and "ends" in result.stderr
    assert not (tmp_path / "strict.png").exists()


def test_a_cut_corpus_file_keeps_its_top_rows(tmp_path):
    raster, png = corpus_file("lena-24bit-raw.sun")
    data = raster.read_bytes()
    path = tmp_path / "cut.sun"
    path.write_bytes(data[:32 + 256 * 512 * 3 + 100])
    for result in (run("vips", "copy", path, tmp_path / "out.png"),
                   pipe_into(path.read_bytes(), "vips", "copy", "stdin", tmp_path / "out.png")):
        assert result.returncode == 0 and "ends in row 257 of 512" in result.stderr, result.stderr
        picture, reference = rgb(tmp_path / "out.png"), rgb(png)
        np.testing.assert_array_equal(picture[:256], reference[:256])
        assert not picture[257:].any()


def test_damaged_corpus_files_never_crash(tmp_path):
    # Bytes flipped and files cut at random: each load gives a picture or a
    # libvips error, never a signal.
    generator = random.Random(29)
    for name in ("lena-8bit-rle.sun", "sample-24bit-bgr-rle.ras", "4bpp.ras", "32bpp.ras"):
        raster, _ = corpus_file(name)
        data = bytearray(raster.read_bytes())
        for i in range(6):
            damaged = bytearray(data)
            for _ in range(generator.randint(1, 40)):
                damaged[generator.randrange(len(damaged))] = generator.randrange(256)
            if i % 2:
                damaged = damaged[:generator.randrange(32, len(damaged))]
            path = tmp_path / f"damaged{i}.ras"
            path.write_bytes(bytes(damaged))
            result = run("vips", "copy", path, tmp_path / "out.v")
            assert result.returncode in (0, 1), (name, i, result.stderr)


@pytest.mark.parametrize("program", ["avg", "thumbnail", "crop"])
def test_a_large_picture_streams_in_bounded_memory(tmp_path, program):
    # 12000 x 12000 24-bit (432 MB of pixels), sparse: rows of zeros but for
    # a band of color in the last rows.
    width = height = 12000
    path = tmp_path / "large.ras"
    with open(path, "wb") as out:
        out.write(raster_bytes(width, height, 24, b"", length=width * height * 3))
        out.truncate(32 + width * height * 3 - width * 3 * 10)
        out.seek(0, os.SEEK_END)
        out.write(b"\xff\x00\x00" * width * 10)
    if program == "avg":
        result = run("vips", "avg", path)
        assert result.returncode == 0, result.stderr
        # Blue (the file's first byte of each pixel) in the last 10 rows.
        assert abs(float(result.stdout) - 255 * 10 / height / 3) < 1e-3
    elif program == "thumbnail":
        result = run("vipsthumbnail", "-s", "128", path, "-o", tmp_path / "thumb.png")
        assert result.returncode == 0, result.stderr
        assert rgb(tmp_path / "thumb.png").shape == (128, 128, 3)
    else:
        # The top corner: the image is closed after 16 rows, which stops
        # the decode thread where it is (the process ends at once).
        result = run("timeout", "60", "vips", "crop", path, tmp_path / "corner.png", "0", "0",
                     "16", "16")
        assert result.returncode == 0, result.stderr
        assert not rgb(tmp_path / "corner.png").any()
    assert result.peak_mb < 150, f"{result.peak_mb} MB"


@pytest.mark.parametrize("type_, at", read_error_params())
def test_a_read_error_is_told_never_taken_for_the_end_of_the_file(tmp_path, type_, at):
    # A disk that fails reads past an offset (EIO from the preloaded
    # library): never rows given as if the file were whole or merely cut.
    path = read_error_file(tmp_path / "eio.ras", type_)
    preload = ["env", *[f"{k}={v}" for k, v in read_error_env(path, at).items()]]
    # As libvips' loaders do: a warning that names the error, the rows
    # from there on black, or with fail_on an error.
    result = run(*preload, "vips", "copy", path, tmp_path / "out.png")
    assert result.returncode == 0, result.stderr
    assert "WARNING" in result.stderr and "Input/output error" in result.stderr, result.stderr
    assert "are black" in result.stderr
    # Asked to fail: the load fails, and says why. (libvips 8.14 may lose
    # the failure of a pipeline's last tile, "error in tile", and end well:
    # the reason is told as a warning too.)
    for level in ("truncated", "error"):
        result = run(*preload, "vips", "avg", f"{path}[fail_on={level}]")
        assert "rasload" in result.stderr and "Input/output error" in result.stderr, result.stderr
        assert result.returncode == 1 or "error in tile" in result.stderr, result.stderr

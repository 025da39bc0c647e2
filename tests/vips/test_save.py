"""Saves through the module: pictures to raster files at every depth, plain
and run-length, read back by the tool and by netpbm; libvips' band formats
cast as its own savers cast them; refusals that name the depth that would
hold the picture; and files replaced only when the new one is complete."""
import json
import os
import stat
import subprocess

import numpy as np
import pytest
from PIL import Image

from conftest import RASTTOPNM, TOOL, photo, rgb, rgba, run, vips

# (picture, depths that hold it): a photo, 16 colors, black and white.
rng = np.random.default_rng(7)
PALETTE16 = rng.integers(0, 256, (16, 3), dtype=np.uint8)
PICTURES = {
    "photo": (lambda: photo(40, 50), [24, 32]),
    "16 colors": (lambda: PALETTE16[rng.integers(0, 16, (40, 50))], [4, 8, 24, 32]),
    "black and white": (lambda: np.repeat((rng.integers(0, 2, (40, 50, 1)) * 255)
                                          .astype(np.uint8), 3, axis=2), [1, 4, 8, 24, 32]),
}
CASES = [(name, depth, rle) for name, (_, depths) in PICTURES.items() for depth in [0] + depths
         for rle in (False, True)]


def decoded_by_tool(path, out):
    result = subprocess.run([TOOL, "decode", str(path), str(out)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return rgb(out)


def decoded_by_netpbm(path):
    result = subprocess.run([RASTTOPNM, str(path)], capture_output=True)
    assert result.returncode == 0, result.stderr
    header = result.stdout.split(maxsplit=4)
    assert header[0] in (b"P6", b"P5", b"P4")
    with open(path.with_suffix(".pnm"), "wb") as pnm:
        pnm.write(result.stdout)
    return rgb(path.with_suffix(".pnm"))


@pytest.mark.parametrize("name, depth, rle", CASES,
                         ids=[f"{n}-{d or 'smallest'}-{'rle' if r else 'plain'}"
                              for n, d, r in CASES])
def test_pictures_saved_at_every_depth_read_back_the_same(tmp_path, name, depth, rle):
    picture = PICTURES[name][0]()
    Image.fromarray(picture).save(tmp_path / "in.png")
    out = tmp_path / "out.ras"
    vips("copy", tmp_path / "in.png", f"{out}[depth={depth},rle={str(rle).lower()}]")
    info = subprocess.run([TOOL, "info", "--json", str(out)], capture_output=True, text=True)
    assert info.returncode == 0, info.stderr
    written = json.loads(info.stdout)[0]
    expected_depth = depth or {"photo": 24, "16 colors": 8, "black and white": 1}[name]
    assert written["depth"] == expected_depth
    assert written["type"] == (2 if rle else 1)
    np.testing.assert_array_equal(decoded_by_tool(out, tmp_path / "back.png"), picture)
    # netpbm reads every depth but 4.
    if RASTTOPNM and expected_depth != 4:
        np.testing.assert_array_equal(decoded_by_netpbm(out), picture)
    # And the module reads its own file.
    vips("copy", out, tmp_path / "again.png")
    np.testing.assert_array_equal(rgb(tmp_path / "again.png"), picture)


def test_alpha_is_kept_at_32_bits(tmp_path):
    picture = np.dstack([photo(30, 20), np.arange(600, dtype=np.uint8).reshape(30, 20)])
    Image.fromarray(picture, "RGBA").save(tmp_path / "in.png")
    vips("copy", tmp_path / "in.png", tmp_path / "out.ras")
    vips("copy", tmp_path / "out.ras", tmp_path / "back.png")
    np.testing.assert_array_equal(rgba(tmp_path / "back.png"), picture)


# (how the picture is made from in.png): other band formats and counts are
# cast as libvips' own 8-bit savers cast them (lossless WebP, whose format
# table is 8 bits for every band format too, is the oracle).
FORMATS = [
    ("16-bit RGB", ["colourspace", "in.png", "t.v", "rgb16"]),
    ("float", ["linear", "in.png", "t.v", "0.5", "10"]),
    ("gray and alpha", ["copy", "ga.v", "t.v"]),
    ("two bands of 16 bits", ["cast", "ga.v", "t.v", "ushort"]),
    ("signed char", ["cast", "in.png", "t.v", "char"]),
]


@pytest.mark.parametrize("name, make", FORMATS, ids=[f[0] for f in FORMATS])
def test_band_formats_are_cast_as_libvips_savers_cast_them(tmp_path, name, make):
    Image.fromarray(photo(30, 40)).save(tmp_path / "in.png")
    vips("colourspace", tmp_path / "in.png", tmp_path / "g.v", "b-w")
    # Gray with an alpha that varies (a constant one reads back as a pad).
    vips("bandjoin", f"{tmp_path / 'g.v'} {tmp_path / 'g.v'}", tmp_path / "ga.v")
    vips(*[tmp_path / a if a.endswith((".png", ".v")) else a for a in make])
    vips("copy", tmp_path / "t.v", tmp_path / "out.ras")
    vips("copy", tmp_path / "t.v", f"{tmp_path / 'ref.webp'}[lossless]")
    vips("copy", tmp_path / "out.ras", tmp_path / "back.png")
    np.testing.assert_array_equal(rgba(tmp_path / "back.png"), rgba(tmp_path / "ref.webp"))


def test_a_depth_that_cannot_hold_the_picture_is_refused_and_the_old_file_kept(tmp_path):
    Image.fromarray(photo(20, 20)).save(tmp_path / "in.png")
    out = tmp_path / "out.ras"
    out.write_bytes(b"the old file")
    out.chmod(0o640)
    result = run("vips", "copy", tmp_path / "in.png", f"{out}[depth=8]")
    assert result.returncode != 0
    assert "use depth=24" in result.stderr
    assert out.read_bytes() == b"the old file"
    assert sorted(os.listdir(tmp_path)) == ["in.png", "out.ras"]
    # A save that works replaces it and keeps its mode.
    vips("copy", tmp_path / "in.png", out)
    assert out.read_bytes()[:4] == b"\x59\xa6\x6a\x95"
    assert stat.S_IMODE(out.stat().st_mode) == 0o640


@pytest.mark.parametrize("depth", ["2", "16", "33"])
def test_depths_without_a_layout_are_refused(tmp_path, depth):
    Image.fromarray(photo(4, 4)).save(tmp_path / "in.png")
    result = run("vips", "copy", tmp_path / "in.png", f"{tmp_path / 'out.ras'}[depth={depth}]")
    assert result.returncode != 0
    assert not (tmp_path / "out.ras").exists()


def test_a_full_disk_is_an_error_and_leaves_no_file(tmp_path):
    # ulimit -f: the save's writes fail past 32 KB (with EFBIG, SIGXFSZ
    # ignored).
    Image.fromarray(photo(300, 300)).save(tmp_path / "in.png")
    result = run("sh", "-c", 'trap "" XFSZ; ulimit -f 64; exec vips copy "$1" "$2"', "sh",
                 tmp_path / "in.png", tmp_path / "out.ras")
    assert result.returncode != 0
    assert "rassave" in result.stderr and "File too large" in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.png"]


@pytest.mark.parametrize("suffix", [".ras", ".sun", ".rs", ".im1", ".im8", ".im24", ".im32"])
def test_every_suffix_saves_a_raster_file(tmp_path, suffix):
    Image.fromarray(photo(8, 8)).save(tmp_path / "in.png")
    vips("copy", tmp_path / "in.png", tmp_path / f"out{suffix}")
    assert (tmp_path / f"out{suffix}").read_bytes()[:4] == b"\x59\xa6\x6a\x95"


def test_a_computed_picture_saves_as_libvips_computes_it(tmp_path):
    # The rows come from libvips' worker threads (a resize), more of them
    # than the ring between the computation and the save holds.
    Image.fromarray(photo(900, 700)).save(tmp_path / "in.png")
    vips("resize", tmp_path / "in.png", tmp_path / "out.ras", "0.75")
    vips("resize", tmp_path / "in.png", tmp_path / "ref.png", "0.75")
    np.testing.assert_array_equal(decoded_by_tool(tmp_path / "out.ras", tmp_path / "back.png"),
                                  rgb(tmp_path / "ref.png"))


def test_a_second_pass_replays_rows_past_the_ring(tmp_path):
    # 16 colors in 700 rows: the depth is chosen from every row, which a
    # sequential load gives once; the save's pass replays them.
    picture = PALETTE16[np.random.default_rng(3).integers(0, 16, (700, 300))]
    Image.fromarray(picture).save(tmp_path / "in.png")
    vips("copy", tmp_path / "in.png", tmp_path / "out.ras")
    assert int.from_bytes((tmp_path / "out.ras").read_bytes()[12:16], "big") == 8
    np.testing.assert_array_equal(decoded_by_tool(tmp_path / "out.ras", tmp_path / "back.png"),
                                  picture)


def test_a_refusal_stops_the_computation_of_a_large_picture(tmp_path):
    # Refused once the colors are counted, with rows still being computed:
    # the save ends at once, with its words, and no file.
    Image.fromarray(photo(3000, 2000)).save(tmp_path / "in.png")
    result = run("timeout", "120", "vips", "copy", tmp_path / "in.png",
                 f"{tmp_path / 'out.ras'}[depth=8]")
    assert result.returncode == 1, result.stderr
    assert result.stderr.strip().splitlines()[-1].startswith("rassave: ")
    assert "use depth=24" in result.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.png"]

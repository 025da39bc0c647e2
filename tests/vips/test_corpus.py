"""The corpus (files other programs wrote) through libvips' own programs
with the built module: vips copy to PNG against the reference pictures,
the header vipsheader shows, thumbnails, and the module chosen before
ImageMagick's loader."""
import subprocess

import numpy as np
import pytest

from conftest import corpus_file, corpus_params, header_fields, rgb, rgba, run, vips


@pytest.mark.parametrize("raster, png", corpus_params())
def test_vips_copy_gives_the_reference_picture(tmp_path, raster, png):
    out = tmp_path / "out.png"
    vips("copy", raster, out)
    np.testing.assert_array_equal(rgb(out), rgb(png))
    # Chosen over magickload, which is there too.
    assert header_fields(raster)["vips-loader"] == "rasload"


# (file, bands, interpretation, depth, type, map type, map length), as the
# files' headers and the pad-lane rule give them.
HEADERS = [
    ("4bpp.ras", 3, "srgb", 4, 1, 1, 48),
    ("gray.ras", 1, "b-w", 8, 1, 0, 0),
    ("lena-1bit-rle.sun", 1, "b-w", 1, 2, 0, 0),
    ("lena-8bit-rle.sun", 3, "srgb", 8, 2, 1, 768),
    ("sample-rgb24.ras", 3, "srgb", 24, 3, 0, 0),
    ("32bpp.ras", 3, "srgb", 32, 1, 0, 0),
    # The pad byte first varies: kept as alpha.
    ("sample-xrgb32.ras", 4, "srgb", 32, 3, 0, 0),
]


@pytest.mark.parametrize("name, bands, interpretation, depth, type_, map_type, map_length",
                         HEADERS, ids=[h[0] for h in HEADERS])
def test_vipsheader_shows_the_raster_fields(name, bands, interpretation, depth, type_, map_type,
                                            map_length):
    raster, _ = corpus_file(name)
    fields = header_fields(raster)
    assert fields["bands"] == str(bands)
    assert fields["format"] == "uchar"
    assert fields["interpretation"] == interpretation
    assert fields["filename"] == str(raster)
    assert fields["sunras-depth"] == str(depth)
    assert fields["sunras-type"] == str(type_)
    assert fields["sunras-maptype"] == str(map_type)
    assert fields["sunras-maplength"] == str(map_length)


# (option, bands): the pad lane named drops it, alpha named keeps it.
PAD_OPTIONS = [("pad=first", 3), ("pad=last", 3), ("alpha=first", 4), ("alpha=last", 4)]


@pytest.mark.parametrize("option, bands", PAD_OPTIONS, ids=[o[0] for o in PAD_OPTIONS])
def test_pad_and_alpha_options_choose_the_lane(tmp_path, option, bands):
    raster, png = corpus_file("sample-xrgb32.ras")
    out = tmp_path / "out.png"
    vips("copy", f"{raster}[{option}]", out)
    picture = rgba(out)
    assert header_fields(out)["bands"] == str(bands)
    if option in ("pad=first", "alpha=first"):
        # The file's pad byte is first: the colors are the reference's.
        np.testing.assert_array_equal(picture[:, :, :3], rgb(png))
    else:
        assert not np.array_equal(picture[:, :, :3], rgb(png))


def test_pad_and_alpha_together_are_refused(tmp_path):
    raster, _ = corpus_file("sample-xrgb32.ras")
    result = run("vips", "copy", f"{raster}[pad=first,alpha=last]", tmp_path / "out.png")
    assert result.returncode != 0 and "pad and alpha" in result.stderr
    result = run("vips", "copy", f"{raster}[pad=middle]", tmp_path / "out.png")
    assert result.returncode != 0 and "not middle" in result.stderr


@pytest.mark.parametrize("name", ["lena-24bit-rle.sun", "4bpp.ras", "32bpp.ras",
                                  "lena-1bit-raw.sun"])
def test_vipsthumbnail_gives_the_reference_thumbnail(tmp_path, name):
    raster, png = corpus_file(name)
    run_ok = run("vipsthumbnail", "-s", "128", raster, "-o", tmp_path / "ras.png")
    assert run_ok.returncode == 0, run_ok.stderr
    run_ok = run("vipsthumbnail", "-s", "128", png, "-o", tmp_path / "ref.png")
    assert run_ok.returncode == 0, run_ok.stderr
    ours, theirs = rgb(tmp_path / "ras.png"), rgb(tmp_path / "ref.png")
    assert max(ours.shape[:2]) == 128 and ours.shape == theirs.shape
    assert np.abs(ours.astype(int) - theirs.astype(int)).max() <= 1


def test_a_pipe_is_read_through_a_source(tmp_path):
    raster, png = corpus_file("lena-24bit-rle.sun")
    with open(raster, "rb") as data:
        # cat FILE | vips copy stdin OUT: a source that cannot seek.
        cat = subprocess.Popen(["cat"], stdin=data, stdout=subprocess.PIPE)
        result = run("vips", "copy", "stdin", tmp_path / "out.png", stdin=cat.stdout)
        cat.stdout.close()
        cat.wait()
    assert result.returncode == 0, result.stderr
    np.testing.assert_array_equal(rgb(tmp_path / "out.png"), rgb(png))


def test_several_files_stream_at_once_in_one_pipeline(tmp_path):
    # Four loads, each with its decode thread, pulled side by side by
    # libvips' threads into one picture.
    names = ["lena-24bit-rle.sun", "lena-8bit-rle.sun", "lena-24bit-raw.sun", "lena-8bit-raw.sun"]
    pairs = [corpus_file(name) for name in names]
    out = tmp_path / "joined.png"
    vips("arrayjoin", " ".join(str(raster) for raster, _ in pairs), out, "--across", "2")
    joined = rgb(out)
    for i, (_, png) in enumerate(pairs):
        top, left = (i // 2) * 512, (i % 2) * 512
        np.testing.assert_array_equal(joined[top:top + 512, left:left + 512], rgb(png))

"""The desktop's clients of the installed loader (the install tests' prefix,
tests/install): gdk-pixbuf-thumbnailer, as the installed thumbnailer entry
runs it, and GIO typing files by the installed MIME package; and the
installed module, found by gdk-pixbuf-query-loaders and loading by itself."""
import os
import shlex
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import GdkPixbuf, corpus_dir, pixbuf_array, raster_bytes

PREFIX = Path(os.environ.get("SUNRAS_INSTALL_PREFIX", "/nonexistent"))
MODULE = PREFIX / os.environ.get("SUNRAS_GDK_PIXBUF_MODULEDIR", "") / "libpixbufloader-sunras.so"
installed = pytest.mark.skipif(not MODULE.exists(), reason="no installed prefix")


def corpus_file(name):
    folder = corpus_dir()
    if folder is None:
        pytest.skip("no corpus")
    return folder / name


def thumbnail_matches(raster, thumbnail):
    made = GdkPixbuf.Pixbuf.new_from_file(str(thumbnail))
    whole = GdkPixbuf.Pixbuf.new_from_file(str(raster))
    assert max(made.get_width(), made.get_height()) == 128
    assert made.get_width() / made.get_height() == pytest.approx(
        whole.get_width() / whole.get_height(), rel=0.02)
    expected = whole.scale_simple(made.get_width(), made.get_height(),
                                  GdkPixbuf.InterpType.BILINEAR)
    difference = np.abs(pixbuf_array(made)[:, :, :3].astype(int)
                        - pixbuf_array(expected)[:, :, :3].astype(int))
    assert difference.mean() < 4, difference.mean()


@pytest.mark.parametrize("name", ["sunrast-samples/lena-24bit-rle.sun",
                                  "zigimg-fixtures/sample-8bit.ras"])
def test_gdk_pixbuf_thumbnailer_makes_a_right_thumbnail(tmp_path, name):
    raster = corpus_file(name)
    out = tmp_path / "thumbnail.png"
    subprocess.run(["gdk-pixbuf-thumbnailer", "-s", "128", str(raster), str(out)], check=True)
    thumbnail_matches(raster, out)


@installed
def test_the_thumbnailer_entry_runs_the_thumbnailer(tmp_path):
    entry = (PREFIX / "share/thumbnailers/sunras.thumbnailer").read_text().splitlines()
    assert entry[0] == "[Thumbnailer Entry]"
    fields = dict(line.split("=", 1) for line in entry[1:] if "=" in line)
    assert "image/x-sun-raster" in fields["MimeType"].split(";")
    raster = corpus_file("sunrast-samples/4bpp.ras")
    out = tmp_path / "thumbnail.png"
    words = [{"%s": "128", "%u": raster.as_uri(), "%o": str(out)}.get(word, word)
             for word in shlex.split(fields["Exec"])]
    assert words[0] == fields["TryExec"] == "gdk-pixbuf-thumbnailer"
    subprocess.run(words, check=True)
    thumbnail_matches(raster, out)


def content_type(path, data_dirs, home):
    environment = dict(os.environ, XDG_DATA_DIRS=data_dirs, XDG_DATA_HOME=str(home))
    result = subprocess.run(["gio", "info", "-a", "standard::content-type", str(path)],
                            capture_output=True, text=True, check=True, env=environment)
    return result.stdout.split("standard::content-type:")[1].strip()


@installed
def test_gio_types_raster_files_by_the_installed_mime_package(tmp_path):
    share = tmp_path / "share"
    (share / "mime/packages").mkdir(parents=True)
    (share / "mime/packages/sunras.xml").write_bytes(
        (PREFIX / "share/mime/packages/sunras.xml").read_bytes())
    subprocess.run(["update-mime-database", str(share / "mime")], check=True)
    home = tmp_path / "home"
    home.mkdir()
    sun = raster_bytes(2, 2, 8, bytes(4))
    files = tmp_path / "files"
    files.mkdir()
    for extension in ("ras", "sun", "rs", "im1", "im8", "im24", "im32"):
        (files / f"x.{extension}").write_bytes(sun)
    ours = f"{share}:/usr/share"
    for path in sorted(files.iterdir()):
        assert content_type(path, ours, home) == "image/x-sun-raster", path.name
    # Without the package the shared database calls *.ras CMU raster.
    assert content_type(files / "x.ras", "/usr/share", home) == "image/x-cmu-raster"
    # A CMU raster file (no Sun magic) named *.ras stays CMU raster.
    (files / "cmu.ras").write_bytes(bytes(range(64)))
    assert content_type(files / "cmu.ras", ours, home) == "image/x-cmu-raster"


@installed
def test_the_installed_module_loads_by_itself(tmp_path):
    environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    missing = subprocess.run(["ldd", str(MODULE)], capture_output=True, text=True,
                             check=True).stdout
    assert "not found" not in missing, missing
    cache = tmp_path / "loaders.cache"
    with open(cache, "w") as out:
        subprocess.run([os.environ["SUNRAS_QUERY_LOADERS"], str(MODULE)], stdout=out, check=True,
                       env=environment)
    assert f'"{MODULE}"' in cache.read_text()
    raster = corpus_file("sunrast-samples/lena-8bit-rle.sun")
    environment["GDK_PIXBUF_MODULE_FILE"] = str(cache)
    script = ("import gi, sys; gi.require_version('GdkPixbuf', '2.0'); "
              "from gi.repository import GdkPixbuf; "
              "p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1]); print(p.get_width(), p.get_height())")
    result = subprocess.run([sys.executable, "-c", script, str(raster)], capture_output=True,
                            text=True, check=True, env=environment)
    assert result.stdout.split() == ["512", "512"]


STAGED = Path(os.environ.get("SUNRAS_STAGED_ROOT", "/nonexistent"))
SYSTEM_MODULEDIR = os.environ.get("SUNRAS_SYSTEM_MODULEDIR", "")
staged = pytest.mark.skipif(not (STAGED / "usr").is_dir() or not SYSTEM_MODULEDIR,
                            reason="no install staged for /usr")


@staged
def test_an_install_into_usr_works_after_the_two_cache_updates(tmp_path):
    # The files land where Debian's gdk-pixbuf, shared-mime-info and the
    # thumbnailers look for them.
    moduledir = STAGED / SYSTEM_MODULEDIR.lstrip("/")
    module = moduledir / "libpixbufloader-sunras.so"
    share = STAGED / "usr/share"
    for path in (module, share / "mime/packages/sunras.xml",
                 share / "thumbnailers/sunras.thumbnailer"):
        assert path.is_file(), path
    # The two updates the README names, each made to write into this test's
    # folders instead of the system's: the loaders cache made from the
    # module folder, and the MIME database.
    environment = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
    cache = tmp_path / "loaders.cache"
    environment.update(GDK_PIXBUF_MODULEDIR=str(moduledir), GDK_PIXBUF_MODULE_FILE=str(cache))
    subprocess.run([os.environ["SUNRAS_QUERY_LOADERS"], "--update-cache"], check=True,
                   env=environment)
    assert f'"{module}"\n"ras" 5 ' in cache.read_text()
    mime = tmp_path / "share/mime"
    (mime / "packages").mkdir(parents=True)
    (mime / "packages/sunras.xml").write_bytes((share / "mime/packages/sunras.xml").read_bytes())
    subprocess.run(["update-mime-database", str(mime)], check=True)

    # Then GIO types a Sun raster file named *.ras as one, and the
    # thumbnailer, through the loader in that cache, makes its thumbnail.
    raster = corpus_file("zigimg-fixtures/sample-24bit-bgr-rle.ras")
    home = tmp_path / "home"
    home.mkdir()
    assert content_type(raster, f"{tmp_path / 'share'}:/usr/share", home) == "image/x-sun-raster"
    out = tmp_path / "thumbnail.png"
    subprocess.run(["gdk-pixbuf-thumbnailer", "-s", "128", str(raster), str(out)], check=True,
                   env=environment)
    thumbnail_matches(raster, out)

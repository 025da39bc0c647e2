"""Sun raster files as NumPy arrays, through the sunras filter.

Reading::

    import sunras
    info = sunras.info("picture.ras")        # size, depth, type, map, complete?
    pixels = sunras.read("picture.ras")      # (H, W, 3) uint8, or (H, W) gray
    indexes = sunras.read("8bit.ras", mode="index")
    palette = sunras.read_palette("8bit.ras")  # (N, 3) uint8

Writing::

    sunras.write("out.ras", pixels)              # the depth the picture needs
    sunras.write("out.ras", pixels, rle=True)    # run-length (type 2)
    sunras.write("out.ras", indexes, palette=palette, depth=8)

Every file goes through the filter (``fltInfo``, ``fltLoad``, ``fltSave``)
with the same host code as the ``sunras`` command-line tool, and the GIL is
released while the filter runs, so threads read and write files in
parallel. ``import sunras.pillow`` makes Pillow read and write raster files
through it. Exceptions are described in :mod:`sunras.errors`.
"""
from __future__ import annotations

import errno
import importlib.machinery
import os
import secrets
import shutil
import stat
import tempfile
from dataclasses import dataclass
from typing import Any, Literal, Optional, Union

import numpy as np

try:
    from . import _sunras
except ImportError as _missing:
    if any(os.path.exists(os.path.join(os.path.dirname(__file__), "_sunras" + suffix))
           for suffix in importlib.machinery.EXTENSION_SUFFIXES):
        raise  # built, but it does not load: the system's own reason
    raise ImportError(
        f"the sunras package in {os.path.dirname(__file__)} has no native part (_sunras): "
        f"its extension is not built there. Install the package with `python3 -m pip install .` "
        f"from the project's root, or build the extension in a build tree "
        f"(`cmake --build build --target sunras_python`, needing pybind11, NumPy and the "
        f"Python headers: scripts/deps/python.txt) and use that tree's python/ folder",
        name=__name__, path=__file__) from _missing
from ._version import __version__
from .errors import (ConversionError, FormatError, IncompleteFileError, SaveError,
                     SunrasError)

__all__ = ["__version__", "Info", "Raster", "info", "read", "read_image", "read_palette", "write",
           "SunrasError", "FormatError", "IncompleteFileError", "ConversionError", "SaveError"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Pad = Literal["auto", "first", "last"]
Mode = Literal["rgb", "index"]

DEPTHS = (1, 4, 8, 24, 32)
LARGEST_SIDE = 65535


@dataclass(frozen=True)
class Info:
    """What a raster file's header says, and whether its pixel data is all there.

    ``type``: 1 plain rows, 2 run-length, 3 plain rows in RGB order.
    ``map_type``: 0 none, 1 RGB planes, 2 raw. ``palette_entries``: entries
    of the file's own color map (files without one use the built-in
    white/black or gray palette). ``complete`` is false when the pixel data
    ends before the last row: it ends in row ``end_row`` (counting from 1;
    0 when there is none, ``height`` when complete) and ``missing_bytes``
    bytes are missing. ``trailing_bytes`` counts the file's bytes after the
    pixel data.
    """

    width: int
    height: int
    depth: int
    type: int
    compression: str
    map_type: int
    map_length: int
    palette_entries: int
    complete: bool
    end_row: int
    missing_bytes: int
    trailing_bytes: int


@dataclass(frozen=True)
class Raster:
    """A picture read with :func:`read_image`: ``pixels`` as :func:`read`
    gives them, and for ``mode="index"`` the ``palette`` the indexes refer
    to ((N, 3) uint8), else ``None``."""

    pixels: np.ndarray
    palette: Optional[np.ndarray]


def _path(path: PathLike) -> str:
    """The name as str (undecodable bytes kept as surrogates); the native
    part takes it back as the bytes the system knows it by."""
    name = os.fsdecode(os.fspath(path))
    if "\0" in name:
        # The filter takes C strings: the name would end at the null byte.
        raise ValueError("embedded null byte in the file name")
    return name


def info(path: PathLike) -> Info:
    """Describes a raster file from its header, without decoding its pixels
    (a run-length stream is scanned to tell whether it is complete)."""
    fields = _sunras.probe(os.fsencode(_path(path)))
    return Info(width=fields["width"], height=fields["height"], depth=fields["depth"],
                type=fields["type"], compression=fields["compression"],
                map_type=fields["map_type"], map_length=fields["map_length"],
                palette_entries=fields["palette_entries"], complete=fields["complete"],
                end_row=fields["end_row"], missing_bytes=fields["missing_bytes"],
                trailing_bytes=fields["trailing_bytes"])


def read_image(path: PathLike, *, pad: Pad = "auto", mode: Mode = "rgb") -> Raster:
    """Reads a raster file; see :func:`read`. With ``mode="index"`` the
    result's ``palette`` holds the colors of the indexes."""
    if pad not in ("auto", "first", "last"):
        raise ValueError(f"pad must be 'auto', 'first' or 'last', not {pad!r}")
    if mode not in ("rgb", "index"):
        raise ValueError(f"mode must be 'rgb' or 'index', not {mode!r}")
    name = _path(path)
    pixels, palette, extent = _sunras.load(os.fsencode(name), pad, mode)
    if not extent["complete"]:
        raise IncompleteFileError(
            extent["message"], pixels=pixels, palette=palette, end_row=extent["end_row"],
            height=pixels.shape[0], missing_bytes=extent["missing_bytes"], filename=name)
    return Raster(pixels, palette)


def read(path: PathLike, *, pad: Pad = "auto", mode: Mode = "rgb") -> np.ndarray:
    """Reads a raster file into a uint8 array, rows top first.

    ``mode="rgb"``: (H, W, 3) red, green, blue; (H, W) for pictures whose
    pixels are all gray (black and white ones give 0 and 255); (H, W, 4)
    for 32-bit files whose pad byte varies, which is taken as alpha.
    ``mode="index"``: the (H, W) indexes of a file of depth 1, 4 or 8
    (:func:`read_palette` gives their colors).

    ``pad``: which byte of a 32-bit pixel is the pad. Raster files put it
    first, but some writers put it last; ``"auto"`` takes the lane that
    holds one value throughout.

    Raises :class:`IncompleteFileError`, carrying the pixels read, when the
    file ends before its last row; :class:`FormatError` when it is no raster
    file the filter reads; ``OSError`` when it cannot be opened.
    """
    return read_image(path, pad=pad, mode=mode).pixels


def read_palette(path: PathLike) -> Optional[np.ndarray]:
    """The (N, 3) uint8 colors that the indexes of a file of depth 1, 4 or
    8 stand for: its color map, or the built-in palette of a file without
    one. ``None`` for deeper files. Reads no pixel rows of plain files."""
    return _sunras.read_palette(os.fsencode(_path(path)))


def _picture(array: Any, palette: Any) -> tuple[np.ndarray, str, Optional[np.ndarray]]:
    """(C-contiguous uint8 samples, picture kind, palette) of a caller's array."""
    pixels = np.asarray(array)
    if pixels.dtype == np.bool_:
        if pixels.ndim != 2 or palette is not None:
            raise ValueError("a bool array is a black and white picture: (H, W), no palette")
        return np.where(pixels, np.uint8(255), np.uint8(0)), "bilevel", None
    if pixels.dtype != np.uint8:
        raise ValueError(f"raster files hold 8-bit samples and the array holds {pixels.dtype}: "
                         f"convert it with .astype(numpy.uint8) first")
    if pixels.ndim == 3 and pixels.shape[2] == 1:
        pixels = pixels[:, :, 0]
    if pixels.ndim == 2:
        kind = "gray" if palette is None else "palette"
    elif pixels.ndim == 3 and pixels.shape[2] in (3, 4):
        kind = "rgb" if pixels.shape[2] == 3 else "rgba"
        if palette is not None:
            raise ValueError("a palette goes with an (H, W) array of indexes, not with colors")
    else:
        raise ValueError(f"an array of shape {pixels.shape} is no picture: give (H, W) gray or "
                         f"indexes, (H, W, 3) RGB or (H, W, 4) RGBA")
    height, width = pixels.shape[:2]
    if height == 0 or width == 0:
        raise ValueError(f"a {width} x {height} picture has no pixels to save")
    if height > LARGEST_SIDE or width > LARGEST_SIDE:
        raise ValueError(f"a {width} x {height} picture is larger than the "
                         f"{LARGEST_SIDE} x {LARGEST_SIDE} pixels a raster file holds")
    entries = None
    if palette is not None:
        entries = np.asarray(palette)
        if entries.ndim != 2 or entries.shape[1] != 3 or not 1 <= entries.shape[0] <= 256:
            raise ValueError(f"a palette is (N, 3) red, green, blue with N from 1 to 256, "
                             f"not of shape {entries.shape}")
        if entries.dtype.kind not in "ui" or entries.min() < 0 or entries.max() > 255:
            raise ValueError("palette entries are integers from 0 to 255")
        entries = np.ascontiguousarray(entries, dtype=np.uint8)
        highest = int(pixels.max())
        if highest >= len(entries):
            raise ValueError(f"index {highest} is past the palette's {len(entries)} entries")
    return np.ascontiguousarray(pixels), kind, entries


def _temporary_beside(target: str) -> str:
    """A new empty file in target's folder, created with 0666 less the umask."""
    folder, name = os.path.split(target)
    for _ in range(100):
        candidate = os.path.join(folder, f".{name[:32]}.{secrets.token_hex(4)}.tmp")
        try:
            os.close(os.open(candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666))
            return candidate
        except FileExistsError:
            continue
    raise FileExistsError(errno.EEXIST, "no free temporary name", target)


def write(path: PathLike, array: Any, *, depth: Optional[int] = None, rle: bool = False,
          palette: Any = None) -> None:
    """Writes an array as a raster file: type 1, or run-length (type 2)
    with ``rle=True``.

    ``array``: (H, W) uint8 gray levels, or indexes into ``palette`` ((N, 3)
    red, green, blue, N up to 256); (H, W) bool black and white (True is
    white); (H, W, 3) RGB; (H, W, 4) RGBA, alpha kept in the pad byte.

    ``depth`` (1, 4, 8, 24 or 32) defaults to what the picture needs: black
    and white 1, gray 8, a palette 1, 4 or 8 by its size, RGB 24, RGBA 32.
    Conversions never lose colors: a depth that cannot hold the picture
    raises :class:`ConversionError` naming the depth that would.

    The file appears complete or not at all: it is written under a
    temporary name beside it and renamed. An existing file keeps its
    permissions; a symbolic link keeps pointing at the file it names. An
    existing output that is no regular file (a device, a pipe) is written
    into, as a shell's redirection would.
    """
    if depth is not None and depth not in DEPTHS:
        raise ValueError(f"depth must be one of 1, 4, 8, 24, 32, not {depth!r}")
    pixels, kind, entries = _picture(array, palette)
    name = _path(path)
    target = os.path.realpath(name) if os.path.islink(name) else name
    try:
        existing: Optional[os.stat_result] = os.stat(target)
    except FileNotFoundError:
        existing = None
    if existing is not None and not stat.S_ISREG(existing.st_mode):
        _write_into(name, target, pixels, kind, depth, rle, entries)
        return
    if existing is not None and not os.access(target, os.W_OK):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), name)
    temporary = _temporary_beside(target)
    try:
        if existing is not None:
            os.chmod(temporary, stat.S_IMODE(existing.st_mode))
        _save(name, temporary, pixels, kind, depth, rle, entries)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _save(name: str, file: str, pixels: np.ndarray, kind: str, depth: Optional[int], rle: bool,
          entries: Optional[np.ndarray]) -> None:
    """Saves through the filter into file; errors name the caller's name."""
    try:
        _sunras.save(os.fsencode(file), pixels, kind, depth or 0, bool(rle), entries)
    except (SunrasError, OSError) as error:
        error.filename = name
        raise


def _write_into(name: str, target: str, pixels: np.ndarray, kind: str, depth: Optional[int],
                rle: bool, entries: Optional[np.ndarray]) -> None:
    """Writes a device or a pipe as a shell's redirection would: the file is
    made in the temporary folder, then its bytes are written into target
    (opened for writing only, so a pipe waits for its reader)."""
    handle, temporary = tempfile.mkstemp(prefix="sunras-", suffix=".ras")
    os.close(handle)
    try:
        _save(name, temporary, pixels, kind, depth, rle, entries)
        try:
            with open(temporary, "rb") as source, open(target, "wb") as out:
                shutil.copyfileobj(source, out)
        except OSError as error:
            error.filename = name
            raise
    finally:
        os.unlink(temporary)

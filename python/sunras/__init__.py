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

import contextlib
import errno
import importlib.machinery
import io
import os
import stat
import warnings
from dataclasses import dataclass
from typing import Any, BinaryIO, Iterator, Literal, Optional, Union

import numpy as np

try:
    from . import _sunras
except ImportError:
    if any(os.path.exists(os.path.join(os.path.dirname(__file__), "_sunras" + suffix))
           for suffix in importlib.machinery.EXTENSION_SUFFIXES):
        raise  # built, but it does not load: the system's own reason
    # Not chained to Python's own error, whose "partially initialized module
    # ... circular import" misleads about a module that is simply not there.
    raise ImportError(
        f"the sunras package in {os.path.dirname(__file__)} has no native part (_sunras): "
        f"its extension is not built there. Install the package with `python3 -m pip install .` "
        f"from the project's root, or build the extension in a build tree "
        f"(`cmake --build build --target sunras_python`, needing pybind11, NumPy and the "
        f"Python headers: scripts/deps/python.txt) and use that tree's python/ folder",
        name=__name__, path=__file__) from None
from ._version import __version__
from .errors import (AmbiguousPadWarning, ConversionError, FormatError, IncompleteFileError,
                     SaveError, SunrasError)

__all__ = ["__version__", "Info", "Raster", "info", "read", "read_image", "read_palette", "write",
           "SunrasError", "FormatError", "IncompleteFileError", "ConversionError", "SaveError",
           "AmbiguousPadWarning"]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# What the readers take: a file name, the file's bytes (bytes, bytearray,
# memoryview or another buffer), or a binary file object.
Source = Union[str, "os.PathLike[str]", "os.PathLike[bytes]", bytes, bytearray, memoryview,
               BinaryIO]
Pad = Literal["auto", "first", "last"]
Mode = Literal["rgb", "index"]
MaxSize = Union[None, int, tuple[int, int]]

DEPTHS = (1, 4, 8, 24, 32)
LARGEST_SIDE = _sunras.LARGEST_SIDE
MAGIC = _sunras.MAGIC  # the first four bytes of every raster file


@dataclass(frozen=True)
class Info:
    """What a raster file's header says, and whether its pixel data is all there.

    ``type``: 1 plain rows, 2 run-length, 3 plain rows in RGB order.
    ``map_type``: 0 none, 1 RGB planes, 2 raw. ``palette_entries``: the
    entries of the palette a load installs, as ``sunras info`` counts them:
    those of the file's color map (RGB planes, at most 256), else the
    built-in ones (1-bit files: white and black, 2; 8-bit files: 256 gray
    levels, or 16 for a raw map); 0 where there is none (a 4-bit file
    without a map, whose values read as 16 gray levels, or a 24- or 32-bit
    file without one). ``complete`` is false when the pixel data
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


HEADER_SIZE = 32
_CHUNK = 1 << 20


def _held(fp: Any) -> Any:
    """The bytes of a file object read once from its position: as many as
    its header's rows can reach (the rest is not read), or only the first
    32 when they are no raster header, which the native part then refuses.
    Held in memory, or in a private file when more than memory should hold."""
    held = _sunras.HeldInput()
    while (wanted := held.wanted()) > 0:
        chunk = fp.read(min(_CHUNK, wanted))
        if chunk is None:
            raise BlockingIOError(errno.EAGAIN, "the file object has no data ready (non-blocking)")
        if isinstance(chunk, str):
            raise TypeError("a raster file is read from a binary file object: open it with 'rb'")
        if not chunk:
            break
        held.take(chunk)
    return held


def _bytes_io_bytes(fp: io.BytesIO) -> memoryview:
    """The bytes of a BytesIO from its position, where they are (getvalue
    shares its buffer until the next write): as far as its header's rows
    reach, or its first 32 bytes when they are no raster header. The
    position is moved past them, as a read would."""
    start = fp.tell()
    whole = memoryview(fp.getvalue())
    limit = _sunras.input_limit(bytes(whole[start:start + HEADER_SIZE]))
    part = whole[start:start + (HEADER_SIZE if limit is None else limit)]
    fp.seek(start + len(part))
    return part


def _buffer_of(source: Any) -> Optional[memoryview]:
    """The bytes of a bytes-like source; None for anything else."""
    if isinstance(source, (str, os.PathLike)) or hasattr(source, "read"):
        return None
    try:
        view = memoryview(source)
    except TypeError:
        return None
    if not view.c_contiguous:
        raise ValueError("the bytes of a raster file must be contiguous in memory")
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


def _in_place(fp: Any) -> Optional[int]:
    """The descriptor of a file object that is a regular file at its start,
    which the native part can then read itself; None for anything else."""
    try:
        handle = fp.fileno()
        if fp.tell() != 0 or not stat.S_ISREG(os.fstat(handle).st_mode):
            return None
    except (AttributeError, OSError, io.UnsupportedOperation):
        return None
    return handle


@contextlib.contextmanager
def _opened(source: Source) -> Iterator[tuple[Any, Optional[str]]]:
    """(what the native part reads, name for messages) of a source: a file
    name as bytes; for a regular file object at its start, its descriptor,
    which the native part reads from its start through a duplicate of its
    own; for bytes, a memoryview of them, read where they are; for a
    BytesIO, a memoryview of its bytes; for other file objects, their
    bytes read once (_held). Messages name a file object by its name, and
    bytes by none."""
    if isinstance(source, (str, os.PathLike)):
        name = _path(source)
        yield os.fsencode(name), name
        return
    data = _buffer_of(source)
    if data is not None:
        yield data, None
        return
    if not hasattr(source, "read"):
        raise TypeError(f"a raster file is read from a file name, bytes or a binary file object, "
                        f"not from {type(source).__name__}")
    # A file object opened by name is named in messages by it.
    shown = getattr(source, "name", None)
    shown = shown if isinstance(shown, str) else None
    in_place = _in_place(source)
    if in_place is not None:
        yield in_place, shown
    elif isinstance(source, io.BytesIO):
        yield _bytes_io_bytes(source), shown
    else:
        yield _held(source), shown


@contextlib.contextmanager
def _named(shown: Optional[str]) -> Iterator[None]:
    """Errors of the native part name the caller's file, not the name it
    was opened by (none for bytes and file objects)."""
    try:
        yield
    except (SunrasError, OSError) as error:
        error.filename = shown
        raise


def info(source: Source) -> Info:
    """Describes a raster file from its header, without decoding its pixels
    (a run-length stream is scanned to tell whether it is complete).

    ``source``: a file name, the file's bytes, or a binary file object; see
    :func:`read`."""
    with _opened(source) as (name, shown), _named(shown):
        fields = _sunras.probe(name)
    return Info(width=fields["width"], height=fields["height"], depth=fields["depth"],
                type=fields["type"], compression=fields["compression"],
                map_type=fields["map_type"], map_length=fields["map_length"],
                palette_entries=fields["palette_entries"], complete=fields["complete"],
                end_row=fields["end_row"], missing_bytes=fields["missing_bytes"],
                trailing_bytes=fields["trailing_bytes"])


def _bound(max_size: MaxSize) -> Optional[tuple[int, int]]:
    """max_size as a (width, height) bound, checked."""
    if max_size is None:
        return None
    try:
        bound = (max_size, max_size) if isinstance(max_size, int) else tuple(max_size)
    except TypeError:
        bound = ()
    if len(bound) != 2 or not all(isinstance(side, int) and not isinstance(side, bool)
                                  and 1 <= side <= LARGEST_SIDE for side in bound):
        raise ValueError(f"max_size must be a side or a (width, height) of 1 to {LARGEST_SIDE} "
                         f"pixels, not {max_size!r}")
    return bound


def read_image(source: Source, *, pad: Pad = "auto", mode: Mode = "rgb",
               out: Optional[np.ndarray] = None, max_size: MaxSize = None) -> Raster:
    """Reads a raster file; see :func:`read`. With ``mode="index"`` the
    result's ``palette`` holds the colors of the indexes."""
    if pad not in ("auto", "first", "last"):
        raise ValueError(f"pad must be 'auto', 'first' or 'last', not {pad!r}")
    if mode not in ("rgb", "index"):
        raise ValueError(f"mode must be 'rgb' or 'index', not {mode!r}")
    bound = _bound(max_size)
    if bound is not None and mode == "index":
        raise ValueError("max_size averages colors: it cannot give indexes (mode='index')")
    with _opened(source) as (name, shown), _named(shown):
        pixels, palette, extent = _sunras.load(name, pad, mode, out, bound)
    if out is not None and pixels is not out:
        pixels = _into(out, pixels)
    if extent["pad_warning"]:
        warnings.warn("%s: %s (pad='last' or pad='first' chooses)" % (shown, extent["pad_warning"]),
                      AmbiguousPadWarning, stacklevel=3)
    if not extent["complete"]:
        # Of a thumbnail, the rows that hold any of the file's data.
        end_row = -(-extent["end_row"] * pixels.shape[0] // max(extent["height"], 1))
        raise IncompleteFileError(
            extent["message"], pixels=pixels, palette=palette, end_row=end_row,
            height=pixels.shape[0], missing_bytes=extent["missing_bytes"], filename=shown)
    return Raster(pixels, palette)


def read(source: Source, *, pad: Pad = "auto", mode: Mode = "rgb",
         out: Optional[np.ndarray] = None, max_size: MaxSize = None) -> np.ndarray:
    """Reads a raster file into a uint8 array, rows top first.

    ``source``: a file name (``str`` or a path object; a name that is not
    UTF-8 as ``os.fsdecode`` gives it); the file's bytes (``bytes``,
    ``bytearray``, ``memoryview`` or any contiguous buffer); or a binary
    file object (``open(name, "rb")``, ``io.BytesIO``, a pipe, a socket's
    ``makefile("rb")``), read from its current position. Bytes are read
    where they are, without a copy; other file objects than a regular file
    at its start are read once into memory (a private file without a name
    past 1 GiB), as far as the header's rows can reach.

    ``mode="rgb"``: (H, W, 3) red, green, blue; (H, W) for pictures whose
    pixels are all gray (black and white ones give 0 and 255); (H, W, 4)
    for 32-bit files whose pad byte varies, which is taken as alpha.
    ``mode="index"``: the (H, W) indexes of a file of depth 1, 4 or 8
    (:func:`read_palette` gives their colors).

    ``pad``: which byte of a 32-bit pixel is the pad. Raster files put it
    first, but some writers put it last; ``"auto"`` takes the lane that
    holds one value throughout.

    ``out``: an array to decode into and return, so that a loop or a pool
    of threads reuses its buffers: writable, uint8, of the shape the file
    gives (else ``ValueError``, naming both shapes); the file's header
    (:func:`info`) tells it beforehand, (height, width, 3) for 24-bit files.

    ``max_size``: a thumbnail no larger than this, a side (``128``) or a
    ``(width, height)`` bound, the aspect kept and never larger than the
    picture, rounded as Pillow's ``Image.thumbnail`` rounds. Each pixel is the average of
    the pixels it covers, made while the rows are decoded, so that memory
    is bounded by the thumbnail and a few rows whatever the header claims.
    The kinds are those of ``mode="rgb"``, black and white averaged as gray.

    Raises :class:`IncompleteFileError`, carrying the pixels read, when the
    file ends before its last row; :class:`FormatError` when it is no raster
    file the filter reads; ``OSError`` when it cannot be opened.
    """
    return read_image(source, pad=pad, mode=mode, out=out, max_size=max_size).pixels


def read_palette(source: Source) -> Optional[np.ndarray]:
    """The (N, 3) uint8 colors that the indexes of a file of depth 1, 4 or
    8 stand for: its color map, or the built-in palette of a file without
    one. ``None`` for deeper files. Reads no pixel rows of plain files.
    ``source`` as for :func:`read`."""
    with _opened(source) as (name, shown), _named(shown):
        return _sunras.read_palette(name)


def _into(out: Any, pixels: np.ndarray) -> np.ndarray:
    """out, filled with pixels: a writable uint8 array of their shape."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.uint8:
        raise ValueError(f"out holds {out.dtype} and the picture uint8 samples: "
                         f"give a numpy.uint8 array")
    if out.shape != pixels.shape:
        raise ValueError(f"out is of shape {out.shape} and the picture of shape {pixels.shape}")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    np.copyto(out, pixels)
    return out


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


def write(path: Union[PathLike, BinaryIO], array: Any, *, depth: Optional[int] = None,
          rle: bool = False, palette: Any = None) -> None:
    """Writes an array as a raster file: type 1, or run-length (type 2)
    with ``rle=True``. ``path``: a file name, or a binary file object
    (``io.BytesIO``, a file opened ``"wb"``, a pipe), which receives the
    file's bytes at its position once the filter has written all of them
    (nothing when it fails).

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
    if depth is not None and (isinstance(depth, bool) or not hasattr(depth, "__index__") or
                              depth not in DEPTHS):
        raise ValueError(f"depth must be one of 1, 4, 8, 24, 32, not {depth!r}")
    if depth is not None:
        depth = int(depth)  # NumPy integers too
    pixels, kind, entries = _picture(array, palette)
    if hasattr(path, "write") and not isinstance(path, (str, bytes, os.PathLike)):
        _write_to(path, pixels, kind, depth, rle, entries)
        return
    name = _path(path)
    # One safe output for every host (pipeline/pending_output.h): written
    # beside the target through its descriptor and put in place when
    # complete, mode, owner and group kept; errors name the caller's name.
    with _named(name):
        _warn_of(name, _sunras.save(os.fsencode(name), pixels, kind, depth or 0, bool(rle), entries))


def _warn_of(shown: Any, lost: str) -> None:
    """Warns of what a written file could not keep ("" when nothing)."""
    if lost:
        warnings.warn(lost if shown is None else "%s: %s" % (os.fsdecode(shown), lost),
                      RuntimeWarning, stacklevel=3)


def _copy_out(handle: int, fp: Any) -> None:
    """Writes what is left of handle to the file object fp."""
    while chunk := os.read(handle, _CHUNK):
        view = memoryview(chunk)
        while view:
            written = fp.write(view)
            # A raw file object may take part of it; None from other file
            # objects says it took it all.
            view = view[len(view) if written is None else written:]


def _write_to(fp: Any, pixels: np.ndarray, kind: str, depth: Optional[int], rle: bool,
              entries: Optional[np.ndarray]) -> None:
    """Saves through the filter into a private file without a name, then
    copies it to the file object fp; errors name no file."""
    with _named(None):
        handle, lost = _sunras.save_private(pixels, kind, depth or 0, bool(rle), entries)
    try:
        _copy_out(handle, fp)
    finally:
        os.close(handle)
    _warn_of(None, lost)



"""A Pillow plugin: Sun raster files read and written through the sunras filter.

``import sunras.pillow`` replaces Pillow's own reader of the format (format
name ``"SUN"``) and adds a writer::

    import sunras.pillow
    from PIL import Image
    image = Image.open("picture.ras")        # modes 1, L, P, RGB, RGBA
    image.save("copy.ras")                   # the depth the picture needs
    image.save("copy.ras", rle=True)         # run-length; depth=N to choose

Files of depth 1, 4 and 8 open as ``"1"`` (black and white), ``"L"`` (gray
palettes) or ``"P"``; 24-bit files as ``"RGB"``; 32-bit files as ``"RGB"``,
or ``"RGBA"`` when the pad byte varies (which byte is the pad is found as
:func:`sunras.read` finds it). Files opened from a path decode on
``load()``; from other file objects, and 32-bit files, when opened.

A file whose pixel data ends early raises ``OSError``
(:class:`sunras.IncompleteFileError`) on load, unless
``ImageFile.LOAD_TRUNCATED_IMAGES`` is set: then the missing rows are black.

Saving takes modes ``1``, ``L``, ``P``, ``RGB`` and ``RGBA``; other modes are
refused with the conversion that makes them savable.
"""
from __future__ import annotations

import os
from typing import IO, Any, Optional

import numpy as np
# Pillow's own plugin is imported first, so that Pillow's later loading of
# every plugin finds it imported and does not register it over this one.
from PIL import Image, ImageFile, ImagePalette
from PIL import SunImagePlugin as _pillow_reader  # noqa: F401

import sunras

__all__ = ["SunrasImageFile"]

MAGIC = sunras.MAGIC
FORMAT = "SUN"
EXTENSIONS = [".ras", ".sun", ".rs", ".im1", ".im8", ".im24", ".im32"]

# The conversion that makes a mode savable.
CONVERSIONS = {"LA": "RGBA", "La": "RGBA", "PA": "RGBA", "RGBa": "RGBA", "RGBX": "RGB",
               "CMYK": "RGB", "YCbCr": "RGB", "LAB": "RGB", "HSV": "RGB"}


def _accept(prefix: bytes) -> bool:
    return prefix[:4] == MAGIC


def _mode_of_palette(depth: int, palette: np.ndarray) -> str:
    gray = bool((palette[:, 0] == palette[:, 1]).all() and (palette[:, 1] == palette[:, 2]).all())
    if gray and depth == 1 and bool(np.isin(palette[:, 0], (0, 255)).all()):
        return "1"
    return "L" if gray else "P"


def _core_image(mode: str, pixels: np.ndarray) -> Any:
    """Pillow's core image of mode from sunras's pixels for it."""
    height, width = pixels.shape[:2]
    if mode == "1":
        # Eight pixels a byte, the leftmost in the high bit, 1 white.
        data = np.packbits(pixels.reshape(height, width) >= 128, axis=1).tobytes()
    else:
        # A read-only view is a buffer Pillow's decoder takes without a copy.
        data = np.ascontiguousarray(pixels).reshape(-1)
        data.flags.writeable = False
    return Image.frombytes(mode, (width, height), data).im


class SunrasImageFile(ImageFile.ImageFile):
    """A Sun raster file read through the sunras filter."""

    format = FORMAT
    format_description = "Sun Raster (sunras filter)"

    _path: Optional[str]
    _pixels: Optional[np.ndarray]

    def _set_mode(self, mode: str) -> None:
        # Pillow 10 made mode a read-only property over _mode.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode

    def _source(self) -> Any:
        """What sunras reads: the file's name, or the file object from its
        start (Pillow's file objects seek: it wraps those that do not)."""
        if self._path is not None:
            return self._path
        self.fp.seek(0)
        return self.fp

    def _open(self) -> None:
        if not _accept(self.fp.read(4)):
            raise SyntaxError("not a Sun raster file")
        name = self.filename if isinstance(self.filename, (str, bytes)) else None
        self._path = os.fsdecode(name) if name and os.path.isfile(name) else None
        self._pixels = None
        try:
            mode = self._settle()
            # A file object may be closed or moved once open() returns.
            if self._path is None and self._pixels is None:
                self._decode("index" if mode == "P" else "rgb")
        except sunras.FormatError as error:
            # Pillow's word for "not a file this plugin opens".
            raise SyntaxError(str(error)) from error
        self.tile = []

    def _settle(self) -> str:
        """Sets the size, the palette and the mode from the file's header
        and map; 32-bit files are decoded to tell RGB from RGBA."""
        info = sunras.info(self._source())
        self._size = (info.width, info.height)
        self.info["compression"] = "rle" if info.type == 2 else "raw"
        if info.depth <= 8:
            palette = sunras.read_palette(self._source())
            assert palette is not None
            mode = _mode_of_palette(info.depth, palette)
            if mode == "P":
                # Indexes past the map's end stand for black.
                entries = max(len(palette), 1 << info.depth)
                padded = np.zeros((entries, 3), np.uint8)
                padded[:len(palette)] = palette
                self.palette = ImagePalette.raw("RGB", padded.tobytes())
        elif info.depth == 24:
            mode = "RGB"
        else:
            pixels = self._decode("rgb")
            mode = "RGBA" if pixels.ndim == 3 and pixels.shape[2] == 4 else "RGB"
        self._set_mode(mode)
        return mode

    def _decode(self, read_mode: str, max_size: Optional[tuple[int, int]] = None) -> np.ndarray:
        try:
            self._pixels = sunras.read(self._source(), mode=read_mode,  # type: ignore[arg-type]
                                       max_size=max_size)
        except sunras.IncompleteFileError as error:
            if not ImageFile.LOAD_TRUNCATED_IMAGES:
                raise
            self._pixels = error.pixels
        return self._pixels

    def draft(self, mode: Optional[str], size: Optional[tuple[int, int]]) -> Any:
        """Pillow's way to ask for a smaller picture (Image.thumbnail asks
        before it resizes): the picture is decoded at once at a size of at
        least size, a whole fraction of its own, each pixel the average of
        those it covers, made while the rows are read (sunras.read's
        max_size), so that a thumbnail never holds the picture. Palette
        pictures are left as they are (indexes are not averaged); black and
        white becomes gray."""
        # Pictures decoded already (32-bit ones, read from file objects)
        # are resized from there.
        if size is None or self.mode == "P" or self.im is not None or self._pixels is not None:
            return None
        width, height = self.size
        scale = min(width // max(int(size[0]), 1), height // max(int(size[1]), 1))
        if scale < 2:
            return None
        pixels = self._decode("rgb", (-(-width // scale), -(-height // scale)))
        if self.mode == "1":
            self._set_mode("L")
        self._size = (pixels.shape[1], pixels.shape[0])
        return self.mode, (0, 0) + self._size

    def load(self) -> Any:
        if self.im is None or self.im.size != self.size:
            if self._pixels is None:
                self._decode("index" if self.mode == "P" else "rgb")
            pixels = self._pixels
            assert pixels is not None
            self.im = _core_image(self.mode, pixels)
            self._pixels = None
            if getattr(self, "_exclusive_fp", False) and \
                    getattr(self, "_close_exclusive_fp_after_loading", True) and self.fp:
                self.fp.close()
                self.fp = None
        return Image.Image.load(self)


def _save(image: Image.Image, fp: IO[bytes], filename: Any) -> None:
    options = image.encoderinfo
    mode = image.mode
    palette = None
    if mode in ("1", "L", "RGB", "RGBA"):
        pixels = np.asarray(image)
    elif mode == "P":
        if "transparency" in image.info:
            raise ValueError("a Sun raster palette has no transparency: convert('RGBA') first")
        pixels = np.asarray(image)
        entries = np.frombuffer(bytes(image.getpalette() or []), np.uint8).reshape(-1, 3)
        used = int(pixels.max()) + 1 if pixels.size else 1
        palette = np.zeros((max(len(entries), used), 3), np.uint8)
        palette[:len(entries)] = entries
    else:
        target = CONVERSIONS.get(mode, "L" if mode.startswith(("I", "F")) else "RGB")
        raise ValueError(f"cannot save mode {mode} as a Sun raster file: "
                         f"convert('{target}') first")
    sunras.write(fp, pixels, depth=options.get("depth"), rle=bool(options.get("rle", False)),
                 palette=palette)


Image.register_open(FORMAT, SunrasImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extensions(FORMAT, EXTENSIONS)

"""The exceptions of sunras.

Every exception carries ``status``: the filter's status code (a negative
number, see ``host/records.h``) when a filter call failed, else ``None``;
and ``filename``, the file concerned.

- A file the system cannot open raises the usual ``OSError`` subclass
  (``FileNotFoundError``, ``PermissionError``, ``IsADirectoryError``), with
  ``status`` set.
- :class:`FormatError` (a ``ValueError``): not a raster file, or one the
  filter cannot read.
- :class:`IncompleteFileError` (an ``OSError``): the file ends before its
  last row; it carries what was read.
- :class:`ConversionError` (a ``ValueError``): a picture that cannot be saved
  at the asked depth without losing colors.
- :class:`SaveError` (an ``OSError``): the file could not be written.
- ``MemoryError``: memory ran out, in the filter, the host or NumPy.

:class:`AmbiguousPadWarning` (a ``UserWarning``, through ``warnings.warn``):
a 32-bit file whose pad layout fits two readings; it names the one taken.
"""
from __future__ import annotations

import errno
import os
from typing import Any, Optional

# The filter's status for a memory block it was not granted (host/records.h).
STATUS_NO_MEMORY = -1

__all__ = ["SunrasError", "FormatError", "IncompleteFileError", "ConversionError", "SaveError",
           "AmbiguousPadWarning"]


class SunrasError(Exception):
    """Base of the exceptions that sunras raises itself."""

    status: Optional[int]
    filename: Optional[str]

    def __init__(self, message: str, *, status: Optional[int] = None,
                 filename: Optional[str] = None) -> None:
        super().__init__(message)
        self.status = status
        self.filename = filename

    def __str__(self) -> str:
        message = self.args[0] if self.args else ""
        return f"{self.filename}: {message}" if self.filename else str(message)


class FormatError(SunrasError, ValueError):
    """Not a raster file, or a raster file the filter cannot read."""


class ConversionError(SunrasError, ValueError):
    """The picture cannot be saved at that depth without losing colors."""


class SaveError(SunrasError, OSError):
    """The filter could not create or write the file."""


class IncompleteFileError(SunrasError, OSError):
    """The file's pixel data ends before its last row.

    ``pixels`` holds the whole picture as :func:`sunras.read` would return
    it, with what the file does not hold as zeros. The data ends in row
    ``end_row`` counting from 1, so ``error.pixels[:error.end_row]`` is the
    part that was read (its last row may be cut short) and every row from
    ``end_row`` on is zero. ``palette`` is the palette for ``mode="index"``
    reads (else ``None``); ``missing_bytes`` counts the bytes of pixel data
    that are missing.
    """

    pixels: Any
    palette: Any
    end_row: int
    height: int
    missing_bytes: int

    def __init__(self, message: str, *, pixels: Any, palette: Any, end_row: int, height: int,
                 missing_bytes: int, filename: Optional[str] = None) -> None:
        super().__init__(message, filename=filename)
        self.pixels = pixels
        self.palette = palette
        self.end_row = end_row
        self.height = height
        self.missing_bytes = missing_bytes


def from_failure(kind: str, message: str, status: int, system_error: int,
                 filename: "str | bytes") -> BaseException:
    """The exception for a failure of the native module (called by it, with
    the file name as the bytes it used)."""
    if isinstance(filename, bytes):
        filename = os.fsdecode(filename)
    filter_status = status if status != 1 else None
    error: BaseException
    if system_error == errno.ENOMEM or status == STATUS_NO_MEMORY:
        # Running out of memory is MemoryError, whichever part ran out.
        error = MemoryError(f"{filename}: {message or 'out of memory'}")
        error.status = filter_status  # type: ignore[attr-defined]
        error.filename = filename  # type: ignore[attr-defined]
        return error
    if kind == "system" or (kind == "save" and system_error and filter_status is None):
        error = OSError(system_error, os.strerror(system_error), filename)
        error.status = filter_status  # type: ignore[attr-defined]
        return error
    cls = {"conversion": ConversionError, "save": SaveError}.get(kind, FormatError)
    return cls(message, status=filter_status, filename=filename)


class AmbiguousPadWarning(UserWarning):
    """A 32-bit file's pad layout fits two readings (only the last byte of
    each pixel holds one value: a pad last, or alpha first with a red that
    never changes); the message says which was taken, ``pad=`` chooses."""

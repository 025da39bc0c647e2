"""What the Python tests of every host share: raster files built byte by
byte (headers, rows, run-length streams, for layouts the savers do not
write and for damaged files), files on a disk that fails reads, pipes fed
by a thread, the corpus of real files beside the project, and the
system-call logs of strace.

A test folder's conftest.py (or a script run by ctest) puts this folder on
sys.path and imports from here; nothing here imports a host."""
import os
import re
import shutil
import struct
import subprocess
import threading
from pathlib import Path

MAGIC = 0x59A66A95
RASTER_SUFFIXES = (".ras", ".sun")


# --- Raster files ---------------------------------------------------------------


def header(width, height, depth, length=0, type_=1, map_type=0, map_length=0):
    """The 32 bytes of a raster header, big-endian words."""
    return struct.pack(">8I", MAGIC, width, height, depth, length, type_, map_type, map_length)


def raster_bytes(width, height, depth, data, *, type_=1, map_type=0, color_map=b"", length=None):
    """A raster file: the header (its length field that of data unless
    given), the color map (RGB planes as given), then data."""
    return header(width, height, depth, len(data) if length is None else length, type_,
                  map_type, len(color_map)) + color_map + data


def row_bytes(depth, width):
    """Bytes of one row as stored, fill byte included (rows are even)."""
    count = (depth * width + 7) // 8
    return count + count % 2


def plain_rows(rows, depth, width):
    """Rows of packed bytes (without fill), each padded to an even length."""
    packed = (depth * width + 7) // 8
    out = bytearray()
    for row in rows:
        assert len(row) == packed
        out += bytes(row) + (b"\0" if packed % 2 else b"")
    return bytes(out)


def run_length(data):
    """A run-length stream of data: runs of 3 or more as 0x80 n v, a lone
    0x80 as 0x80 0x00, other bytes as they are."""
    out = bytearray()
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 256 and data[j] == data[i]:
            j += 1
        count = j - i
        if count >= 3 or (data[i] == 0x80 and count >= 2):
            out += bytes((0x80, count - 1, data[i]))
        elif data[i] == 0x80:
            out += b"\x80\x00"
            j = i + 1
        else:
            out += bytes(data[i:j])
        i = j
    return bytes(out)


def half_black(width, height):
    """A 1-bit run-length file of width x height pixels, its top half black
    (ones), the rest white, in runs of 256 bytes: a small file for a large
    picture (16000 x 65535 in 1.5 MB)."""
    def runs_of(value, count):
        whole, rest = divmod(count, 256)
        return bytes([0x80, 255, value]) * whole + bytes([value]) * rest

    line = row_bytes(1, width)
    black = height // 2 * line
    stream = runs_of(0xFF, black) + runs_of(0, height * line - black)
    return raster_bytes(width, height, 1, stream, type_=2)


def photo(height, width, seed=1):
    """An (H, W, 3) uint8 RGB picture of smooth gradients with noise:
    something like a photograph (NumPy)."""
    import numpy as np

    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = np.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1),
                     (x + y) * 127 // max(width + height - 2, 1)], axis=-1)
    return np.clip(base + rng.integers(-8, 9, (height, width, 3)), 0, 255).astype(np.uint8)


# Files whose headers lie or whose bytes end early, each with words of the
# pipeline's message about it, which every host passes on: (name, the
# file's bytes, what the error says). REFUSED_FILES never open; CUT_FILES
# open, and give their rows with an error for the ones they lack.
REFUSED_FILES = [
    ("shorter than a header", raster_bytes(4, 4, 8, b"\0" * 16)[:20], "shorter"),
    ("width 0", raster_bytes(0, 4, 8, b""), "0 x 4 pixels"),
    ("height 0", raster_bytes(4, 0, 8, b""), "4 x 0 pixels"),
    ("depth 0", raster_bytes(4, 4, 0, b"\0" * 32), "depth 0"),
    ("depth 7", raster_bytes(4, 4, 7, b"\0" * 32), "depth 7"),
    ("depth 16", raster_bytes(4, 4, 16, b"\0" * 32), "depth 16"),
    ("65535 x 65535 x 32 in 132 bytes", raster_bytes(65535, 65535, 32, b"\0" * 100),
     "far more than the file"),
    ("65535 x 65535 run-length", raster_bytes(65535, 65535, 24, b"\x80\xff\0" * 100, type_=2),
     "far more than the file"),
    ("color map cut off", raster_bytes(4, 4, 8, b"\0" * 16, map_type=1,
                                       color_map=b"\1" * 768)[:200], "too short"),
]
CUT_FILES = [
    ("run-length stream cut", raster_bytes(40, 40, 8, b"\x80\x20\x05" * 10, type_=2),
     "ends in row 9 of 40"),
    ("run-length escape last", raster_bytes(4, 4, 8, b"\x01\x02\x80", type_=2),
     "ends in row 1 of 4"),
    ("plain rows cut", raster_bytes(10, 10, 24, b"\7" * 95), "ends in row 4 of 10"),
]
HOSTILE_FILES = REFUSED_FILES + CUT_FILES


# --- Read errors ------------------------------------------------------------------

# A disk that fails reads of one file past an offset: the preloaded library
# SUNRAS_READ_ERROR_SHIM (tests/support/read_error_shim.c) gives EIO there.
READ_ERROR_CASES = [((1, 40), "plain, in the first rows"), ((1, 3000), "plain, later"),
                    ((2, 2000), "run-length")]


def read_error_params():
    """READ_ERROR_CASES as pytest parameters (type, offset), skipped where
    the preloaded library is missing."""
    import pytest

    marks = [] if os.environ.get("SUNRAS_READ_ERROR_SHIM") else [
        pytest.mark.skip(reason="needs the preloaded library that fails reads")]
    return [pytest.param(*case, id=name, marks=marks) for case, name in READ_ERROR_CASES]


def read_error_file(path, type_):
    """A 100 x 50 24-bit file of type_ (1 plain, 2 run-length) at path, its
    bytes never in runs, so that an offset into the file is one into its
    rows."""
    width, height = 100, 50
    data = bytes((x * 3 + y) % 251 for y in range(height) for x in range(width * 3))
    if type_ == 2:
        data = data.replace(b"\x80", b"\x80\x00")
    path.write_bytes(raster_bytes(width, height, 24, data, type_=type_))
    return path


def read_error_env(path, at):
    """The environment (to add to a process's) in which reads of path past
    offset at fail with EIO."""
    return {"LD_PRELOAD": os.environ["SUNRAS_READ_ERROR_SHIM"], "SUNRAS_TEST_EIO_FILE": str(path),
            "SUNRAS_TEST_EIO_AFTER": str(at)}


# --- Pipes --------------------------------------------------------------------------


def fed_pipe(data):
    """The read end (a descriptor, the caller's to close) of a pipe that a
    thread fills with data as it is read; a reader that stops early ends
    the thread."""
    read_end, write_end = os.pipe()

    def fill():
        with os.fdopen(write_end, "wb") as out:
            try:
                out.write(data)
            except BrokenPipeError:
                pass

    threading.Thread(target=fill, daemon=True).start()
    return read_end


# --- The corpus -------------------------------------------------------------------


def corpus_dir():
    """The corpus folder (SUNRAS_CORPUS_DIR), or None where it is missing."""
    folder = os.environ.get("SUNRAS_CORPUS_DIR", "")
    return Path(folder) if folder and Path(folder).is_dir() else None


def corpus_pairs(folder=None):
    """(raster file, reference PNG) pairs of the corpus, sorted; [] without it."""
    folder = corpus_dir() if folder is None else Path(folder)
    if folder is None or not folder.is_dir():
        return []
    return [(path, path.with_suffix(".png")) for path in sorted(folder.rglob("*"))
            if path.suffix in RASTER_SUFFIXES and path.with_suffix(".png").exists()]


def corpus_params():
    """The corpus pairs as pytest parameters (ids folder/name); one skipped
    case that says why where the corpus is missing."""
    import pytest

    pairs = corpus_pairs()
    if not pairs:
        reason = f"needs the corpus, no folder {os.environ.get('SUNRAS_CORPUS_DIR', '')}"
        return [pytest.param(None, None, marks=pytest.mark.skip(reason=reason))]
    return [pytest.param(r, p, id=f"{r.parent.name}/{r.name}") for r, p in pairs]


# --- System-call logs ---------------------------------------------------------------

STRACE = shutil.which("strace")
FILE_CALLS = "trace=open,openat,creat,link,linkat,rename,renameat,renameat2"


def strace(args, log, calls=FILE_CALLS, **run):
    """Runs args under strace -f, logging calls into log; the lines of the
    log and the finished process."""
    result = subprocess.run([STRACE, "-f", "-qq", "-o", str(log), "-e", calls, *map(str, args)],
                            **run)
    with open(log, errors="replace") as lines:
        return lines.read().splitlines(), result


def names_opened(lines):
    """The file names that open, openat and creat calls were given."""
    return [m.group(1) for line in lines
            for m in [re.search(r'(?:openat|open|creat)\([^"]*"([^"]*)"', line)] if m]


def names_made(lines, folder):
    """Names made in folder, in order: created by open/creat (O_CREAT without
    O_TMPFILE), linked into place by linkat, and renamed away from."""
    created, linked, renamed = [], [], []
    for line in lines:
        m = re.search(r'(?:openat|open|creat)\((?:AT_FDCWD, )?"([^"]+)", ([A-Z_|]+)', line)
        if m and "O_CREAT" in m.group(2) and "O_TMPFILE" not in m.group(2) and \
                os.path.dirname(m.group(1)) == str(folder) and "= -1" not in line:
            created.append(os.path.basename(m.group(1)))
        m = re.search(r'linkat\(AT_FDCWD, "[^"]+", AT_FDCWD, "([^"]+)"', line)
        if m and "= 0" in line:
            linked.append(os.path.basename(m.group(1)))
        m = re.search(r'rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]+)"', line)
        if m and "= 0" in line:
            renamed.append(os.path.basename(m.group(1)))
    return created, linked, renamed


# The calls by which bytes could go into a file: a memory file of the
# system made, a file opened (O_TMPFILE among the flags), bytes written.
PRIVATE_FILE_CALLS = "trace=memfd_create,open,openat,creat,write,pwrite64,writev,pwritev"


def private_file_calls(lines, least):
    """The lines of a log of PRIVATE_FILE_CALLS that make a private file
    (memfd_create, an open with O_TMPFILE), open a memory file's name on
    the system (the stand-in kernel answers those itself) or write at
    least `least` bytes at once."""
    found = []
    for line in lines:
        if "memfd_create(" in line or "O_TMPFILE" in line or '"/dev/null/' in line:
            found.append(line)
            continue
        m = re.search(r"\b(?:write|pwrite64|writev|pwritev)\(.*\) = (\d+)$", line)
        if m and int(m.group(1)) >= least:
            found.append(line)
    return found

#!/usr/bin/python3
"""The sunras tool against the corpus and against other raster readers and writers.

Suites (one a run):
  corpus     every file of the corpus decodes to exactly its reference PNG (RGB)
  writers    files that ImageMagick, GraphicsMagick and netpbm write decode to the
             pixels those programs' own decoders give
  readers    files that `sunras encode` writes at every depth and type read back
             pixel-exact in ImageMagick, GraphicsMagick, netpbm and Pillow, except
             where the table KNOWN_LIMITATIONS names what a reader cannot do
  roundtrip  encode / decode keeps every pixel, alpha included
  cli        errors, refusals, standard input and output, options
  limits     headers that claim more than their files hold, and memory that runs
             out, refused with a message and exit status 1, never an abort
  kinds      the kind of output (PBM/PGM/PPM, PAM tuple type) as the pixels need
             it, where only the rows can tell: a color map of which only gray
             entries are used, a color in the last row only, a pad byte that
             varies in the last row only; plain and run-length files
  palettes   palette files decoded to indexed PNG (bits a pixel as the map needs,
             the map's order and the indexes kept) and encoded back to the same
             file; 16-color pictures (RGB and indexed PNG) encoded at depth 8; each
             read right by ImageMagick, GraphicsMagick and netpbm
  doc        docs/interop.md (--doc) holds the table of KNOWN_LIMITATIONS as
             `limitations_markdown` writes it, so the document says what the
             readers suite checks

Each suite prints a table of its cases and exits non-zero when any case fails.
A reader that does what the limitation table says it cannot also fails: the
table must stay true.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from raster_files import header as raster_header, raster_bytes  # noqa: E402

# What other readers get wrong in the files `sunras encode` writes. Each cause
# is checked by the readers suite: a listed case that reads correctly fails
# the suite, as does an unlisted case that does not.
IM_RLE_FILL = ("decodes only width x height x depth / 8 bytes of a run-length stream, leaving out "
               "the rows' fill bytes: the end of the last row is lost")
DEPTH1_MAP = ("applies a depth-1 color map inverted (pixel 1 as entry 0): the two colors swap; black and "
              "white pictures carry no map and read right")
IM_RLE1_EVEN = ("refuses 1-bit run-length files whose rows have no fill byte (\"unable to read image "
                "data\"), with a map or without")
NO_DEPTH4 = "does not read depth 4"
RLE_SWAP = "swaps red and blue in run-length files"
PILLOW_RLE = ("decodes run-length files as if rows had no fill byte: rows of an odd number of bytes "
              "come out shifted from the second row on (netpbm's own such files too)")
PILLOW_MAP1 = ("refuses 1-bit files that carry a color map (\"unrecognized image mode\"); black and "
               "white pictures carry no map and read right")
PILLOW_PAD = ("reads 32-bit pixels as blue, green, red, pad (pad last); the format puts the pad "
              "first, so the colors come out shifted")


def _limitations():
    table = {}
    for magick in ("imagemagick", "graphicsmagick"):
        table.update({
            (magick, 1, 1, "pal2"): [DEPTH1_MAP],
            (magick, 1, 2, "pal2"): [DEPTH1_MAP],
            (magick, 4, 1, None): [NO_DEPTH4],
            (magick, 4, 2, None): [NO_DEPTH4],
            (magick, 24, 2, None): [RLE_SWAP],
            (magick, 32, 2, None): [RLE_SWAP],
        })
    table[("imagemagick", 1, 2, "pal2")] = [DEPTH1_MAP, IM_RLE_FILL]
    table[("imagemagick", 1, 2, False)] = [IM_RLE1_EVEN]
    table[("imagemagick", 8, 2, True)] = [IM_RLE_FILL]
    table[("imagemagick", 24, 2, True)] = [IM_RLE_FILL, RLE_SWAP]
    table[("netpbm", 4, 1, None)] = table[("netpbm", 4, 2, None)] = [NO_DEPTH4]
    table[("pillow", 1, 1, "pal2")] = table[("pillow", 1, 2, "pal2")] = [PILLOW_MAP1]
    for depth in (1, 4, 8, 24):
        table[("pillow", depth, 2, True)] = [PILLOW_RLE]
    table[("pillow", 32, 1, None)] = table[("pillow", 32, 2, None)] = [PILLOW_PAD]
    return table


# (reader, depth, type, rows carry a fill byte or None for either, or the
# name of the one picture meant) -> causes
KNOWN_LIMITATIONS = _limitations()


def known_limitation(reader, depth, type_, fill, picture):
    causes = KNOWN_LIMITATIONS.get((reader, depth, type_, picture)) or \
        KNOWN_LIMITATIONS.get((reader, depth, type_, fill)) or \
        KNOWN_LIMITATIONS.get((reader, depth, type_, None))
    return "; ".join(causes) if causes else None


READER_NAMES = {"imagemagick": "ImageMagick", "graphicsmagick": "GraphicsMagick", "netpbm": "netpbm",
                "pillow": "Pillow"}
PICTURE_NAMES = {"pal2": "two colors, with a map", None: "any", True: "rows with a fill byte",
                 False: "rows without a fill byte"}
DOC_BEGIN = "<!-- the table of tests/tool/interop.py (interop.py doc --print writes it) -->"
DOC_END = "<!-- end of the table -->"


def limitations_markdown():
    """KNOWN_LIMITATIONS as a Markdown table, a row per reader, depth, type and files."""
    lines = [DOC_BEGIN, "", "| Reader | Depth | Type | Files | Gets wrong |", "|---|---|---|---|---|"]
    for (reader, depth, type_, files), causes in sorted(
            KNOWN_LIMITATIONS.items(), key=lambda item: (item[0][0], item[0][1], item[0][2], str(item[0][3]))):
        lines.append("| %s | %d | %s | %s | %s |" % (
            READER_NAMES[reader], depth, "plain" if type_ == 1 else "run-length", PICTURE_NAMES[files],
            "; ".join(causes)))
    return "\n".join(lines + ["", DOC_END])


def row_bytes(depth, width):
    return {1: (width + 7) // 8, 4: (width + 1) // 2, 8: width, 24: 3 * width, 32: 4 * width}[depth]


WIDTH, HEIGHT = 37, 11  # odd widths give rows with a fill byte at depths 1, 4 and 8


class Tools:
    def __init__(self, args):
        self.sunras = args.sunras
        self.convert = args.convert
        self.gm = args.gm
        self.pnmtorast = args.pnmtorast
        self.rasttopnm = args.rasttopnm
        self.gimp = args.gimp
        self.work = args.work
        self.corpus = args.corpus
        self.no_address_limit = args.no_address_limit

    def path(self, *names):
        return os.path.join(self.work, *names)


def run(command, stdin=None, stdout=None):
    """Runs command; returns (exit status, standard error text)."""
    result = subprocess.run(command, stdin=stdin, stdout=stdout if stdout else subprocess.PIPE,
                            stderr=subprocess.PIPE)
    return result.returncode, result.stderr.decode(errors="replace").strip()


def header(path):
    """(depth, type, map type, map length) of a raster file."""
    with open(path, "rb") as f:
        words = struct.unpack(">8I", f.read(32))
    return words[3], words[5], words[6], words[7]


def rgba_pixels(path_or_image):
    image = path_or_image if isinstance(path_or_image, Image.Image) else Image.open(path_or_image)
    image.load()
    has_alpha = image.mode in ("RGBA", "LA", "PA") or "transparency" in image.info
    return image.size, image.convert("RGBA").tobytes(), has_alpha


def difference(expected, actual, compare_alpha=False):
    """'' when the pixels agree (RGB, and alpha when asked), else where they differ."""
    (size_a, a, _), (size_b, b, _) = expected, actual
    if size_a != size_b:
        return "size %dx%d, expected %dx%d" % (size_b + size_a)
    channels = 4 if compare_alpha else 3
    for i in range(0, len(a), 4):
        if a[i:i + channels] != b[i:i + channels]:
            p = i // 4
            return "pixel (%d,%d) is %s, expected %s" % (
                p % size_a[0], p // size_a[0], tuple(b[i:i + channels]), tuple(a[i:i + channels]))
    return ""


# Pictures: a few runs (so that run-length coding has work), the byte 0x80
# (the run-length escape), and every color used.
def make_pictures(tools):
    import random
    rng = random.Random(5)
    pictures = {}

    def pattern(x, y, count):
        if y % 3 == 0 and x < 20:
            return (y // 3) % count  # a run along the row
        return rng.randrange(count)

    bw = Image.new("1", (WIDTH, HEIGHT))
    bw.putdata([255 * (pattern(x, y, 2)) for y in range(HEIGHT) for x in range(WIDTH)])
    pictures["bw"] = bw

    gray = Image.new("L", (WIDTH, HEIGHT))
    levels = [0, 0x80, 255] + list(range(3, 250, 5))
    gray.putdata([levels[pattern(x, y, len(levels))] for y in range(HEIGHT) for x in range(WIDTH)])
    pictures["gray"] = gray

    for name, count in (("pal2", 2), ("pal12", 12), ("pal200", 200)):
        p = Image.new("P", (WIDTH, HEIGHT))
        palette = []
        for i in range(count):
            palette += [(i * 37) % 256, (i * 91 + 0x80) % 256, (255 - i) % 256]
        p.putpalette(palette)  # exactly `count` entries in the PNG
        p.putdata([pattern(x, y, count) for y in range(HEIGHT) for x in range(WIDTH)])
        pictures[name] = p

    rgb = Image.new("RGB", (WIDTH, HEIGHT))
    rgb.putdata([(0x80, 0x80, 0x80) if (y % 3 == 0 and x < 20) else
                 (rng.randrange(256), rng.randrange(256), rng.randrange(256))
                 for y in range(HEIGHT) for x in range(WIDTH)])
    pictures["rgb"] = rgb

    rgba = rgb.convert("RGBA")
    rgba.putalpha(Image.frombytes("L", (WIDTH, HEIGHT),
                                  bytes((x * 7 + y * 13) % 256 for y in range(HEIGHT) for x in range(WIDTH))))
    pictures["rgba"] = rgba
    # Alpha as real pictures have it: opaque, a transparent corner, and an
    # edge of partly transparent pixels.
    cutout = rgb.convert("RGBA")
    cutout.putalpha(Image.frombytes("L", (WIDTH, HEIGHT), bytes(
        0 if (x < 10 and y < 4) else (x * 20 % 255 if (x == 10 or y == 4) else 255)
        for y in range(HEIGHT) for x in range(WIDTH))))
    pictures["cutout"] = cutout
    # One column more: rows of an even number of bytes at depths 8 and 24.
    for name in ("gray", "rgb"):
        pictures[name + "-even"] = pictures[name].crop((0, 0, WIDTH + 1, HEIGHT))
    # 48 columns: 1-bit rows of 6 bytes, no fill byte.
    pictures["bw-even"] = \
        bw.resize((48, HEIGHT), Image.NEAREST)

    files = {}
    for name, image in pictures.items():
        files[name] = tools.path(name + ".png")
        image.save(files[name])
    # netpbm takes PNM: PBM for black and white, PGM for gray, PPM otherwise.
    for name, image in pictures.items():
        if name in ("rgba", "cutout") or name.endswith("-even"):
            continue
        ext = {"bw": ".pbm", "gray": ".pgm"}.get(name, ".ppm")
        target = tools.path(name + ext)
        (image if name in ("bw", "gray") else image.convert("RGB")).save(target)
        files[name + "-pnm"] = target
    return pictures, files


class Table:
    def __init__(self, title, columns):
        self.title, self.columns, self.rows, self.failures = title, columns, [], 0

    def add(self, *cells, failed=False):
        self.rows.append([str(c) for c in cells])
        self.failures += 1 if failed else 0

    def show(self):
        widths = [max(len(r[i]) for r in self.rows + [self.columns]) for i in range(len(self.columns))]
        print("\n" + self.title)
        for row in [self.columns, ["-" * w for w in widths]] + self.rows:
            print("  " + "  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
        print("  %d case(s), %d failure(s)" % (len(self.rows), self.failures))
        return self.failures


# ---------------------------------------------------------------- corpus

def suite_corpus(tools):
    table = Table("Corpus files decoded by sunras against their reference PNG (RGB)",
                  ["file", "depth", "type", "result"])
    files = []
    for folder, _, names in sorted(os.walk(tools.corpus)):
        files += [os.path.join(folder, n) for n in sorted(names) if n.endswith((".ras", ".sun"))]
    if not files:
        table.add(tools.corpus, "", "", "FAIL: no corpus files found", failed=True)
    for path in files:
        depth, type_, _, _ = header(path)
        out = tools.path(os.path.basename(path) + ".png")
        status, error = run([tools.sunras, "decode", path, out])
        if status != 0:
            table.add(os.path.basename(path), depth, type_, "FAIL: " + error, failed=True)
            continue
        problem = difference(rgba_pixels(os.path.splitext(path)[0] + ".png"), rgba_pixels(out))
        table.add(os.path.relpath(path, tools.corpus), depth, type_,
                  "FAIL: " + problem if problem else "pass", failed=bool(problem))
    return table.show()


# ---------------------------------------------------------------- writers

def writer_cases(tools, files):
    """(writer, picture, command making the .ras at `out`, own decoder writing a picture)."""
    im, gm = tools.convert, tools.gm

    def im_read(ras, out):
        return [im, ras, "png:" + out]

    def gm_read(ras, out):
        return [gm, "convert", ras, "png:" + out]

    cases = []
    for name, extra in (("bw", []), ("pal12", []), ("pal200", []), ("gray", ["-type", "Palette"]),
                        ("rgb", []), ("rgba", []), ("cutout", [])):
        cases.append(("imagemagick", name, lambda out, n=name, e=extra: [im, files[n]] + e + [out], im_read))
    for name, extra in (("bw", ["-type", "Bilevel"]), ("pal12", []), ("pal200", []),
                        ("gray", ["-type", "Palette"]), ("rgb", []), ("rgba", []), ("cutout", [])):
        cases.append(("graphicsmagick", name,
                      lambda out, n=name, e=extra: [gm, "convert", files[n]] + e + [out], gm_read))
    # OpenCV writes 32-bit pixels blue, green, red, alpha: the alpha last.
    # Its own reader drops the alpha, so the source picture is the reference.
    opencv_write = ("import sys, cv2; cv2.imwrite(sys.argv[2], "
                    "cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED))")
    for name in ("rgb", "cutout"):
        cases.append(("opencv", name, lambda out, n=name: [sys.executable, "-c", opencv_write, files[n], out],
                      lambda ras, out, n=name: ["cp", files[n], out]))
    for name in ("bw", "gray", "pal12", "pal200", "rgb"):
        for flag in ("-standard", "-rle"):
            cases.append(("netpbm " + flag, name,
                          lambda out, n=name, f=flag: [tools.pnmtorast, f, files[n + "-pnm"]], None))
    return cases


def suite_writers(tools):
    _, files = make_pictures(tools)
    table = Table("Files other programs write, decoded by sunras against the writer's own decoder",
                  ["writer", "picture", "depth", "type", "map", "result"])
    for index, (writer, name, make, own_read) in enumerate(writer_cases(tools, files)):
        ras = tools.path("w%02d-%s.ras" % (index, name))
        command = make(ras)
        if writer.startswith("netpbm"):
            with open(ras, "wb") as out:
                status, error = run(command, stdout=out)
        else:
            status, error = run(command)
        if status != 0:
            table.add(writer, name, "", "", "", "FAIL: the writer failed: " + error, failed=True)
            continue
        depth, type_, map_type, map_length = header(ras)
        theirs = tools.path("w%02d-%s-theirs" % (index, name))
        if own_read is None:
            theirs += ".pnm"
            with open(theirs, "wb") as out:
                status, error = run([tools.rasttopnm, ras], stdout=out)
        else:
            theirs += ".png"
            status, error = run(own_read(ras, theirs))
        if status != 0:
            table.add(writer, name, depth, type_, map_length, "FAIL: its own decoder failed: " + error,
                      failed=True)
            continue
        ours = tools.path("w%02d-%s-ours.png" % (index, name))
        status, error = run([tools.sunras, "decode", ras, ours])
        # OpenCV's alpha last, where both lanes vary: the format's own layout
        # is taken (alpha first, as this project and ImageMagick write it),
        # with a warning that names the choice; --alpha last reads it.
        if status == 0 and writer == "opencv" and depth == 32 and "ambiguous" in error:
            if "--alpha last" not in error:
                table.add(writer, name, depth, type_, map_length, "FAIL: the warning names no choice: " +
                          error, failed=True)
                continue
            status, error = run([tools.sunras, "decode", "--alpha", "last", ras, ours])
        if status != 0:
            table.add(writer, name, depth, type_, map_length, "FAIL: " + error, failed=True)
            continue
        expected, actual = rgba_pixels(theirs), rgba_pixels(ours)
        problem = difference(expected, actual, compare_alpha=expected[2] and actual[2])
        table.add(writer, name, depth, type_, "%d/%d" % (map_type, map_length),
                  "FAIL: " + problem if problem else "pass", failed=bool(problem))
    return table.show()


# ---------------------------------------------------------------- readers

# The picture that each depth is written from, and the types to write.
# The pictures one column wider have rows without a fill byte, which some
# readers' run-length decoders need.
READER_SOURCES = [(1, "bw", (1, 2)), (1, "bw-even", (1, 2)), (1, "pal2", (1, 2)), (4, "pal12", (1, 2)), (8, "pal200", (1, 2)), (8, "gray", (1, 2)),
                  (8, "gray-even", (1, 2)), (24, "rgb", (1, 2)), (24, "rgb-even", (1, 2)), (32, "rgb", (1, 2)),
                  (32, "rgba", (1, 2))]


def read_with(tools, reader, ras, stem):
    """The pixels that reader decodes from ras, or raises RuntimeError."""
    if reader == "pillow":
        return rgba_pixels(Image.open(ras))
    if reader == "netpbm":
        out = stem + ".pnm"
        with open(out, "wb") as f:
            status, error = run([tools.rasttopnm, ras], stdout=f)
    elif reader == "imagemagick":
        out = stem + ".png"
        status, error = run([tools.convert, ras, "png:" + out])
    elif reader == "graphicsmagick":
        out = stem + ".png"
        status, error = run([tools.gm, "convert", ras, "png:" + out])
    else:
        out = stem + ".png"
        status, error = run([tools.sunras, "decode", ras, out])
    if status != 0:
        raise RuntimeError(error.splitlines()[-1] if error else "exit status %d" % status)
    return rgba_pixels(out)


def suite_readers(tools):
    pictures, files = make_pictures(tools)
    readers = ["sunras", "imagemagick", "graphicsmagick", "netpbm", "pillow"]
    table = Table("Files sunras encode writes, read by each reader (RGB compared)",
                  ["reader", "depth", "type", "picture", "result"])
    for depth, name, types in READER_SOURCES:
        for type_ in types:
            ras = tools.path("r-%d-%d-%s.ras" % (depth, type_, name))
            command = [tools.sunras, "encode", "--depth", str(depth), files[name], ras]
            status, error = run(command + (["--rle"] if type_ == 2 else []))
            if status != 0 or header(ras)[:2] != (depth, type_):
                table.add("sunras encode", depth, type_, name, "FAIL: " + error, failed=True)
                continue
            expected = rgba_pixels(pictures[name])
            for reader in readers:
                fill = row_bytes(depth, pictures[name].size[0]) % 2 == 1
                limitation = known_limitation(reader, depth, type_, fill, name)
                try:
                    problem = difference(expected, read_with(tools, reader, ras,
                                                             ras[:-4] + "-" + reader))
                except Exception as error:  # the reader refused the file
                    problem = "refused: %s" % error
                if limitation and problem:
                    table.add(reader, depth, type_, name, "known limitation: " + limitation)
                elif limitation:
                    table.add(reader, depth, type_, name,
                              "FAIL: reads this correctly, but the table says: " + limitation, failed=True)
                else:
                    table.add(reader, depth, type_, name, "FAIL: " + problem if problem else "pass",
                              failed=bool(problem))
    return table.show()


# ---------------------------------------------------------------- round trips

def suite_roundtrip(tools):
    pictures, files = make_pictures(tools)
    table = Table("sunras encode then sunras decode: every pixel kept (alpha included)",
                  ["input", "depth", "type", "output", "result"])
    # Each input at its own depth (no --depth) and at every depth that holds it.
    inputs = [("bw", [None, 1, 4, 8, 24, 32]), ("bw-pnm", [None, 1]), ("gray", [None, 8, 24, 32]),
              ("gray-pnm", [None, 8]), ("pal12", [None, 4, 8, 24, 32]), ("pal200", [None, 8, 24]),
              ("pal200-pnm", [None, 8]), ("rgb", [None, 24, 32]), ("rgb-pnm", [None]), ("rgba", [None, 32])]
    for name, depths in inputs:
        source = files[name]
        picture = pictures[name.replace("-pnm", "")]
        for depth in depths:
            for type_ in (1, 2):
                for output in ("png", "pam"):
                    ras = tools.path("t-%s-%s-%d.ras" % (name, depth, type_))
                    out = ras[:-4] + "." + output
                    command = [tools.sunras, "encode", source, ras]
                    command += ["--depth", str(depth)] if depth else []
                    command += ["--rle"] if type_ == 2 else []
                    status, error = run(command)
                    if status == 0:
                        status, error = run([tools.sunras, "decode", ras, out])
                    label = str(depth) if depth else "own (%d)" % header(ras)[0] if status == 0 else "own"
                    if status != 0:
                        table.add(os.path.basename(source), label, type_, output, "FAIL: " + error, failed=True)
                        continue
                    problem = difference(rgba_pixels(picture), read_image(out), name == "rgba")
                    table.add(os.path.basename(source), label, type_, output,
                              "FAIL: " + problem if problem else "pass", failed=bool(problem))
    # The default depths: the smallest of 1, 8 and 24 that holds the picture
    # exactly (32 with alpha), as pnmtorast chooses; 4 only when asked.
    extra = {
        "pal12-rgb.png": pictures["pal12"].convert("RGB"),
        "pal12.ppm": pictures["pal12"].convert("RGB"),
        "bw-rgb.ppm": pictures["bw"].convert("RGB"),
        "pal200-opaque.png": pictures["pal200"].convert("RGBA"),
        "rgb-opaque.png": pictures["rgb"].convert("RGBA"),
    }
    for name, image in extra.items():
        image.save(tools.path(name))
        files[name] = tools.path(name)
    for name, expected in (("bw", 1), ("gray", 8), ("pal2", 8), ("pal12", 8), ("pal200", 8), ("rgb", 24),
                           ("rgba", 32), ("pal12-rgb.png", 8), ("pal12.ppm", 8), ("bw-rgb.ppm", 1),
                           ("pal200-opaque.png", 8), ("rgb-opaque.png", 24)):
        ras = tools.path("default-%s.ras" % name)
        status, error = run([tools.sunras, "encode", files[name], ras])
        got = header(ras)[0] if status == 0 else None
        table.add(name, "default", 1, "", "pass" if got == expected else
                  "FAIL: depth %s, expected %d %s" % (got, expected, error), failed=got != expected)
    return table.show()


def read_image(path):
    """Pixels of a PNG or PAM file (Pillow reads no PAM: parsed here)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"P7\n"):
        return rgba_pixels(path)
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(line.split(" ", 1) for line in data[3:end - 7].decode().splitlines() if " " in line)
    width, height, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    maxval = int(fields["MAXVAL"])
    raw = data[end:]
    out = bytearray()
    for i in range(width * height):
        s = raw[i * depth:(i + 1) * depth]
        s = bytes(v * 255 // maxval for v in s)
        if depth == 1:
            out += bytes((s[0], s[0], s[0], 255))
        elif depth == 2:
            out += bytes((s[0], s[0], s[0], s[1]))
        elif depth == 3:
            out += s + b"\xff"
        else:
            out += s
    return (width, height), bytes(out), depth in (2, 4)


# ---------------------------------------------------------------- command line

def suite_cli(tools):
    pictures, files = make_pictures(tools)
    table = Table("sunras on the command line", ["case", "result"])

    def check(name, ok, detail=""):
        table.add(name, "pass" if ok else "FAIL: " + detail, failed=not ok)

    def leftovers(folder):
        return [n for n in os.listdir(folder) if ".tmp-" in n]

    folder = tools.path("cli")
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "out.ras")

    status, error = run([tools.sunras, "encode", "--depth", "8", files["rgb"], target])
    check("a conversion that loses colors is refused, naming the way out",
          status == 1 and "use --depth 24" in error and files["rgb"] in error, error)
    check("... and leaves no file behind", not os.path.exists(target) and not leftovers(folder),
          str(os.listdir(folder)))
    status, error = run([tools.sunras, "encode", "--depth", "24", files["rgba"], target])
    check("transparency is not dropped silently", status == 1 and "use --depth 32" in error, error)

    status, error = run([tools.sunras, "encode", files["rgb"], target])
    check("encode writes the file", status == 0 and header(target)[:2] == (24, 1), error)
    before = open(target, "rb").read()
    status, error = run([tools.sunras, "encode", "--depth", "1", files["rgb"], target])
    check("a failed encode leaves an existing output as it was",
          status == 1 and open(target, "rb").read() == before and not leftovers(folder), error)

    png = os.path.join(folder, "out.png")
    status, error = run([tools.sunras, "decode", files["rgb"], png])
    check("decoding a file that is not a raster file says so",
          status == 1 and "not a raster file" in error and not os.path.exists(png), error)
    status, error = run([tools.sunras, "decode", os.path.join(folder, "missing.ras"), png])
    check("a missing input is named", status == 1 and "missing.ras" in error and "No such file" in error, error)
    short = os.path.join(folder, "short.ras")
    with open(short, "wb") as f:
        f.write(bytes([0x59, 0xA6, 0x6A, 0x95]) + bytes(10))
    status, error = run([tools.sunras, "info", short, target])
    check("info reports a cut-off header and still describes the other file", status == 1 and
          "shorter than a raster header" in error, error)
    status, error = run([tools.sunras, "info", folder])
    check("info of a folder says so", status == 1 and "is a folder" in error, error)
    status, error = run([tools.sunras, "decode", target, os.path.join(folder, "out.xyz")])
    check("an unknown output extension is a usage error asking for --format",
          status == 2 and "--format" in error and "out.xyz" in error, error)
    status, error = run([tools.sunras, "decode", target, os.path.join(folder, "no-such-dir", "x.png")])
    check("an output folder that does not exist is named", status == 1 and "no-such-dir" in error, error)
    status, error = run([tools.sunras, "decode", target, os.path.join(folder, "out.pbm")])
    check("PBM of a color picture is refused", status == 1 and "not black and white" in error, error)

    # Standard input and output.
    with open(files["rgb"], "rb") as f:
        result = subprocess.run([tools.sunras, "encode", "-", "-"], stdin=f, capture_output=True)
    with open(target, "rb") as f:
        check("encode from standard input to standard output", result.returncode == 0 and
              result.stdout == f.read(), result.stderr.decode())
    with open(target, "rb") as f:
        result = subprocess.run([tools.sunras, "decode", "--format", "ppm", "-", "-"], stdin=f,
                                capture_output=True)
    ppm = os.path.join(folder, "stdout.ppm")
    with open(ppm, "wb") as f:
        f.write(result.stdout)
    check("decode from standard input to standard output", result.returncode == 0 and
          result.stdout.startswith(b"P6") and not difference(rgba_pixels(pictures["rgb"]), rgba_pixels(ppm)),
          result.stderr.decode())
    with open(target, "rb") as f:
        result = subprocess.run([tools.sunras, "info", "-"], stdin=f, capture_output=True)
    check("info of standard input", result.returncode == 0 and b"37 x 11 pixels, depth 24" in result.stdout,
          result.stdout.decode() + result.stderr.decode())

    # A 32-bit file with the pad byte last: found automatically, or forced.
    rgb = pictures["rgb"]
    padlast = os.path.join(folder, "padlast.ras")
    with open(padlast, "wb") as f:
        f.write(raster_header(WIDTH, HEIGHT, 32, WIDTH * HEIGHT * 4))
        f.write(b"".join(bytes((b, g, r, 0)) for r, g, b in rgb.getdata()))
    out = os.path.join(folder, "padlast.png")
    status, error = run([tools.sunras, "decode", padlast, out])
    check("a pad byte last is found", status == 0 and not difference(rgba_pixels(rgb), rgba_pixels(out)), error)
    status, error = run([tools.sunras, "decode", "--pad", "last", padlast, out])
    check("--pad last reads it the same", status == 0 and not difference(rgba_pixels(rgb), rgba_pixels(out)),
          error)
    status, error = run([tools.sunras, "decode", "--pad=first", padlast, out])
    check("--pad first reads it as the format defines (colors shifted)",
          status == 0 and difference(rgba_pixels(rgb), rgba_pixels(out)) != "", error)

    for depth, words in ((16, "depth 16 is not a depth the filter reads"),
                         (2, "depth 2 is not a depth raster files are stored in")):
        odd = os.path.join(folder, "depth%d.ras" % depth)
        with open(odd, "wb") as f:
            f.write(raster_header(4, 4, depth) + bytes(64))
        status, error = run([tools.sunras, "decode", odd, png])
        check("a file of depth %d is refused in words" % depth, status == 1 and words in error, error)

    huge = os.path.join(folder, "huge.ras")
    with open(huge, "wb") as f:
        f.write(raster_header(65535, 65535, 32, type_=2) + bytes(8))
    status, error = run([tools.sunras, "decode", huge, png])
    check("a header that claims far more pixels than its file holds is refused",
          status == 1 and "far more than the file" in error, error)
    cut = os.path.join(folder, "cut.ras")
    with open(target, "rb") as f:
        data = f.read()
    with open(cut, "wb") as f:
        f.write(data[:len(data) // 2])
    if os.path.exists(png):
        os.remove(png)
    status, error = run([tools.sunras, "decode", cut, png])
    check("a file cut short still decodes, with exit status 3 and a warning",
          status == 3 and "pixel data ends in row" in error and os.path.exists(png), error)

    # PNM kinds by extension: PBM for black and white, PGM for gray.
    for name, ext, magic in (("bw", "pbm", b"P4"), ("bw", "pnm", b"P4"), ("gray", "pnm", b"P5"),
                             ("pal12", "pnm", b"P6"), ("gray", "pam", b"P7")):
        ras = os.path.join(folder, name + ".ras")
        out = os.path.join(folder, name + "-out." + ext)
        status, error = run([tools.sunras, "encode", files[name], ras])
        if status == 0:
            status, error = run([tools.sunras, "decode", ras, out])
        ok = status == 0 and open(out, "rb").read(2) == magic
        if ok and ext != "pam":
            ok = not difference(rgba_pixels(pictures[name]), rgba_pixels(out))
        check("%s decodes to .%s as %s" % (name, ext, magic.decode()), ok, error)

    # 1-bit files: black and white without a map (what every reader assumes),
    # other colors with theirs; plain and run-length alike.
    for name, depth, expected in (("bw", None, (0, 0)), ("bw-pnm", None, (0, 0)), ("pal2", None, (1, 6)),
                                  ("bw", "4", (1, 6))):
        for rle in ([], ["--rle"]):
            ras = os.path.join(folder, "map-%s-%s%s.ras" % (name, depth, "-rle" if rle else ""))
            status, error = run([tools.sunras, "encode"] + (["--depth", depth] if depth else []) + rle +
                                [files[name], ras])
            got = header(ras)[2:] if status == 0 else None
            check("%s%s%s: map type and length %s" % (name, " at depth " + depth if depth else "",
                                                     " --rle" if rle else "", expected),
                  got == expected, "%s %s" % (got, error))

    status, error = run([tools.sunras, "encode", "--depth", "16", files["rgb"], target])
    check("an unknown depth is a usage error", status == 2 and "--depth" in error, error)
    status, error = run([tools.sunras, "decode", target, png, "--format"])
    check("an option without its value is a usage error", status == 2 and "--format" in error and
          "needs a value" in error, error)
    status, error = run([tools.sunras, "frobnicate"])
    check("an unknown command is a usage error", status == 2 and "usage:" in error, error)
    result = subprocess.run([tools.sunras, "--help"], capture_output=True)
    check("--help", result.returncode == 0 and b"sunras encode" in result.stdout)
    result = subprocess.run([tools.sunras, "--version"], capture_output=True)
    check("--version", result.returncode == 0 and result.stdout.startswith(b"sunras "))
    return table.show()


# ---------------------------------------------------------------- limits

def limited_memory(megabytes):
    """A preexec_fn that caps the child's address space."""
    import resource

    def cap():
        size = megabytes << 20
        resource.setrlimit(resource.RLIMIT_AS, (size, size))
    return cap


def run_limited(tools, command, megabytes):
    """Runs command in an address space of megabytes (unless the build's
    sanitizer needs more: then without a cap)."""
    cap = None if tools.no_address_limit else limited_memory(megabytes)
    result = subprocess.run(command, capture_output=True, preexec_fn=cap)
    return result.returncode, result.stderr.decode(errors="replace").strip()


def suite_limits(tools):
    table = Table("sunras decode at the limits", ["case", "result"])
    folder = tools.path("limits")
    os.makedirs(folder, exist_ok=True)

    def check(name, ok, detail=""):
        table.add(name, "pass" if ok else "FAIL: " + detail, failed=not ok)

    def outputs():
        """The outputs and temporary files left in the folder, which are removed."""
        left = [n for n in os.listdir(folder) if n.startswith("out") or n.startswith(".out")]
        for name in left:
            os.remove(os.path.join(folder, name))
        return left

    # Headers of a few bytes claiming far more pixels than the file holds:
    # refused from the header and the file's size, before anything of the
    # claimed size is made, so that the refusal needs little memory.
    for depth in (1, 8, 24, 32):
        for type_ in (1, 2):
            for width, height in ((65535, 65535), (65535, 4096), (4096, 65535)):
                ras = os.path.join(folder, "claim.ras")
                with open(ras, "wb") as f:
                    f.write(raster_header(width, height, depth, type_=type_) + bytes(8))
                for ext in ("png", "pam"):
                    status, error = run_limited(tools, [tools.sunras, "decode", ras,
                                                        os.path.join(folder, "out." + ext)], 256)
                    check("depth %d type %d claiming %d x %d, to %s" % (depth, type_, width, height, ext),
                          status == 1 and "far more than the file" in error and ras in error
                          and not outputs(), "status %d: %s" % (status, error))

    for width, height in ((0, 5), (5, 0), (0, 0)):
        ras = os.path.join(folder, "empty.ras")
        with open(ras, "wb") as f:
            f.write(raster_header(width, height, 8))
        status, error = run([tools.sunras, "decode", ras, os.path.join(folder, "out.pgm")])
        check("a header of %d x %d pixels is refused" % (width, height),
              status == 1 and "at least one row" in error and not outputs(), "status %d: %s" % (status, error))

    # A run-length file whose stream is within what run-length coding can
    # pack, but whose decoded picture (48 MB) does not fit the memory the
    # process may have: a message naming the file, exit status 1.
    width, height = 4000, 4000
    line = 3 * width
    runs = line * height // 256
    ras = os.path.join(folder, "flat-rle.ras")
    with open(ras, "wb") as f:
        f.write(raster_header(width, height, 24, 3 * runs, type_=2))
        f.write(bytes((0x80, 0xFF, 0x40)) * runs)
    if not tools.no_address_limit:
        status, error = run_limited(tools, [tools.sunras, "decode", ras, os.path.join(folder, "out.ppm")], 40)
        check("memory that runs out is a message naming the file, exit 1",
              status == 1 and ras in error and "memory" in error and not outputs(),
              "status %d: %s" % (status, error))
    status, error = run([tools.sunras, "decode", ras, os.path.join(folder, "out.ppm")])
    check("... and the same file decodes with the memory it needs", status == 0, error)
    return table.show()


# ---------------------------------------------------------------- kinds

def raster_file(path, width, height, depth, rows, type_=1, color_map=b""):
    """A raster file of rows (bytes each, without fill bytes); run-length
    files get their rows as literal bytes, with escapes doubled."""
    line = (row_bytes(depth, width) + 1) // 2 * 2
    data = b"".join(row.ljust(line, b"\0") for row in rows)
    if type_ == 2:
        data = data.replace(b"\x80", b"\x80\x00")
    with open(path, "wb") as f:
        f.write(raster_bytes(width, height, depth, data, type_=type_,
                             map_type=1 if color_map else 0, color_map=color_map))


def pam_header_and_tuples(path):
    """(header fields, tuple bytes) of a PAM file, or (magic line, rest) of
    a binary PNM file."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"P7"):
        return data[:2].decode(), data
    head, tuples = data.split(b"ENDHDR\n", 1)
    fields = dict(line.split(b" ", 1) for line in head.split(b"\n")[1:] if b" " in line)
    return {k.decode(): v.decode() for k, v in fields.items()}, tuples


def suite_kinds(tools):
    table = Table("sunras decode: the kind of output from the rows", ["case", "result"])
    folder = tools.path("kinds")
    os.makedirs(folder, exist_ok=True)
    width, height = 7, 5
    # A map whose entry 0 is gray and whose other entries are colors.
    color_map = bytes(range(256)) + bytes(range(256)) + bytes((i * 7) & 255 for i in range(256))
    gray_rows = [bytes([0] * width)] * height
    late_rows = gray_rows[:-1] + [bytes([5] * width)]
    pixels = [bytes(((x * 40 + y) & 255, (x * 9) & 255, (y * 50) & 255)) for y in range(height)
              for x in range(width)]

    def deep_rows(alpha_of):
        return [b"".join(bytes((alpha_of(x, y),)) + pixels[y * width + x][::-1] for x in range(width))
                for y in range(height)]

    cases = [
        # name, depth, rows, map, option args, extension, expected magic or tuple type
        ("colored map, only its gray entry used", 8, gray_rows, color_map, [], "pnm", "P5"),
        ("colored map, a color in the last row", 8, late_rows, color_map, [], "pnm", "P6"),
        ("colored map, only gray, to PAM", 8, gray_rows, color_map, [], "pam", "GRAYSCALE"),
        ("32-bit, pad constant, to PAM", 32, deep_rows(lambda x, y: 0), b"", [], "pam", "RGB"),
        ("32-bit, pad varies in the last row", 32,
         deep_rows(lambda x, y: 255 if y < height - 1 else x), b"", [], "pam", "RGB_ALPHA"),
        ("32-bit --pad first, pad varies in the last row", 32,
         deep_rows(lambda x, y: 255 if y < height - 1 else x), b"", ["--pad", "first"], "pam", "RGB"),
        ("32-bit --alpha first, pad varies in the last row", 32,
         deep_rows(lambda x, y: 255 if y < height - 1 else x), b"", ["--alpha", "first"], "pam", "RGB_ALPHA"),
        ("32-bit --alpha first, pad constant", 32, deep_rows(lambda x, y: 9), b"", ["--alpha", "first"],
         "pam", "RGB_ALPHA"),
        ("32-bit --pad first, pad constant", 32, deep_rows(lambda x, y: 9), b"", ["--pad", "first"],
         "pam", "RGB"),
    ]
    for name, depth, rows, cmap, options, ext, expected in cases:
        for type_ in (1, 2):
            ras = os.path.join(folder, "kind.ras")
            raster_file(ras, width, height, depth, rows, type_, cmap)
            out = os.path.join(folder, "kind." + ext)
            status, error = run([tools.sunras, "decode"] + options + [ras, out])
            label = "%s (type %d)" % (name, type_)
            if status != 0:
                check_failed = "status %d: %s" % (status, error)
                table.add(label, "FAIL: " + check_failed, failed=True)
                continue
            fields, tuples = pam_header_and_tuples(out)
            got = fields if isinstance(fields, str) else fields.get("TUPLTYPE")
            ok = got == expected
            if ok and depth == 32 and isinstance(fields, dict):
                # Every tuple: the colors, and where alpha is kept the pad byte.
                channels = 4 if expected == "RGB_ALPHA" else 3
                want = b"".join(pixels[i] + (bytes((rows[i // width][4 * (i % width)],)) if channels == 4
                                             else b"") for i in range(width * height))
                ok = tuples == want
            table.add(label, "pass" if ok else "FAIL: got %s" % got, failed=not ok)
    return table.show()


def png_facts(path):
    """(bit depth, color type, PLTE bytes) of a PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    bit_depth, color_type = data[24], data[25]
    at, plte = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"PLTE":
            plte = data[at + 8:at + 8 + length]
        at += 12 + length
    return bit_depth, color_type, plte


def read_by(tools, reader, path, stem):
    """The RGBA pixels that reader makes of path (PNG or raster), as PNG through it."""
    if reader == "netpbm":
        out = stem + ".pnm"
        program = tools.rasttopnm if path.endswith(".ras") else "pngtopnm"
        with open(out, "wb") as f:
            status, error = run([program, path], stdout=f)
    else:
        out = stem + ".png"
        command = [tools.convert] if reader == "imagemagick" else [tools.gm, "convert"]
        status, error = run(command + [path, "png:" + out])
    if status != 0:
        raise RuntimeError(error.splitlines()[-1] if error else "exit status %d" % status)
    return rgba_pixels(out)


def gimp_to_png(tools, files):
    """Has GIMP (one batch run) save each file as PNG beside it; {file: png}."""
    outputs = {path: path.rsplit(".", 1)[0] + "-gimp.png" for path in files}
    commands = []
    for path, out in outputs.items():
        commands += ["-b", '(let* ((img (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))) '
                     '(gimp-image-convert-rgb img) '
                     '(file-png-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img)) '
                     '"%s" "%s" 0 9 0 0 0 0 0))' % (path, path, out, out)]
    env = dict(os.environ, GIMP2_DIRECTORY=tools.path("gimp-profile"))
    subprocess.run([tools.gimp, "-i", "-d", "-f"] + commands + ["-b", "(gimp-quit 0)"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return outputs


def suite_palettes(tools):
    table = Table("Palette files to indexed PNG and back; 16-color pictures encoded",
                  ["case", "result"])
    readers = ("imagemagick", "graphicsmagick", "netpbm")
    width, height = 37, 11  # odd: rows of every depth end within a byte

    def colors(count):
        return [((i * 37) % 256, (i * 91 + 0x80) % 256, (255 - i * 5) % 256) for i in range(count)]

    def packed(depth, indexes):
        if depth == 8:
            return bytes(indexes)
        per = 8 // depth
        out = bytearray()
        for x in range(0, len(indexes), per):
            byte = 0
            for k in range(per):
                value = indexes[x + k] if x + k < len(indexes) else 0
                byte |= value << (8 - depth * (k + 1))
            out.append(byte)
        return bytes(out)

    # (name, file depth, map entries, indexes used, PNG bits expected)
    cases = [("two colors", 1, 2, 2, 1), ("three colors at depth 4", 4, 3, 3, 2), ("twelve colors", 4, 12, 12, 4),
             ("sixteen entries, five used", 4, 16, 5, 4), ("200 colors", 8, 200, 200, 8),
             ("256 colors", 8, 256, 256, 8)]
    for name, depth, entries, used, bits in cases:
        palette = colors(entries)
        color_map = bytes(c[0] for c in palette) + bytes(c[1] for c in palette) + bytes(c[2] for c in palette)
        indexes = [[(x * 7 + y * 3) % used for x in range(width)] for y in range(height)]
        rows = [packed(depth, row) for row in indexes]
        for type_ in (1, 2):
            ras = tools.path("p-%d-%d-%d.ras" % (depth, entries, type_))
            raster_file(ras, width, height, depth, rows, type_, color_map)
            png = ras[:-4] + ".png"
            label = "%s, depth %d, type %d" % (name, depth, type_)
            status, error = run([tools.sunras, "decode", ras, png])
            if status != 0:
                table.add(label + ": decode", "FAIL: " + error, failed=True)
                continue
            got_bits, color_type, plte = png_facts(png)
            image = Image.open(png)
            same = color_type == 3 and got_bits == bits and plte == b"".join(bytes(c) for c in palette) and \
                image.mode == "P" and list(image.getdata()) == [i for row in indexes for i in row]
            table.add(label + ": indexed PNG of %d bits, map order and indexes kept" % bits,
                      "pass" if same else "FAIL: bit depth %d, color type %d, %d palette bytes" % (
                          got_bits, color_type, len(plte)), failed=not same)
            # Back to raster: at the file's own depth, the same bytes.
            back = ras[:-4] + "-back.ras"
            command = [tools.sunras, "encode", png, back] + (["--rle"] if type_ == 2 else [])
            if depth != 8:
                command += ["--depth", str(depth)]
            status, error = run(command)
            ok = status == 0 and header(back) == header(ras)[:2] + (1, len(color_map)) and \
                open(back, "rb").read()[32:32 + len(color_map)] == color_map
            if ok and type_ == 1:
                ok = open(back, "rb").read() == open(ras, "rb").read()  # byte for byte
            elif ok:
                again = back[:-4] + ".png"  # the same indexes: the same PNG
                ok = run([tools.sunras, "decode", back, again])[0] == 0 and \
                    open(again, "rb").read() == open(png, "rb").read()
            table.add(label + ": encoded back%s: same depth, map and indexes" % (
                " with --depth %d" % depth if depth != 8 else ""),
                "pass" if ok else "FAIL: %s %s" % (header(back) if status == 0 else "", error), failed=not ok)
            if depth != 8:
                status, error = run([tools.sunras, "encode", png, back])
                ok = status == 0 and header(back)[0] == 8 and not difference(rgba_pixels(png), read_image_of(tools, back))
                table.add(label + ": encoded back by default: depth 8, same pixels",
                          "pass" if ok else "FAIL: depth %s %s" % (header(back)[0] if status == 0 else "-", error),
                          failed=not ok)
            expected = rgba_pixels(png)
            for reader in readers:
                try:
                    problem = difference(expected, read_by(tools, reader, png, png[:-4] + "-" + reader))
                except RuntimeError as error:
                    problem = "refused: %s" % error
                table.add(label + ": the PNG read by " + reader, "FAIL: " + problem if problem else "pass",
                          failed=bool(problem))

    # Pixels past a short map: no indexed PNG can hold them (refused, nothing
    # written); PPM takes them as the filter's colors.
    short = tools.path("short-map.ras")
    raster_file(short, 4, 2, 8, [bytes([0, 1, 2, 9]), bytes([3, 2, 1, 0])], 1,
                bytes(range(0, 40, 10)) + bytes(range(1, 41, 10)) + bytes(range(2, 42, 10)))
    status, error = run([tools.sunras, "decode", short, tools.path("short-map.png")])
    ok = status == 1 and "past the color map's 4 entries" in error and not os.path.exists(tools.path("short-map.png"))
    table.add("an index past a 4-entry map: PNG refused, nothing written", "pass" if ok else "FAIL: %d %s" % (
        status, error), failed=not ok)
    status, error = run([tools.sunras, "decode", short, tools.path("short-map.ppm")])
    table.add("an index past a 4-entry map: PPM written", "pass" if status == 0 else "FAIL: " + error,
              failed=status != 0)

    # 16 colors, as RGB (PPM, PNG) and as an indexed PNG (8 and 4 bits): depth 8.
    picture = Image.new("RGB", (width, height))
    palette16 = colors(16)
    picture.putdata([palette16[(x // 3 + y) % 16] for y in range(height) for x in range(width)])
    gimp_files = []
    sources = {"16-color PPM": ("c16.ppm", picture), "16-color RGB PNG": ("c16-rgb.png", picture),
               "16-color indexed PNG": ("c16-p.png", picture.quantize(16, method=Image.Quantize.MAXCOVERAGE))}
    for label, (name, image) in sources.items():
        path = tools.path(name)
        image.save(path)
        expected = rgba_pixels(picture)
        for type_ in (1, 2):
            ras = path.rsplit(".", 1)[0] + "-%d.ras" % type_
            status, error = run([tools.sunras, "encode", path, ras] + (["--rle"] if type_ == 2 else []))
            ok = status == 0 and header(ras)[0] == 8
            table.add("%s, type %d: encoded at depth 8" % (label, type_),
                      "pass" if ok else "FAIL: depth %s %s" % (header(ras)[0] if status == 0 else "-", error),
                      failed=not ok)
            if not ok:
                continue
            gimp_files.append((label, type_, ras, expected))
            for reader in readers:
                limitation = known_limitation(reader, 8, type_, row_bytes(8, width) % 2 == 1, None)
                try:
                    problem = difference(expected, read_by(tools, reader, ras, ras[:-4] + "-" + reader))
                except RuntimeError as error:
                    problem = "refused: %s" % error
                if limitation and problem:
                    table.add("%s, type %d, read by %s" % (label, type_, reader), "known limitation: " + limitation)
                else:
                    table.add("%s, type %d, read by %s" % (label, type_, reader),
                              "FAIL: " + problem if problem else "pass", failed=bool(problem))
    # GIMP, when installed (scripts/deps/gimp.txt): one batch run over the files.
    if tools.gimp:
        pngs = gimp_to_png(tools, [ras for _, _, ras, _ in gimp_files])
        for label, type_, ras, expected in gimp_files:
            problem = difference(expected, rgba_pixels(pngs[ras])) if os.path.exists(pngs[ras]) else \
                "GIMP wrote nothing"
            table.add("%s, type %d, read by GIMP" % (label, type_), "FAIL: " + problem if problem else "pass",
                      failed=bool(problem))
    else:
        table.add("GIMP", "not installed: not checked")
    return table.show()


def read_image_of(tools, ras):
    """The pixels sunras decodes from a raster file."""
    out = ras[:-4] + "-check.png"
    status, error = run([tools.sunras, "decode", ras, out])
    if status != 0:
        raise RuntimeError(error)
    return rgba_pixels(out)


def suite_doc(tools):
    expected = limitations_markdown()
    try:
        with open(tools.doc, encoding="utf-8") as f:
            text = f.read()
    except OSError as error:
        print("FAIL: %s" % error)
        return 1
    begin, end = text.find(DOC_BEGIN), text.find(DOC_END)
    found = text[begin:end + len(DOC_END)] if begin >= 0 and end > begin else None
    if found == expected:
        print("%s holds the table of known limitations: pass" % tools.doc)
        return 0
    print("FAIL: %s does not hold the table of known limitations; between its markers it should read:\n"
          "%s\n(interop.py doc --print writes it)" % (tools.doc, expected))
    return 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("suite", choices=["corpus", "writers", "readers", "roundtrip", "cli", "limits", "kinds", "palettes", "doc"])
    parser.add_argument("--sunras", default="sunras")
    parser.add_argument("--work", default="", help="folder for the files the suite makes")
    parser.add_argument("--doc", default="", help="the document that holds the table (doc suite)")
    parser.add_argument("--print", action="store_true", help="print the table (doc suite)")
    parser.add_argument("--corpus", default="")
    parser.add_argument("--convert", default="/usr/bin/convert", help="ImageMagick's convert")
    parser.add_argument("--gm", default="gm")
    parser.add_argument("--pnmtorast", default="pnmtorast")
    parser.add_argument("--rasttopnm", default="rasttopnm")
    parser.add_argument("--gimp", default="", help="gimp-console, for the palettes suite")
    parser.add_argument("--no-address-limit", action="store_true",
                        help="run nothing in a capped address space (sanitized builds)")
    args = parser.parse_args()
    if args.suite == "doc" and args.print:
        print(limitations_markdown())
        return 0
    if args.suite != "doc" and not args.work:
        parser.error("--work is needed")
    if args.suite == "doc":
        return suite_doc(args)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    tools = Tools(args)
    failures = globals()["suite_" + args.suite](tools)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

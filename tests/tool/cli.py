#!/usr/bin/python3
"""The sunras command line as its users meet it.

Suites (one a run):
  usage     usage errors and their exit status (the offending word named, in every
            position), help of each command, -V anywhere
  filter    decode and encode as filters: operands left out are standard input and
            output; an output named for another format refused by encode
  tree      -r: folder operands converted with their trees below -o DIR
  lanes     32-bit pictures: --pad names the pad lane and drops it, --alpha names
            the lane kept as alpha, auto finds the pad
  batch     IN... -o DIR: outputs, names, clashes, failures, jobs, progress, -q and -v
  info      info's lines and info --json parsed back, against files of known content
  terminal  binary data is not written to a terminal

Each suite prints a table of its cases and exits non-zero when any fails.
"""
import argparse
import json
import os
import pty
import shutil
import struct
import subprocess
import sys

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from raster_files import raster_bytes  # noqa: E402

# The documented key set of info --json, in its order.
INFO_KEYS = ["file", "width", "height", "depth", "type", "type_name", "map_type", "map_type_name",
             "map_length", "palette_entries", "compression", "bytes_in_memory", "row_fill_byte",
             "pad_layout", "pad_lane", "complete", "completeness"]


class Table:
    def __init__(self, title):
        self.title, self.rows, self.failures = title, [], 0

    def check(self, name, ok, detail=""):
        self.rows.append((name, "pass" if ok else "FAIL: " + str(detail)))
        self.failures += 0 if ok else 1

    def show(self):
        width = max([len(name) for name, _ in self.rows] + [4])
        print("\n" + self.title)
        for name, result in self.rows:
            print("  " + name.ljust(width) + "  " + result)
        print("  %d case(s), %d failure(s)" % (len(self.rows), self.failures))
        return self.failures


class Context:
    def __init__(self, args):
        self.sunras, self.work, self.corpus = args.sunras, args.work, args.corpus

    def path(self, *names):
        return os.path.join(self.work, *names)

    def run(self, *args, stdin=None):
        """(exit status, stdout bytes, stderr text) of sunras with args."""
        result = subprocess.run([self.sunras] + list(args), stdin=stdin, capture_output=True)
        return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def raster(width, height, depth, pixels, type_=1, map_type=0, colormap=b"", length=None):
    """A raster file's bytes: header, map, then the given pixel bytes."""
    return raster_bytes(width, height, depth, pixels, type_=type_, map_type=map_type,
                        color_map=colormap, length=length)


def cut_pixels(data, keep=0.5):
    """A raster file's bytes cut short within its pixel data (header and map kept)."""
    map_length = struct.unpack(">I", data[28:32])[0]
    start = 32 + map_length
    return data[:start + int((len(data) - start) * keep)]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def rgb_picture(width, height, seed):
    import random
    rng = random.Random(seed)
    image = Image.new("RGB", (width, height))
    image.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256))
                   for _ in range(width * height)])
    return image


def same_pixels(path, image):
    other = Image.open(path).convert("RGB")
    return other.size == image.size and other.tobytes() == image.convert("RGB").tobytes()


# ---------------------------------------------------------------- usage

def suite_usage(c):
    t = Table("sunras: usage errors, help and version")
    good = c.path("good.ras")
    picture = c.path("good.png")
    rgb_picture(5, 3, 1).save(picture)
    status, _, error = c.run("encode", picture, good)
    t.check("a fixture file is made", status == 0, error)

    # (arguments, words the message must hold); every one exits 2 and writes nothing.
    # An unknown word is named wherever it stands: before the command, after
    # it, among the operands, after them, inside a group of short options.
    cases = [
        ([], ["command"]),
        (["frobnicate"], ["unknown command 'frobnicate'"]),
        (["--bogus"], ["unknown option '--bogus'"]),
        (["-x"], ["unknown option '-x'"]),
        (["-x", "decode", good, c.path("x.png")], ["unknown option '-x'"]),
        (["--bogus=3", "info", good], ["unknown option '--bogus'"]),
        (["info", "--bogus"], ["unknown option '--bogus'", "info"]),
        (["info", "--bogus", good], ["unknown option '--bogus'"]),
        (["info", good, "--rle"], ["unknown option '--rle'"]),
        (["encode", "-x"], ["unknown option '-x'", "encode"]),
        (["encode", "-x", picture], ["unknown option '-x'"]),
        (["encode", picture, c.path("x.ras"), "-x"], ["unknown option '-x'"]),
        (["encode", "--depth", "8", "-x", picture, c.path("x.ras")], ["unknown option '-x'"]),
        (["decode", "--bogus", good, c.path("x.png")], ["unknown option '--bogus'"]),
        (["decode", "-qx", good, c.path("x.png")], ["unknown option '-x'", "-qx"]),
        (["decode", "-j4", "-y", good, "-o", c.work], ["unknown option '-y'"]),
        (["decode", "--format=ppm", "--depth", "8", good, c.path("x.ppm")], ["unknown option '--depth'"]),
        (["encode", "--pad", "first", picture, c.path("x.ras")], ["unknown option '--pad'"]),
        (["decode", good, "frob", "extra"], ["extra operand", "extra"]),
        (["info"], ["FILE"]),
        (["encode", picture, c.path("x.png")], ["x.png", "PNG", ".ras"]),
        (["encode", picture, c.path("x.PPM")], ["x.PPM", "PPM"]),
        (["encode", picture, c.path("x.jpg")], ["x.jpg", "JPEG"]),
        (["decode", "--alpha", "first", good, c.path("x.ppm")], ["--alpha", "PNG or PAM"]),
        (["decode", "--alpha", "middle", good, c.path("x.png")], ["--alpha", "middle"]),
        (["decode", "--alpha", "first", "--pad", "last", good, c.path("x.png")], ["--alpha", "--pad"]),
        (["decode", "-r", good, c.path("x.png")], ["-r", "-o DIR"]),
        (["encode", "-o", c.work], ["-o", "inputs"]),
        (["decode", "-j"], ["--jobs", "needs a value"]),
        (["decode", good, c.path("a.png"), c.path("b.png")], ["extra operand", "b.png"]),
        (["encode", picture, c.path("a.ras"), c.path("b.ras")], ["extra operand", "b.ras"]),
        (["decode", good, c.path("out.xyz")], ["out.xyz", "--format"]),
        (["decode", good, c.path("noextension")], ["noextension", "--format"]),
        (["decode", "--format", "bmp", good, c.path("x.png")], ["--format", "bmp"]),
        (["decode", "--format=gif", good, c.path("x.png")], ["--format", "gif"]),
        (["decode", good, c.path("x.png"), "--format"], ["--format"]),
        (["decode", "--pad", "middle", good, c.path("x.png")], ["--pad", "middle"]),
        (["encode", "--depth", "16", picture, c.path("x.ras")], ["--depth", "16"]),
        (["encode", "--depth=2", picture, c.path("x.ras")], ["--depth", "2"]),
        (["encode", "--depth", "many", picture, c.path("x.ras")], ["--depth", "many"]),
        (["decode", "-j", "0", good, "-o", c.work], ["--jobs", "0"]),
        (["decode", "--jobs=-3", good, "-o", c.work], ["-3"]),
        (["decode", "-q", "-v", good, c.path("x.png")], ["--quiet", "--verbose"]),
        (["decode", "-o"], ["-o"]),
        (["decode", "-", good, "-o", c.work], ["standard input"]),
    ]
    for args, words in cases:
        before = sorted(os.listdir(c.work))
        status, out, error = c.run(*args)
        ok = status == 2 and all(w in error for w in words) and "usage:" in error and out == b""
        t.check("usage error: sunras %s" % " ".join(os.path.basename(a) for a in args),
                ok and sorted(os.listdir(c.work)) == before,
                "exit %d, %r" % (status, error.splitlines()[0] if error else ""))

    # Each command's own help, with -h and --help, anywhere among the options.
    for command, options in (("info", ["--json"]),
                             ("decode", ["--format", "--pad", "--alpha", "-o", "-j", "-r", "--strict"]),
                             ("encode", ["--depth", "--rle", "-o", "-j", "-r", "--strict"])):
        for flag in ("-h", "--help"):
            for args in ([command, flag], [command, good, flag]):
                status, out, error = c.run(*args)
                text = out.decode()
                listed = options + (["-q", "-v"] if command != "info" else [])
                # Only the value's name beside an option: none of the argument
                # library's type labels, ranges or REQUIRED.
                labels = [w for w in ("REQUIRED", "TEXT", "UINT", "INT", "Excludes") if w in text]
                ok = status == 0 and ("usage: sunras " + command) in text and \
                    all(o in text for o in listed) and not labels
                t.check("help: sunras %s" % " ".join(os.path.basename(a) for a in args), ok,
                        "exit %d, labels %s, %s" % (status, labels, (text + error)[:200]))
    status, out, _ = c.run("--help")
    t.check("sunras --help lists the commands", status == 0 and all(
        ("sunras " + w) in out.decode() for w in ("info", "decode", "encode")), out.decode()[:200])

    # -V anywhere: before the command, after it, after the operands.
    for args in (["-V"], ["--version"], ["decode", "-V"], ["encode", picture, c.path("v.ras"), "--version"],
                 ["info", "-V", good]):
        status, out, _ = c.run(*args)
        t.check("version: sunras %s" % " ".join(os.path.basename(a) for a in args),
                status == 0 and out.decode().startswith("sunras ") and not os.path.exists(c.path("v.ras")),
                out.decode())

    # --name value and --name=value; -- ends the options.
    for args in (["--format", "ppm"], ["--format=ppm"], ["-f", "ppm"]):
        out = c.path("form.out")
        status, _, error = c.run("decode", *args, good, out)
        t.check("decode %s writes PPM" % " ".join(args),
                status == 0 and open(out, "rb").read(2) == b"P6", error)
        os.remove(out)
    dashed = c.path("-dashed.png")
    status, _, error = c.run("decode", "--", good, dashed)
    t.check("-- ends the options: an output named -dashed.png", status == 0 and same_pixels(dashed, Image.open(picture)),
            error)
    status, _, error = c.run("decode", c.path("missing.ras"), c.path("m.png"))
    t.check("a missing input is a failure, not a usage error (exit 1)",
            status == 1 and "missing.ras" in error and "usage:" not in error, error)
    return t.show()


# ---------------------------------------------------------------- filter

def suite_filter(c):
    t = Table("sunras decode|encode as filters, as netpbm's programs are")
    picture = rgb_picture(7, 5, 3)
    png = c.path("in.png")
    picture.save(png)
    ras = c.path("in.ras")
    status, _, error = c.run("encode", png, ras)
    t.check("a fixture file is made", status == 0, error)
    named = c.path("named.png")
    c.run("decode", ras, named)
    expected_png = open(named, "rb").read()
    c.run("encode", png, c.path("named.ras"))
    expected_ras = open(c.path("named.ras"), "rb").read()

    # (arguments, the file on standard input or None, bytes expected on standard output)
    cases = [
        (["decode"], ras, expected_png),
        (["decode", "-"], ras, expected_png),
        (["decode", ras], None, expected_png),
        (["decode", "-f", "png", ras], None, expected_png),
        (["encode"], png, expected_ras),
        (["encode", png], None, expected_ras),
        (["encode", "-", "-"], png, expected_ras),
    ]
    for args, stdin, expected in cases:
        with open(stdin, "rb") if stdin else open(os.devnull, "rb") as f:
            status, out, error = c.run(*args, stdin=f)
        t.check("sunras %s%s gives the named output's bytes" % (
            " ".join(os.path.basename(a) for a in args), " < " + os.path.basename(stdin) if stdin else ""),
            status == 0 and out == expected, "exit %d, %d bytes, %s" % (status, len(out), error))
    for form, magic in (("ppm", b"P6"), ("pam", b"P7"), ("pgm", None)):
        with open(ras, "rb") as f:
            status, out, error = c.run("decode", "-f", form, stdin=f)
        ok = status == 0 and out[:2] == magic if magic else status == 1 and out == b""
        t.check("sunras decode -f %s < in.ras: %s" % (form, "that format" if magic else "refused (colors)"),
                ok, "exit %d, %r %s" % (status, out[:8], error))

    # An output name of another format is refused; nothing is made.
    for name in ("out.png", "out.PAM", "out.gif", "out.tiff"):
        status, _, error = c.run("encode", png, c.path(name))
        t.check("encode in.png %s: refused, nothing written" % name,
                status == 2 and name in error and not os.path.exists(c.path(name)), error)
    for name in ("out.ras", "out.sun", "out.im24", "out"):
        status, _, error = c.run("encode", png, c.path(name))
        t.check("encode in.png %s: written" % name,
                status == 0 and open(c.path(name), "rb").read() == expected_ras, error)
    return t.show()


# ---------------------------------------------------------------- lanes

def suite_lanes(c):
    t = Table("sunras decode of 32-bit pictures: --pad, --alpha, auto")
    import random
    rng = random.Random(7)
    width, height = 6, 4
    varying = [bytes(rng.randrange(256) for _ in range(4)) for _ in range(width * height)]
    opaque = [b"\xff" + p[1:] for p in varying]  # the first lane 255 throughout
    files = {"varying": write(c.path("varying.ras"), raster(width, height, 32, b"".join(varying))),
             "opaque": write(c.path("opaque.ras"), raster(width, height, 32, b"".join(opaque)))}
    first = lambda p: (p[3], p[2], p[1], p[0])   # pad first, x b g r: (r, g, b, lane)
    last = lambda p: (p[2], p[1], p[0], p[3])    # pad last, b g r x
    # (file, options, PNG mode, (r, g, b[, a]) of each pixel's bytes)
    cases = [
        ("varying", [], "RGBA", first),
        ("varying", ["--pad", "auto"], "RGBA", first),
        ("varying", ["--pad", "first"], "RGB", lambda p: first(p)[:3]),
        ("varying", ["--pad", "last"], "RGB", lambda p: last(p)[:3]),
        ("varying", ["--alpha", "first"], "RGBA", first),
        ("varying", ["--alpha", "last"], "RGBA", last),
        ("opaque", [], "RGB", lambda p: first(p)[:3]),
        ("opaque", ["--alpha", "first"], "RGBA", first),
    ]
    pixels = {"varying": varying, "opaque": opaque}
    for name, options, mode, colors in cases:
        out = c.path("%s%s.png" % (name, "".join(options)))
        status, _, error = c.run("decode", *options, files[name], out)
        image = Image.open(out) if status == 0 else None
        want = [colors(p) for p in pixels[name]]
        ok = image is not None and image.mode == mode and list(image.getdata()) == want
        t.check("decode %s %s: %s" % (" ".join(options) or "(auto)", name, mode), ok,
                "exit %d, %s, %s" % (status, image.mode if image else "", error))
        with open(files[name], "rb") as f:
            status, out_pam, error = c.run("decode", "-f", "pam", *options, stdin=f)
        tuple_type = b"RGB_ALPHA" if mode == "RGBA" else b"RGB\n"
        t.check("decode -f pam %s %s: %s" % (" ".join(options) or "(auto)", name, tuple_type.strip().decode()),
                status == 0 and tuple_type in out_pam[:80], "exit %d, %r" % (status, out_pam[:80]))

    # The corpus file whose pad lane varies: --pad first gives its colors, opaque.
    xrgb = os.path.join(c.corpus, "zigimg-fixtures", "sample-xrgb32.ras")
    if os.path.exists(xrgb):
        out = c.path("xrgb.png")
        status, _, error = c.run("decode", "--pad", "first", xrgb, out)
        reference = Image.open(xrgb[:-4] + ".png").convert("RGB")
        ok = status == 0 and Image.open(out).mode == "RGB" and same_pixels(out, reference)
        t.check("sample-xrgb32.ras --pad first: RGB, its reference's colors", ok, error)
        status, _, error = c.run("decode", xrgb, out)
        t.check("sample-xrgb32.ras (auto): RGBA, as before", status == 0 and Image.open(out).mode == "RGBA", error)

    # A picture of one alpha everywhere, encoded and decoded: alpha other
    # than 0 or 255 comes back; 0 cannot (a pad byte of 0 is padding), and
    # encode says so, with the option that keeps it.
    for alpha, mode, warned in [(128, "RGBA", None), (1, "RGBA", None), (0, "RGB", "--alpha first")]:
        png, ras, back = (c.path("alpha%d.%s" % (alpha, ext)) for ext in ("png", "ras", "back.png"))
        Image.new("RGBA", (5, 3), (200, 100, 50, alpha)).save(png)
        status, _, said = c.run("encode", png, ras)
        ok = status == 0 and (said == "" if warned is None else
                              "the alpha is 0 in every pixel" in said and warned in said)
        t.check("encode alpha %d everywhere: %s" % (alpha, "said nothing" if warned is None else "warned"),
                ok, "exit %d, %r" % (status, said))
        status, _, said = c.run("decode", ras, back)
        image = Image.open(back) if status == 0 else None
        want = [(200, 100, 50, alpha) if mode == "RGBA" else (200, 100, 50)] * 15
        t.check("decode alpha %d everywhere: %s" % (alpha, mode),
                image is not None and image.mode == mode and list(image.getdata()) == want and said == "",
                "exit %d, %s, %r" % (status, image.mode if image else "", said))
        if warned is not None:
            status, _, said = c.run("decode", "--alpha", "first", ras, back)
            t.check("decode --alpha first keeps alpha %d" % alpha,
                    status == 0 and list(Image.open(back).getdata()) == [(200, 100, 50, alpha)] * 15, said)
    return t.show()


# ---------------------------------------------------------------- tree

def suite_tree(c):
    t = Table("sunras decode|encode -r FOLDER... -o DIR")
    tree = c.path("photos")
    pictures = {}
    for relative in ("a.png", "2024/a.png", "2024/june/a.png", "2025/b.png", "2025/c.PNG"):
        os.makedirs(os.path.dirname(os.path.join(tree, relative)), exist_ok=True)
        pictures[relative] = rgb_picture(9, 4, len(pictures))
        pictures[relative].save(os.path.join(tree, relative), format="PNG")
    write(os.path.join(tree, "notes.txt"), b"not a picture\n")
    write(os.path.join(tree, "2025", "empty"), b"")
    rasters = c.path("ras")
    os.makedirs(rasters)
    status, _, error = c.run("encode", "-r", "-j", "3", tree, "-o", rasters)
    made = sorted(os.path.relpath(os.path.join(d, f), rasters) for d, _, fs in os.walk(rasters) for f in fs)
    want = sorted(os.path.splitext(r)[0] + ".ras" for r in pictures)
    t.check("encode -r: every picture of the tree, same relative path, same base names in two folders",
            status == 0 and made == want, "exit %d, %s, %s" % (status, made, error))

    back = c.path("png")
    os.makedirs(back)
    write(os.path.join(rasters, "2024", "readme.md"), b"# not a raster file\n")
    status, _, error = c.run("decode", "-r", rasters, "-o", back)
    ok = status == 0
    for relative, picture in pictures.items():
        out = os.path.join(back, os.path.splitext(relative)[0] + ".png")
        ok = ok and os.path.exists(out) and same_pixels(out, picture)
    t.check("decode -r: the tree back, every pixel kept, other files left out", ok,
            "exit %d, %s" % (status, error))

    # A damaged file fails alone; the batch's exit status says so.
    bad = os.path.join(rasters, "2025", "b.ras")
    data = open(bad, "rb").read()
    write(bad, cut_pixels(data))
    again = c.path("png2")
    os.makedirs(again)
    status, _, error = c.run("decode", "-r", rasters, "-o", again)
    t.check("decode -r with a damaged file: exit 3, the others written",
            status == 3 and os.path.exists(os.path.join(again, "2024", "june", "a.png")) and "b.ras" in error,
            "exit %d, %s" % (status, error))

    # Usage errors: nothing written.
    empty = c.path("nothing")
    os.makedirs(empty)
    write(os.path.join(empty, "x.txt"), b"text")
    for args, words in ((["decode", "-r", empty, "-o", again], ["holds no file"]),
                        (["decode", "-r", rasters, rasters, "-o", again], ["both be written"]),
                        (["decode", "-r", rasters], ["-o DIR"])):
        before = sorted(os.walk(c.work))
        status, _, error = c.run(*args)
        t.check("usage error: sunras %s" % " ".join(os.path.basename(a) for a in args),
                status == 2 and all(w in error for w in words) and sorted(os.walk(c.work)) == before,
                "exit %d, %s" % (status, error))
    return t.show()


# ---------------------------------------------------------------- batch

def suite_batch(c):
    t = Table("sunras decode|encode IN... -o DIR")
    inputs = os.path.join(c.work, "in")
    os.makedirs(inputs)
    pictures = {}
    for i in range(6):
        name = "pic%d" % i
        pictures[name] = rgb_picture(17 + i, 9 + i, i)
        pictures[name].save(os.path.join(inputs, name + ".png"))

    # encode: every PNG to DIR/NAME.ras.
    rasters = os.path.join(c.work, "ras")
    os.makedirs(rasters)
    pngs = [os.path.join(inputs, n + ".png") for n in sorted(pictures)]
    status, _, error = c.run("encode", "-j", "4", *pngs, "-o", rasters)
    made = sorted(os.listdir(rasters))
    t.check("encode -o writes NAME.ras for each input",
            status == 0 and made == sorted(n + ".ras" for n in pictures), "%d %s %s" % (status, made, error))

    # A batch of good, truncated and bad files, four at a time.
    mixed = [os.path.join(rasters, n + ".ras") for n in sorted(pictures)]
    cut = os.path.join(inputs, "cut.ras")
    data = open(mixed[0], "rb").read()
    write(cut, cut_pixels(data))
    bad = write(os.path.join(inputs, "bad.ras"), b"this is not a raster file\n")
    missing = os.path.join(inputs, "missing.ras")
    single_cut, _, _ = c.run("decode", cut, c.path("single-cut.png"))
    out = os.path.join(c.work, "out")
    os.makedirs(out)
    batch = mixed[:3] + [bad, cut, missing] + mixed[3:]
    status, stdout, error = c.run("decode", "-j", "4", *batch, "-o", out)
    lines = [line for line in error.splitlines() if line]
    t.check("a batch with failures exits 1", status == 1, "exit %d" % status)
    t.check("each failure is one line naming its file",
            sum("bad.ras" in line for line in lines) == 1 and sum("missing.ras" in line for line in lines) == 1,
            error)
    t.check("nothing on standard output", stdout == b"", stdout[:80])
    good_out = all(same_pixels(os.path.join(out, n + ".png"), pictures[n]) for n in pictures)
    t.check("the batch goes on: every good file is written right", good_out, sorted(os.listdir(out)))
    t.check("failed files leave no output",
            not os.path.exists(os.path.join(out, "bad.png")) and not os.path.exists(os.path.join(out, "missing.png")),
            sorted(os.listdir(out)))
    t.check("a truncated file is written as the single command writes it",
            os.path.exists(os.path.join(out, "cut.png")) == (single_cut in (0, 3)), sorted(os.listdir(out)))
    t.check("no temporary file left", not [n for n in os.listdir(out) if n.startswith(".")], os.listdir(out))

    # Without failures the status is the single command's: 3 for a truncated file, else 0.
    out2 = os.path.join(c.work, "out2")
    os.makedirs(out2)
    status, _, error = c.run("decode", "-j", "3", *mixed, cut, "-o", out2)
    t.check("good and truncated files: the status of the truncated one (%d)" % single_cut,
            status == single_cut, "exit %d %s" % (status, error))
    status, _, error = c.run("decode", "-q", "-j", "3", *mixed, cut, "-o", out2)
    t.check("-q: no word on standard error", status == single_cut and error == "", error)
    status, _, error = c.run("decode", "-j", "2", *mixed, "-o", out2)
    t.check("good files alone: exit 0", status == 0, error)

    # --format picks the extension; -v tells of every file.
    out3 = os.path.join(c.work, "out3")
    os.makedirs(out3)
    status, _, error = c.run("decode", "-v", "--format", "ppm", "--jobs=2", *mixed, "-o", out3)
    made = sorted(os.listdir(out3))
    t.check("--format ppm names the outputs .ppm", status == 0 and made == sorted(n + ".ppm" for n in pictures),
            "%s %s" % (made, error))
    verbose = [line for line in error.splitlines() if line.startswith("sunras: read ")]
    t.check("-v: one line a file, with both names, bytes and time",
            len(verbose) == len(mixed) and all(" wrote " in line and " bytes)" in line and line.endswith(" s")
                                               for line in verbose), error)
    status, _, error = c.run("decode", "-v", mixed[0], c.path("one.png"))
    t.check("-v on a single file", status == 0 and error.startswith("sunras: read ") and "one.png" in error, error)

    # Two inputs of one name: refused before anything is written.
    other = os.path.join(c.work, "other")
    os.makedirs(other)
    shutil.copy(mixed[0], os.path.join(other, os.path.basename(mixed[0])))
    out4 = os.path.join(c.work, "out4")
    os.makedirs(out4)
    for args in ([mixed[1], mixed[0], os.path.join(other, os.path.basename(mixed[0]))], [mixed[0], mixed[0]]):
        status, _, error = c.run("decode", *args, "-o", out4)
        t.check("inputs giving one output name: usage error, nothing written (%d inputs)" % len(args),
                status == 2 and "pic0.png" in error and os.listdir(out4) == [], "%d %s" % (status, error))
    status, _, error = c.run("encode", os.path.join(inputs, "pic0.png"), "-o", inputs)
    t.check("encode into the inputs' folder is fine", status == 0, error)
    status, _, error = c.run("decode", os.path.join(rasters, "pic1.ras"), "-o", rasters, "--format", "pnm")
    t.check("decode into the inputs' folder is fine", status == 0, error)
    status, _, error = c.run("decode", os.path.join(rasters, "pic1.ras"), "-o", os.path.join(c.work, "nowhere"))
    t.check("an output folder that does not exist: exit 1, named", status == 1 and "nowhere" in error, error)

    # The progress line: only where standard error is a terminal, never with -q.
    for quiet in (False, True):
        out5 = os.path.join(c.work, "out5-%d" % quiet)
        os.makedirs(out5)
        args = ["decode", "-j", "2"] + (["-q"] if quiet else []) + mixed + ["-o", out5]
        status, text = run_on_terminal([c.sunras] + args, "stderr")
        shown = "%d/%d files" % (len(mixed), len(mixed)) in text and "MB/s" in text
        t.check("progress line on a terminal" + (" is off with -q" if quiet else ""),
                status == 0 and shown != quiet, "exit %d %r" % (status, text[-200:]))
    return t.show()


def run_on_terminal(command, stream):
    """Runs command with stdout or stderr a terminal: (exit status, what reached the terminal and,
    for a terminal stdout, the standard error too)."""
    master, slave = pty.openpty()
    kwargs = {"stdout": slave, "stderr": slave} if stream == "stdout" else \
        {"stderr": slave, "stdout": subprocess.DEVNULL}
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, **kwargs)
    os.close(slave)
    seen = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    return process.wait(), seen.decode(errors="replace")


# ---------------------------------------------------------------- info

def suite_info(c):
    t = Table("sunras info and info --json")
    files = {}

    def ras(name, data):
        files[name] = write(c.path(name), data)

    # Known files: (name, bytes, expected values of the JSON object).
    bgr = bytes(range(60))
    ras("plain24.ras", raster(4, 5, 24, bgr))
    ras("odd8.ras", raster(3, 2, 8, bytes([1, 2, 3, 0, 4, 5, 6, 0]), map_type=1, colormap=bytes(range(12))))
    ras("exact8.ras", raster(3, 2, 8, bytes([1, 2, 3, 4, 5, 6]), map_type=1, colormap=bytes(range(12))))
    ras("gray8.ras", raster(2, 2, 8, bytes(4)))
    ras("raw1.ras", raster(16, 1, 1, bytes(2), map_type=2, colormap=bytes(6)))
    ras("cut8.ras", raster(4, 10, 8, bytes(4 * 3 + 2), length=40))
    ras("tail8.ras", raster(4, 2, 8, bytes(8 + 5)))
    ras("rle8.ras", raster(4, 2, 8, bytes([0x80, 7, 9]), type_=2, length=8))
    ras("rgb3.ras", raster(1, 1, 24, bytes(4), type_=3))
    pad_first = b"".join(bytes((0, x, 2 * x, 3 * x)) for x in range(6))
    pad_last = b"".join(bytes((x, 2 * x, 3 * x, 0)) for x in range(6))
    alpha_last = b"".join(bytes((x + 1, 2 * x + 1, 3 * x + 1, 255 if x % 3 else 0)) for x in range(6))
    ras("first32.ras", raster(3, 2, 32, pad_first))
    ras("last32.ras", raster(3, 2, 32, pad_last))
    ras("alpha32.ras", raster(3, 2, 32, alpha_last))
    expected = {
        "plain24.ras": dict(width=4, height=5, depth=24, type=1, type_name="standard", map_type=0,
                            map_type_name="none", map_length=0, palette_entries=0, row_fill_byte=False,
                            pad_layout=None, pad_lane=None, complete=True, completeness="complete"),
        "odd8.ras": dict(type=1, map_type=1, map_type_name="RGB planes", map_length=12, palette_entries=4,
                         row_fill_byte=True, complete=True, completeness="complete"),
        "exact8.ras": dict(map_length=12, palette_entries=4, row_fill_byte=False, completeness="complete"),
        "gray8.ras": dict(map_type=0, palette_entries=256, row_fill_byte=False),
        "raw1.ras": dict(depth=1, map_type=2, map_type_name="raw", map_length=6, palette_entries=2),
        "cut8.ras": dict(complete=False, completeness="pixel data ends in row 4 of 10, 26 bytes missing"),
        "tail8.ras": dict(complete=True, completeness="5 bytes after the pixel data"),
        "rle8.ras": dict(type=2, type_name="run-length", palette_entries=256, row_fill_byte=False,
                         complete=True, completeness="complete"),
        "rgb3.ras": dict(type=3, type_name="RGB order", palette_entries=0),
        "first32.ras": dict(depth=32, pad_layout="first", pad_lane="first"),
        "last32.ras": dict(pad_layout="last", pad_lane="last"),
        "alpha32.ras": dict(pad_layout="both vary", pad_lane="first"),
    }
    names = sorted(expected)
    status, out, error = c.run("info", "--json", *[files[n] for n in names])
    t.check("info --json of several files: exit 0", status == 0, error)
    try:
        described = json.loads(out)
    except ValueError as e:
        described = []
        t.check("info --json output parses", False, "%s: %r" % (e, out[:200]))
    t.check("several files give an array, one object a file in order",
            isinstance(described, list) and [d.get("file") for d in described] == [files[n] for n in names],
            str(described)[:200])
    for name, d in zip(names, described if isinstance(described, list) else []):
        wrong = {k: (d.get(k), v) for k, v in expected[name].items() if d.get(k) != v}
        t.check("info --json %s" % name, list(d.keys()) == INFO_KEYS and not wrong,
                wrong or "keys %s" % list(d.keys()))

    # An array always, as exiftool's -json: `jq '.[]'` works for one file too.
    status, out, _ = c.run("info", "--json", files["plain24.ras"])
    one = json.loads(out) if status == 0 else None
    t.check("one file gives an array of one object",
            isinstance(one, list) and len(one) == 1 and one[0].get("width") == 4, out[:200])

    # Odd names come back as they were: the JSON is escaped by a library.
    odd = c.path('quote " back\\slash tab\t.ras')
    shutil.copy(files["plain24.ras"], odd)
    status, out, _ = c.run("info", "--json", odd)
    t.check("names with quotes, backslashes and tabs survive the JSON",
            status == 0 and json.loads(out)[0]["file"] == odd, out[:200])

    # A file that is no raster file: an object with its error, exit 1.
    text = write(c.path("text.ras"), b"hello, this is text and no raster\n")
    status, out, error = c.run("info", "--json", files["gray8.ras"], text)
    parsed = json.loads(out) if out else []
    t.check("a bad file: exit 1, an error object beside the good one",
            status == 1 and len(parsed) == 2 and set(parsed[1]) == {"file", "error"} and
            "not a raster file" in parsed[1]["error"] and "text.ras" in error, "%d %s" % (status, out[:200]))

    # A header that claims far more than its file holds: refused at once, not scanned.
    huge = write(c.path("huge.ras"), raster(65535, 65535, 32, bytes(8)))
    status, out, error = c.run("info", huge)
    t.check("a header claiming 65535 x 65535 at 32 bits in 40 bytes: exit 1, said",
            status == 1 and "far more than the file" in error and out == b"", error)

    # The text form: a line a file, with the same facts.
    status, out, error = c.run("info", *[files[n] for n in names])
    lines = out.decode().splitlines()
    t.check("info: one line a file", status == 0 and len(lines) == len(names), out[:200])
    by_name = dict(zip(names, lines))
    for name, words in (("odd8.ras", ["3 x 2 pixels", "depth 8", "type 1 (standard)", "map type 1",
                                      "12 bytes", "4 palette entries", "rows carry a fill byte", "complete"]),
                        ("cut8.ras", ["pixel data ends in row 4 of 10"]),
                        ("tail8.ras", ["5 bytes after the pixel data"]),
                        ("last32.ras", ["pad last"]),
                        ("alpha32.ras", ["alpha first (ambiguous: or alpha last)"]),
                        ("rle8.ras", ["type 2 (run-length)"])):
        line = by_name.get(name, "")
        t.check("info line of %s" % name, all(w in line for w in words), line)

    # The corpus: the JSON agrees with the header, read here byte by byte.
    corpus = []
    for folder, _, found in sorted(os.walk(c.corpus)):
        corpus += [os.path.join(folder, n) for n in sorted(found) if n.endswith((".ras", ".sun"))]
    t.check("corpus files found", bool(corpus), c.corpus)
    if corpus:
        status, out, error = c.run("info", "--json", *corpus)
        described = json.loads(out) if status == 0 else []
        t.check("info --json of the corpus: exit 0", status == 0, error)
        for path, d in zip(corpus, described):
            with open(path, "rb") as f:
                words = struct.unpack(">8I", f.read(32))
            size = os.path.getsize(path)
            want = dict(width=words[1], height=words[2], depth=words[3], type=words[5], map_type=words[6],
                        map_length=words[7])
            wrong = {k: (d.get(k), v) for k, v in want.items() if d.get(k) != v}
            if words[6] == 1:
                wrong.update({} if d["palette_entries"] == min(words[7] // 3, 256) else
                             {"palette_entries": d["palette_entries"]})
            if d["complete"] is not True:
                wrong["complete"] = d["complete"]
            if words[3] == 32 and d["pad_lane"] is None:
                wrong["pad_lane"] = None
            t.check("info --json %s (%d bytes)" % (os.path.relpath(path, c.corpus), size),
                    list(d.keys()) == INFO_KEYS and not wrong, wrong)
        lanes = {os.path.basename(d["file"]): d["pad_lane"] for d in described if d["depth"] == 32}
        t.check("corpus 32-bit files: pad last in 32bpp.ras, first in sample-xrgb32.ras",
                lanes.get("32bpp.ras") == "last" and lanes.get("sample-xrgb32.ras") == "first", lanes)
    return t.show()


# ---------------------------------------------------------------- terminal

def suite_terminal(c):
    t = Table("sunras and terminals")
    picture = c.path("t.png")
    rgb_picture(4, 4, 9).save(picture)
    ras = c.path("t.ras")
    status, _, error = c.run("encode", picture, ras)
    t.check("a fixture file is made", status == 0, error)
    # An output left out is standard output too, refused as soon as it is a
    # terminal (before any input is read).
    for args in (["decode", ras, "-"], ["decode", "--format", "ppm", ras, "-"], ["encode", picture, "-"],
                 ["decode", ras], ["encode", picture], ["decode"], ["encode"]):
        status, seen = run_on_terminal([c.sunras] + args, "stdout")
        t.check("sunras %s to a terminal: refused, exit 1" % " ".join(os.path.basename(a) for a in args),
                status == 1 and "\x89PNG" not in seen and "terminal" in seen, "exit %d %r" % (status, seen[:120]))
    status, out, error = c.run("decode", ras, "-")
    t.check("decode to a pipe still works", status == 0 and out.startswith(b"\x89PNG"), error)
    status, seen = run_on_terminal([c.sunras, "info", ras], "stdout")
    t.check("info writes text to a terminal", status == 0 and "4 x 4 pixels" in seen, seen)
    return t.show()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("suite", choices=["usage", "filter", "tree", "lanes", "batch", "info", "terminal"])
    parser.add_argument("--sunras", required=True)
    parser.add_argument("--work", required=True, help="folder for the files the suite makes")
    parser.add_argument("--corpus", default="")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = globals()["suite_" + args.suite](Context(args))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

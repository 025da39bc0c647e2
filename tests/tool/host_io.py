#!/usr/bin/python3
"""The sunras tool's inputs and outputs, end to end.

  inputs    pipes, FIFOs, /dev/stdin and standard input give the same pixels as
            the file; inputs that are no raster file (/dev/zero) are refused at once
  large     sparse files above 2 GiB, run-length and plain, decode right
  damaged   files cut short: written with exit status 3 and a warning, refused with
            --strict (nothing written), described by info; empty pictures refused
  outputs   modes and owners kept, symlinks followed, long names, refusals that
            leave the old file alone, write errors on standard output
  signals   no temporary file left after SIGPIPE, SIGTERM or SIGINT

Each suite prints a table of its cases and exits non-zero when any case fails.
Fixtures are generated here, byte by byte.
"""
import argparse
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import raster_files  # noqa: E402  (raster files byte by byte, strace logs)
FAILURES = []


def check(name, ok, detail=""):
    print("  %-72s %s" % (name, "pass" if ok else "FAIL: " + str(detail).strip()[:300]))
    if not ok:
        FAILURES.append(name)


def with_asan_options(env, options):
    """env with options added to ASAN_OPTIONS (for a sanitized build: no
    leak check under strace, which LeakSanitizer cannot run beside; no link
    order check with a preloaded library)."""
    env = dict(env)
    env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS", ""), options) if o)
    return env


def header(width, height, depth, kind=1, map_type=0, map_length=0, length=0):
    return raster_files.header(width, height, depth, length, kind, map_type, map_length)


def gray_rows(width, height):
    """Rows of an 8-bit picture whose bytes all differ from their neighbours'."""
    return [bytes((x * 7 + y * 13) % 251 for x in range(width)) for y in range(height)]


def plain_gray(width, height):
    """A type 1 8-bit file (rows with a fill byte where odd) and its PGM."""
    rows = gray_rows(width, height)
    fill = b"\0" if width % 2 else b""
    data = b"".join(row + fill for row in rows)
    return header(width, height, 8) + data, pgm(width, height, rows)


def striped_rgb(width, height):
    """Rows of runs and plain bytes, 24-bit, blue green red in the file."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if (x // 9 + y) % 3 == 0:
                row += bytes((0x80, 40, y % 256))
            else:
                row += bytes(((x * 5) % 256, (y * 3) % 256, (x + y) % 256))
        rows.append(bytes(row))
    return rows


def rle_rgb(width, height):
    """A type 2 24-bit file and its PPM."""
    rows = striped_rgb(width, height)
    fill = b"\0" if (3 * width) % 2 else b""
    stream = raster_files.run_length(b"".join(row + fill for row in rows))
    return header(width, height, 24, kind=2) + stream, ppm_from_bgr(width, height, rows)


def pgm(width, height, rows):
    return b"P5\n%d %d\n255\n" % (width, height) + b"".join(rows)


def ppm_from_bgr(width, height, rows):
    body = bytearray()
    for row in rows:
        for x in range(width):
            b, g, r = row[3 * x:3 * x + 3]
            body += bytes((r, g, b))
    return b"P6\n%d %d\n255\n" % (width, height) + bytes(body)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Tool:
    def __init__(self, sunras, work):
        self.sunras = sunras
        self.work = work

    def run(self, args, stdin=None, input=None, stdout=subprocess.PIPE, env=None, timeout=60,
            preexec_fn=None):
        try:
            result = subprocess.run([self.sunras] + args, stdin=stdin, input=input, stdout=stdout,
                                    stderr=subprocess.PIPE, env=env, timeout=timeout,
                                    preexec_fn=preexec_fn)
        except subprocess.TimeoutExpired:
            return None, b"", "still running after %d s" % timeout
        return result.returncode, result.stdout, result.stderr.decode(errors="replace")

    def folder(self, name):
        path = os.path.join(self.work, name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path


def leftovers(folder):
    return [name for name in os.listdir(folder) if name.startswith(".sunras")]


# --- inputs -------------------------------------------------------------------------------


def feed_fifo(path, data):
    def writer():
        with open(path, "wb") as f:
            f.write(data)
    thread = threading.Thread(target=writer, daemon=True)
    thread.start()
    return thread


def suite_inputs(tool):
    folder = tool.folder("inputs")
    spool = tool.folder("inputs-tmp")
    env = dict(os.environ, TMPDIR=spool)
    fixtures = {
        "plain 8-bit, odd width": (plain_gray(37, 23), "pgm"),
        "run-length 24-bit": (rle_rgb(41, 30), "ppm"),
        "plain 8-bit, 1 MB": (plain_gray(1024, 1024), "pgm"),
    }
    for name, ((raster, expected), ext) in fixtures.items():
        source = os.path.join(folder, "in.ras")
        write(source, raster)
        out = os.path.join(folder, "out." + ext)
        status, _, error = tool.run(["decode", source, out], env=env)
        check("%s: the file by name" % name, status == 0 and read(out) == expected, error)

        ways = [
            ("a pipe as -", ["decode", "-", out], "pipe"),
            ("a pipe as /dev/stdin", ["decode", "/dev/stdin", out], "pipe"),
            ("a redirected file as -", ["decode", "-", out], "file"),
            ("a redirected file as /dev/stdin", ["decode", "/dev/stdin", out], "file"),
            ("a FIFO by name", None, "fifo"),
        ]
        for way, args, how in ways:
            if os.path.exists(out):
                os.remove(out)
            if how == "pipe":
                status, _, error = tool.run(args, input=raster, env=env)
            elif how == "file":
                with open(source, "rb") as f:
                    status, _, error = tool.run(args, stdin=f, env=env)
            else:
                fifo = os.path.join(folder, "in.fifo")
                if os.path.exists(fifo):
                    os.remove(fifo)
                os.mkfifo(fifo)
                thread = feed_fifo(fifo, raster)
                status, _, error = tool.run(["decode", fifo, out], env=env)
                thread.join(10)
            same = os.path.exists(out) and read(out) == expected
            check("%s: %s gives the same pixels" % (name, way), status == 0 and same, error)
        status, stdout, error = tool.run(["info", "-"], input=raster, env=env)
        check("%s: info of standard input" % name, status == 0 and b"pixels" in stdout, error)
    check("no spool file is left in TMPDIR", os.listdir(spool) == [], os.listdir(spool))

    # Inputs that are no raster file end after their first bytes.
    noise = os.urandom(1 << 20)
    refusals = [
        ("decode /dev/zero", ["decode", "/dev/zero", os.path.join(folder, "z.pgm")], None),
        ("info /dev/zero", ["info", "/dev/zero"], None),
        ("decode of noise through a pipe", ["decode", "-", os.path.join(folder, "n.pgm")], noise),
        ("an empty pipe", ["decode", "-", os.path.join(folder, "e.pgm")], b""),
    ]
    for name, args, data in refusals:
        started = time.monotonic()
        status, _, error = tool.run(args, input=data, env=env, timeout=20)
        took = time.monotonic() - started
        check("%s is refused at once (%.2f s)" % (name, took),
              status == 1 and "not a raster file" in error and took < 5, error)
    check("nothing written for refused inputs",
          not any(os.path.exists(os.path.join(folder, n)) for n in ("z.pgm", "n.pgm", "e.pgm")))


# --- large --------------------------------------------------------------------------------


def sparse_supported(folder):
    probe = os.path.join(folder, "sparse-probe")
    with open(probe, "wb") as f:
        f.truncate(1 << 31)
    blocks = os.stat(probe).st_blocks
    os.remove(probe)
    return blocks * 512 < (1 << 24)


def suite_large(tool):
    folder = tool.folder("large")
    if not sparse_supported(folder):
        print("  skipped: the work folder does not hold sparse files")
        return
    size = (1 << 31) + (1 << 28)  # 2.25 GiB, past what a 32-bit seek reports
    width, height = 999, 700  # odd rows: the fill byte rule matters
    rows = gray_rows(width, height)
    padded = b"".join(row + b"\0" for row in rows)
    cases = [
        # The stream: runs and plain bytes for the picture, then a hole of
        # zeros to the end of the file (bytes behind the picture).
        ("a run-length file of 2.25 GiB", header(width, height, 8, kind=2) + raster_files.run_length(padded)),
        ("a plain file of 2.25 GiB", header(width, height, 8) + padded),
    ]
    for name, data in cases:
        source = os.path.join(folder, "big.ras")
        with open(source, "wb") as f:
            f.write(data)
            f.truncate(size)
        out = os.path.join(folder, "big.pgm")
        started = time.monotonic()
        status, _, error = tool.run(["decode", source, out])
        took = time.monotonic() - started
        same = os.path.exists(out) and read(out) == pgm(width, height, rows)
        check("%s decodes right (%.2f s)" % (name, took), status == 0 and same, error)
        status, stdout, error = tool.run(["info", source])
        check("%s: info says nothing is missing" % name,
              status == 0 and b"ends in row" not in stdout, error + stdout.decode())
        os.remove(source)
        os.remove(out)


# --- damaged ------------------------------------------------------------------------------


def suite_damaged(tool):
    folder = tool.folder("damaged")
    plain, _ = plain_gray(37, 20)  # rows of 38 bytes
    rle, _ = rle_rgb(41, 30)       # rows of 124 bytes
    cases = [
        # name, file, extension, row R of H the data ends in, bytes missing
        ("a plain file cut in row 11", plain[:32 + 10 * 38 + 5], "pgm", 11, 20, 10 * 38 - 5),
        ("a plain file cut after its header", plain[:32], "pgm", 0, 20, 20 * 38),
        ("a plain file missing its last byte", plain[:-1], "pgm", 20, 20, 1),
        ("a run-length file cut in half", rle[:32 + (len(rle) - 32) // 2], "ppm", None, 30, None),
        ("a run-length file missing its last element", rle[:-3], "ppm", 30, 30, None),
    ]
    for name, data, ext, row, height, missing in cases:
        source = os.path.join(folder, "cut.ras")
        write(source, data)
        out = os.path.join(folder, "cut." + ext)
        if os.path.exists(out):
            os.remove(out)
        status, _, error = tool.run(["decode", source, out])
        words = "pixel data ends in row %s of %d" % (row if row is not None else "", height)
        said = ("pixel data ends in row " in error and ("of %d" % height) in error and
                (row is None or words in error) and
                (missing is None or "%d bytes missing" % missing in error))
        check("%s: written, exit status 3 and a warning" % name,
              status == 3 and os.path.exists(out) and said, error)
        if os.path.exists(out) and ext == "pgm" and row is not None:
            picture = read(out)
            last = picture[-37:]
            check("%s: the missing rows are zero" % name, row == height or last == bytes(37))
        os.remove(out)
        status, _, error = tool.run(["decode", "--strict", source, out])
        check("%s: --strict refuses it, nothing written" % name,
              status == 1 and not os.path.exists(out) and "pixel data ends in row" in error, error)
        write(out, b"old")
        status, _, error = tool.run(["decode", "--strict", source, out])
        check("%s: --strict leaves an existing output alone" % name,
              status == 1 and read(out) == b"old", error)
        os.remove(out)
        status, stdout, error = tool.run(["info", source])
        line = stdout.decode()
        check("%s: info says where the data ends" % name,
              status == 0 and "pixel data ends in row" in line and ("of %d" % height) in line and
              (row is None or words in line), line + error)
    whole = os.path.join(folder, "whole.ras")
    write(whole, rle)
    status, stdout, error = tool.run(["info", whole])
    check("info of a complete file says nothing of an end", status == 0 and b"ends in row" not in stdout)

    for name, data in [("width 0", header(0, 5, 8)), ("height 0", header(5, 0, 8)),
                       ("width and height 0 (run-length)", header(0, 0, 24, kind=2))]:
        source = os.path.join(folder, "empty.ras")
        write(source, data + bytes(16))
        out = os.path.join(folder, "empty.pgm")
        status, _, error = tool.run(["decode", source, out])
        check("a picture of %s is refused about its header, nothing written" % name,
              status == 1 and "header" in error and not os.path.exists(out), error)


# --- outputs ------------------------------------------------------------------------------


def suite_outputs(tool):
    folder = tool.folder("outputs")
    raster, expected = plain_gray(9, 4)
    source = os.path.join(folder, "in.ras")
    write(source, raster)

    def decode_to(out, umask=None):
        preexec = (lambda: os.umask(umask)) if umask is not None else None
        return tool.run(["decode", source, out], preexec_fn=preexec)

    # Modes: an existing file keeps its own, a new one gets what creating it would.
    for mode in (0o600, 0o640, 0o604, 0o755):
        out = os.path.join(folder, "mode.pgm")
        write(out, b"old")
        os.chmod(out, mode)
        status, _, error = decode_to(out, umask=0o022)
        got = stat.S_IMODE(os.stat(out).st_mode)
        check("an existing %04o output stays %04o" % (mode, mode),
              status == 0 and got == mode and read(out) == expected, "%04o %s" % (got, error))
        os.remove(out)
    for umask in (0o022, 0o077, 0o002):
        out = os.path.join(folder, "new.pgm")
        status, _, error = decode_to(out, umask=umask)
        got = stat.S_IMODE(os.stat(out).st_mode)
        check("a new output under umask %03o gets %04o" % (umask, 0o666 & ~umask),
              status == 0 and got == 0o666 & ~umask, "%04o %s" % (got, error))
        os.remove(out)

    # Links.
    real = os.path.join(folder, "real")
    os.makedirs(real)
    target = os.path.join(real, "target.pgm")
    link = os.path.join(folder, "link.pgm")
    write(target, b"old")
    os.chmod(target, 0o600)
    os.symlink("real/target.pgm", link)
    status, _, error = decode_to(link)
    check("a symlink output: the link is kept and its target replaced",
          status == 0 and os.path.islink(link) and read(target) == expected and
          stat.S_IMODE(os.stat(target).st_mode) == 0o600, error)
    os.remove(target)
    status, _, error = decode_to(link)
    check("a dangling symlink output: its target is made, the link kept",
          status == 0 and os.path.islink(link) and read(target) == expected, error)
    chain = os.path.join(folder, "chain.pgm")
    os.symlink("link.pgm", chain)
    write(target, b"old")
    status, _, error = decode_to(chain)
    check("a chain of symlinks is followed to its end",
          status == 0 and os.path.islink(chain) and os.path.islink(link) and read(target) == expected,
          error)
    hard = os.path.join(folder, "hard.pgm")
    other = os.path.join(folder, "other-name.pgm")
    write(hard, b"old")
    os.link(hard, other)
    status, _, error = decode_to(hard)
    check("a hard-linked output is replaced; its other name keeps the old file",
          status == 0 and read(hard) == expected and read(other) == b"old", error)

    long_name = os.path.join(folder, "n" * 246 + ".pgm")
    status, _, error = decode_to(long_name)
    check("an output name of 250 characters", status == 0 and read(long_name) == expected, error)

    # Refusals leave the old file alone.
    kept = os.path.join(folder, "kept.pgm")
    write(kept, b"old")
    broken = os.path.join(folder, "broken.ras")
    write(broken, b"not a raster file")
    status, _, error = tool.run(["decode", broken, kept])
    check("a failed decode leaves the existing output unchanged",
          status == 1 and read(kept) == b"old", error)
    # (--format: a name without an extension is otherwise a usage error.)
    status, _, error = tool.run(["decode", "--format", "pgm", source, real])
    check("a folder as output is refused", status == 1 and os.path.isdir(real), error)
    missing = os.path.join(folder, "no-such-folder", "x.pgm")
    status, _, error = decode_to(missing)
    check("an output in a missing folder is refused", status == 1 and "sunras" in error, error)

    # Outputs that are no regular file are written into, never replaced. (No
    # case names a device of /dev here: a tool that replaced its output
    # would replace the device, and the test may run as root.)
    status, stdout, error = tool.run(["decode", "--format", "pgm", source, "/proc/self/fd/1"])
    check("standard output by name (/proc/self/fd/1, as /dev/stdout is)",
          status == 0 and stdout == expected, error)
    fifo = os.path.join(folder, "out.fifo")
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(read(fifo)), daemon=True)
    reader.start()
    status, _, error = tool.run(["decode", "--format", "pgm", source, fifo])
    reader.join(10)
    check("a FIFO as the output is written into and stays a FIFO",
          status == 0 and got == [expected] and stat.S_ISFIFO(os.lstat(fifo).st_mode), error)

    # Write errors, standard output included.
    picture = os.path.join(folder, "in.pgm")
    write(picture, expected)
    full_cases = [
        ("info > /dev/full", ["info", source]),
        ("decode ... - > /dev/full", ["decode", source, "-"]),
        ("decode --format pgm ... - > /dev/full", ["decode", "--format", "pgm", source, "-"]),
        ("encode ... - > /dev/full", ["encode", picture, "-"]),
        ("decode ... /proc/self/fd/1 > /dev/full",
         ["decode", "--format", "pgm", source, "/proc/self/fd/1"]),
    ]
    for name, args in full_cases:
        with open("/dev/full", "wb") as full:
            status, _, error = tool.run(args, stdout=full)
        check("%s exits 1 with a message" % name, status == 1 and "No space" in error, error)
    check("no temporary file is left in the output folder", leftovers(folder) == [],
          leftovers(folder))

    suite_other_user(tool, source, expected)


def suite_other_user(tool, source, expected):
    """A read-only output of another user, in a folder anyone may write to."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        print("  skipped: the other-user cases need root and setpriv")
        return
    folder = tempfile.mkdtemp(prefix="sunras-shared-")
    try:
        os.chmod(folder, 0o777)
        readable = os.path.join(folder, "source.ras")
        shutil.copy(source, readable)
        os.chmod(readable, 0o644)
        tool_copy = os.path.join(folder, "sunras")
        shutil.copy(tool.sunras, tool_copy)
        os.chmod(tool_copy, 0o755)
        as_nobody = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", tool_copy]
        for mode in (0o644, 0o444):
            out = os.path.join(folder, "theirs.pgm")
            write(out, b"old")
            os.chmod(out, mode)
            result = subprocess.run(as_nobody + ["decode", readable, out], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            error = result.stderr.decode()
            check("another user's %04o output is refused as nobody, unchanged" % mode,
                  result.returncode == 1 and read(out) == b"old" and
                  stat.S_IMODE(os.stat(out).st_mode) == mode and os.stat(out).st_uid == 0, error)
        mine = os.path.join(folder, "writable.pgm")
        write(mine, b"old")
        os.chmod(mine, 0o666)
        result = subprocess.run(as_nobody + ["decode", readable, mine], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        owner = os.stat(mine).st_uid
        check("another user's 0666 output may be replaced; its mode stays",
              result.returncode == 0 and read(mine) == expected and
              stat.S_IMODE(os.stat(mine).st_mode) == 0o666, result.stderr.decode())
        print("    (owner after replacing it as nobody: uid %d)" % owner)
        check("no temporary file left in the shared folder", leftovers(folder) == [], leftovers(folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# --- signals ------------------------------------------------------------------------------


def suite_signals(tool):
    folder = tool.folder("signals")
    spool = tool.folder("signals-tmp")
    env = dict(os.environ, TMPDIR=spool)
    raster, _ = rle_rgb(1500, 1200)  # a few MB of PPM
    source = os.path.join(folder, "big.ras")
    write(source, raster)

    def fresh():
        for name in os.listdir(spool):
            os.remove(os.path.join(spool, name))

    for name, args, stdin_data in [("decode big.ras - | head -c1", ["decode", source, "-"], None),
                                   ("cat big.ras | decode - - | head -c1", ["decode", "-", "-"],
                                    raster)]:
        fresh()
        process = subprocess.Popen([tool.sunras] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env)
        if stdin_data is not None:
            feeder = threading.Thread(target=lambda: (process.stdin.write(stdin_data), process.stdin.close()),
                                      daemon=True)
            feeder.start()
        else:
            process.stdin.close()
        first = process.stdout.read(1)
        process.stdout.close()
        process.wait(30)
        process.stderr.close()
        check("%s: ends by SIGPIPE, no spool file left" % name,
              first != b"" and process.returncode in (-signal.SIGPIPE, 1) and os.listdir(spool) == [],
              "status %s, left %s" % (process.returncode, os.listdir(spool)))

    # A signal while standard input is being spooled, and while a file is
    # being written out to a reader that does not read.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        fresh()
        out = os.path.join(folder, "out.ppm")
        process = subprocess.Popen([tool.sunras, "decode", "-", out], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        process.stdin.write(raster[: len(raster) // 2])
        process.stdin.flush()
        time.sleep(0.3)
        process.send_signal(sig)
        process.wait(10)
        process.stdin.close()
        process.stderr.close()
        check("%s while spooling standard input: nothing left behind" % sig.name,
              process.returncode == -sig and os.listdir(spool) == [] and not os.path.exists(out) and
              leftovers(folder) == [], "status %s, left %s %s" % (process.returncode, os.listdir(spool),
                                                                  leftovers(folder)))
        fresh()
        process = subprocess.Popen([tool.sunras, "decode", source, "-"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env)
        time.sleep(0.5)  # blocked writing to a full pipe
        process.send_signal(sig)
        process.wait(10)
        process.stdout.close()
        process.stderr.close()
        check("%s while writing to standard output: nothing left behind" % sig.name,
              process.returncode == -sig and os.listdir(spool) == [],
              "status %s, left %s" % (process.returncode, os.listdir(spool)))


SUITES = {"inputs": suite_inputs, "large": suite_large, "damaged": suite_damaged,
          "outputs": suite_outputs, "signals": suite_signals}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("suite", choices=sorted(SUITES))
    parser.add_argument("--sunras", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    print(args.suite)
    SUITES[args.suite](Tool(os.path.abspath(args.sunras), os.path.abspath(args.work)))
    print("  %d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

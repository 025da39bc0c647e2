#!/usr/bin/python3
"""Faults an attacker or a careless user finds in the sunras tool, end to end.

  temporaries  outputs have no name until they are complete (a system call log
               shows no temporary created by name), so SIGTERM in a batch, SIGKILL
               and a write past ulimit -f leave nothing beside the target
  outputs      an output that is one of the inputs is refused (device and inode,
               through symlinks too); another user's file replaced keeps its owner;
               binary output to a terminal given by name
  inputs       read errors (EIO, from a preloaded shim) are errors; spools from a
               pipe are bounded; palette indexes past PLTE refused with tRNS too;
               info --json on names that are not UTF-8
  pad          32-bit files written from RGBA pictures come back exactly, or decode
               says the pad layout was ambiguous and which it took
  memory       a batch fits the memory a single job fits (ulimit -v)
  usage        operands after --, --depth words

Each suite prints a table of its cases and exits non-zero when any case fails.
Fixtures are generated here, byte by byte (helpers of host_io.py).
"""
import argparse
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_io as h  # noqa: E402  (fixtures, the tool runner and the case table)

check = h.check


def set_limit(kind, value):
    return lambda: resource.setrlimit(kind, (value, value))


# --- temporaries --------------------------------------------------------------------------


def copies(folder, raster, count):
    """count files of the same raster bytes in folder (p00.ras, p01.ras, ...): their names."""
    names = [os.path.join(folder, "p%02d.ras" % i) for i in range(count)]
    for path in names:
        h.write(path, raster)
    return names


def suite_temporaries(tool):
    folder = tool.folder("temporaries")
    raster, _ = h.rle_rgb(600, 500)
    names = copies(tool.folder("temporaries-in"), raster, 24)

    # By construction: while they are written, outputs have no name.
    strace = shutil.which("strace")
    if strace is None:
        print("  skipped: the system call cases need strace")
    else:
        h.write(os.path.join(folder, "p00.ppm"), b"old")  # one replaces a file
        single_old = os.path.join(folder, "single.ppm")
        h.write(single_old, b"old")
        runs = [
            ("a batch of 24 at -j 8", ["decode", "-j", "8", "-o", folder] + names),
            ("a single new file", ["decode", names[0], os.path.join(folder, "new.ppm")]),
            ("a single file over an old one", ["decode", names[0], single_old]),
        ]
        for name, args in runs:
            log = os.path.join(tool.work, "strace.log")
            result = subprocess.run([strace, "-f", "-qq", "-o", log, "-e",
                                     "trace=open,openat,creat,link,linkat,rename,renameat,renameat2",
                                     tool.sunras] + args, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE,
                                    env=h.with_asan_options(os.environ, "detect_leaks=0"))
            created, linked, renamed = h.raster_files.names_made(
                h.read(log).decode(errors="replace").splitlines(), folder)
            temporaries = [n for n in linked if n.startswith(".sunras")]
            check("%s: no output is created by name while it is written" % name,
                  result.returncode == 0 and created == [] and linked != [],
                  "%s created %s, linked %s" % (result.stderr.decode(), created, linked))
            check("%s: every temporary name is renamed over its target at once" % name,
                  sorted(temporaries) == sorted(n for n in renamed if n.startswith(".sunras")),
                  "linked %s renamed %s" % (temporaries, renamed))
            check("%s: nothing left in the folder" % name, h.leftovers(folder) == [],
                  h.leftovers(folder))

    # Signals that end a batch at any moment: nothing left, over several kills.
    kills = [
        ("SIGTERM", signal.SIGTERM, ["-j", "64"], 0.15),
        ("SIGINT", signal.SIGINT, ["-j", "64"], 0.1),
        ("SIGTERM early", signal.SIGTERM, ["-j", "300"], 0.02),
        ("SIGKILL", signal.SIGKILL, ["-j", "16"], 0.1),
    ]
    for name, sig, jobs, delay in kills:
        left, statuses = [], set()
        for attempt in range(8):
            out = tool.folder("temporaries-kill")
            process = subprocess.Popen([tool.sunras, "decode"] + jobs + ["-o", out] + names * 1,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay * (1 + attempt % 3))
            process.send_signal(sig)
            process.wait(30)
            statuses.add(process.returncode)
            left += h.leftovers(out)
        check("%s in a batch (%s), 8 times: no temporary left" % (name, " ".join(jobs)),
              left == [], "left %s, statuses %s" % (left[:5], statuses))

    # ulimit -f: the write fails with EFBIG, is reported, and nothing is left.
    big = os.path.join(folder, "big.ras")
    h.write(big, raster)
    limit = 64 * 1024
    cases = [
        ("decode to a new file", ["decode", big, os.path.join(folder, "big.ppm")], None),
        ("decode over an old file", ["decode", big, os.path.join(folder, "old.ppm")], b"old"),
        ("encode to a new file", ["encode", os.path.join(folder, "src.ppm"),
                                  os.path.join(folder, "enc.ras")], None),
        ("a batch", ["decode", "-j", "4", "-o", tool.folder("temporaries-batch")] + names[:4],
         None),
    ]
    h.write(os.path.join(folder, "src.ppm"), h.rle_rgb(600, 500)[1])
    for name, args, old in cases:
        target = args[-1] if args[0] == "encode" or "-o" not in args else None
        if target is not None:
            if old is None and os.path.exists(target):
                os.remove(target)
            if old is not None:
                h.write(target, old)
        status, _, error = tool.run(args, preexec_fn=set_limit(resource.RLIMIT_FSIZE, limit))
        out_folder = args[args.index("-o") + 1] if "-o" in args else folder
        kept = target is None or (h.read(target) == old if old is not None
                                  else not os.path.exists(target))
        check("ulimit -f, %s: exit 1, 'File too large', nothing left" % name,
              status == 1 and "File too large" in error and kept and
              h.leftovers(out_folder) == [], "status %s %s left %s" %
              (status, error, h.leftovers(out_folder)))


# --- outputs ------------------------------------------------------------------------------


def suite_outputs(tool):
    folder = tool.folder("outputs")
    raster, expected = h.plain_gray(9, 4)
    source = os.path.join(folder, "in.ras")
    h.write(source, raster)
    picture = os.path.join(folder, "in.pgm")
    h.write(picture, expected)
    os.symlink(folder, os.path.join(tool.work, "outputs-link"), ) if not os.path.lexists(
        os.path.join(tool.work, "outputs-link")) else None
    linked_folder = os.path.join(tool.work, "outputs-link")
    # A PGM named as the raster file encode writes, and other names of it.
    named = os.path.join(folder, "pgm-named.ras")
    h.write(named, expected)
    os.link(named, os.path.join(folder, "hard.ras"))
    os.symlink("pgm-named.ras", os.path.join(folder, "soft.ras"))
    # An output that is one of the inputs is refused and leaves it alone.
    cases = [
        ("encode same.ras same.ras", ["encode", named, named]),
        ("encode x.ras ./x.ras", ["encode", named, os.path.join(folder, ".", "pgm-named.ras")]),
        ("encode x.ras through a symlink to it", ["encode", named, os.path.join(folder, "soft.ras")]),
        ("encode x.ras to a hard link of it", ["encode", named, os.path.join(folder, "hard.ras")]),
        ("decode in.ras in.ras", ["decode", "--format", "pgm", source, source]),
        ("encode - x.ras < x.ras", ["encode", "-", named]),
        ("a batch into a symlink to the input folder", ["encode", "-o", linked_folder, named]),
        ("a tree (-r) into a symlink to its own folder", ["encode", "-r", folder, "-o", linked_folder]),
    ]
    for name, args in cases:
        before_ras, before_pgm = h.read(source), h.read(picture)
        before_named = h.read(named)
        with open(named, "rb") as stdin:
            status, _, error = tool.run(args, stdin=stdin)
        check("%s is refused, the input unchanged" % name,
              status in (1, 2) and "input" in error and h.read(source) == before_ras and
              h.read(picture) == before_pgm and
              h.read(named) == before_named,
              "status %s %s" % (status, error))
    status, _, error = tool.run(["encode", picture, os.path.join(folder, "other.ras")])
    check("an output that is no input is written", status == 0, error)

    # Replacing another user's file keeps its owner, group and mode (root
    # may give it back; the reader it was made for can still read it).
    if os.geteuid() == 0:
        for name, args, out in [
            ("decode", ["decode", "--format", "pgm", source], os.path.join(folder, "theirs.pgm")),
            ("encode", ["encode", picture], os.path.join(folder, "theirs.ras")),
        ]:
            h.write(out, b"old")
            os.chown(out, 65534, 65534)
            os.chmod(out, 0o640)
            status, _, error = tool.run(args + [out])
            kept = os.stat(out)
            check("%s over another user's 0640 file keeps its owner, group and mode" % name,
                  status == 0 and h.read(out) != b"old" and
                  (kept.st_uid, kept.st_gid, kept.st_mode & 0o7777) == (65534, 65534, 0o640),
                  "status %s %s uid %d gid %d mode %o" % (status, error, kept.st_uid,
                                                           kept.st_gid, kept.st_mode & 0o7777))

    # Binary data is not written to a terminal, by name either.
    import pty
    master, slave = pty.openpty()
    try:
        terminal = os.ttyname(slave)
        for name, args, stdout in [
            ("decode to a terminal by its name", ["decode", "-f", "pgm", source, terminal], None),
            ("decode to /proc/self/fd/1 on a terminal",
             ["decode", "-f", "pgm", source, "/proc/self/fd/1"], slave),
            ("encode to /dev/stdout on a terminal", ["encode", picture, "/dev/stdout"], slave),
            ("decode to - on a terminal", ["decode", source, "-"], slave),
        ]:
            status, _, error = tool.run(args, stdout=stdout if stdout is not None else
                                        subprocess.DEVNULL)
            os.set_blocking(master, False)
            try:
                written = os.read(master, 65536)
            except OSError:
                written = b""
            check("%s is refused, nothing written" % name,
                  status == 1 and "terminal" in error and written == b"",
                  "status %s %s %r" % (status, error, written[:20]))
    finally:
        os.close(master)
        os.close(slave)


# --- inputs -------------------------------------------------------------------------------


def png_chunk(kind, data):
    import zlib
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def palette_png(width, height, indexes, entries, alpha=None):
    """An 8-bit palette PNG of the given indexes (row by row), PLTE of entries
    colors and, with alpha, a tRNS chunk."""
    import zlib
    body = b"".join(b"\0" + bytes(indexes[y * width:(y + 1) * width]) for y in range(height))
    chunks = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    chunks += png_chunk(b"PLTE", bytes(range(entries * 3)))
    if alpha is not None:
        chunks += png_chunk(b"tRNS", bytes(alpha))
    chunks += png_chunk(b"IDAT", zlib.compress(body)) + png_chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + chunks


def suite_inputs(tool, shim):
    folder = tool.folder("inputs")
    raster, expected = h.rle_rgb(300, 200)
    source = os.path.join(folder, "in.ras")
    h.write(source, raster)
    ppm = os.path.join(folder, "in.ppm")
    h.write(ppm, expected)
    png = os.path.join(folder, "in.png")
    status, _, error = tool.run(["decode", source, png])
    assert status == 0, error

    # Read errors (EIO at a chosen offset, from a preloaded library).
    # Plain files of 8 and 32 bits: info reads their rows (the palette's
    # use, the pad lanes) through the filter, which sees a short read.
    plain = {}
    for depth in (8, 32):
        rows = bytes((x * 3 + y) % 251 for y in range(50) for x in range(100 * depth // 8))
        plain[depth] = os.path.join(folder, "plain%d.ras" % depth)
        h.write(plain[depth], h.header(100, 50, depth, length=len(rows)) + rows)
    if shim is None:
        print("  skipped: the read error cases need the preloaded library")
    else:
        cases = [
            ("decode of a run-length file", ["decode", source], source, "ppm"),
            ("decode, EIO at once", ["decode", source], source, "ppm", 40),
            ("info", ["info", source], source, None),
            ("info of a plain 8-bit file", ["info", plain[8]], plain[8], None, 3000),
            ("info of a plain 32-bit file", ["info", plain[32]], plain[32], None, 5000),
            ("encode of a PPM", ["encode", ppm], ppm, "ras"),
            ("encode of a PPM, EIO in the header", ["encode", ppm], ppm, "ras", 5),
            ("encode of a PNG", ["encode", png], png, "ras"),
        ]
        for case in cases:
            name, args, bad, ext = case[:4]
            offset = case[4] if len(case) > 4 else os.path.getsize(bad) // 2
            out = os.path.join(folder, "out." + ext) if ext else None
            if out and os.path.exists(out):
                os.remove(out)
            env = h.with_asan_options(os.environ, "verify_asan_link_order=0")
            env.update(LD_PRELOAD=shim, SUNRAS_TEST_EIO_FILE=bad, SUNRAS_TEST_EIO_AFTER=str(offset))
            status, stdout, error = tool.run(args + ([out] if out else []), env=env)
            check("EIO in %s: exit 1, the file and the error named, nothing written" % name,
                  status == 1 and os.path.basename(bad) in error and
                  "Input/output error" in error and (out is None or not os.path.exists(out)),
                  "status %s %s" % (status, error))

    # Spools from a pipe are bounded by what the header can need: a header
    # followed by a pipe that never ends is refused, the spool removed.
    spool = tool.folder("inputs-spool")
    env = dict(os.environ, TMPDIR=spool)
    pam = b"P7\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"
    long_comment = b"P5\n# " + b"a comment past the first bytes " * 4 + b"\n4 2\n255\n"
    endless = [
        # name, the header, what follows it, refused (else encoded from what the rows take)
        ("a PAM header", pam, b"\0", False),
        ("a PNM header with a long comment", long_comment, b"\0", False),
        ("a text PGM header", b"P2\n4 2\n255\n", b"1 2 3 4\n", True),
        ("a PNG signature and IHDR", h.read(png)[:60], b"\0", True),
    ]
    for name, head, filler, refused in endless:
        started = time.monotonic()
        process = subprocess.Popen([tool.sunras, "encode", "-", os.path.join(folder, "e.ras")],
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=env)
        block = filler * ((1 << 20) // len(filler))
        stopped_reading = False  # the tool closed the pipe before the input ended
        try:
            process.stdin.write(head)
            while time.monotonic() - started < 30:
                process.stdin.write(block)
        except BrokenPipeError:
            stopped_reading = True
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
        process.wait(30)
        error = process.stderr.read().decode(errors="replace")
        process.stderr.close()
        check("%s, then an endless pipe: %s at its bound (%.1f s), no spool left" %
              (name, "refused" if refused else "read up", time.monotonic() - started),
              stopped_reading and (process.returncode == 1 and "goes on past" in error if refused
                                   else process.returncode == 0) and os.listdir(spool) == [],
              "status %s %s %s" % (process.returncode, error, os.listdir(spool)))
    for name, data in [("a PAM", pam + bytes(24)), ("a PNM with a long comment", long_comment + bytes(8)),
                       ("a PPM", expected), ("a PNG", h.read(png))]:
        status, _, error = tool.run(["encode", "-", os.path.join(folder, "p.ras")], input=data,
                                    env=env)
        check("%s through a pipe is still read" % name, status == 0, error)

    # Palette indexes past PLTE: refused, with tRNS as without.
    indexes = [0, 1, 2, 3, 1, 0, 7, 1, 2]
    for name, alpha in [("no tRNS", None), ("tRNS", [0, 128, 255, 64])]:
        bad = os.path.join(folder, "bad-index.png")
        h.write(bad, palette_png(3, 3, indexes, 4, alpha))
        out = os.path.join(folder, "bad-index.ras")
        if os.path.exists(out):
            os.remove(out)
        status, _, error = tool.run(["encode", bad, out])
        check("a palette index past PLTE (%s) is refused, nothing written" % name,
              status == 1 and "palette" in error and not os.path.exists(out), error)
        good = os.path.join(folder, "good-index.png")
        h.write(good, palette_png(3, 3, [i % 4 for i in indexes], 4, alpha))
        status, _, error = tool.run(["encode", good, out])
        check("the same picture within PLTE (%s) is written" % name, status == 0, error)

    # info --json on names that are not UTF-8: no abort, valid JSON.
    import json
    for name, raw in [("a Latin-1 name", b"caf\xe9.ras"), ("a lone continuation byte", b"\x80x.ras"),
                      ("a name cut in a UTF-8 sequence", b"\xe2\x82.ras")]:
        path = os.path.join(folder.encode(), raw)
        h.write(path, raster)
        for extra in ([path], [path, source], [os.path.join(folder.encode(), b"missing\xff")]):
            result = subprocess.run([tool.sunras.encode(), b"info", b"--json"] + extra,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                parsed = json.loads(result.stdout.decode("utf-8"))
                ok = result.returncode in (0, 1) and parsed is not None
            except (ValueError, UnicodeDecodeError) as e:
                ok, parsed = False, e
            check("info --json, %s (%d names): JSON, no abort" % (name, len(extra)), ok,
                  "status %s %s %s" % (result.returncode, result.stderr[-200:], parsed))
        os.remove(path)

    # Bytes in memory of pictures above 2 GiB: the 64-bit figure.
    for width, height, depth in [(65535, 40000, 8), (40000, 20000, 24), (1000, 1000, 8)]:
        path = os.path.join(folder, "huge.ras")
        with open(path, "wb") as f:  # a plain file, sparse
            f.write(h.header(width, height, depth))
            f.truncate(32 + (depth * width + 15) // 16 * 2 * height)
        status, stdout, error = tool.run(["info", path])
        stride = (depth * width + 31) // 32 * 4
        check("info of %d x %d x %d says %d bytes in memory" % (width, height, depth,
                                                               stride * height),
              ("%d bytes in memory" % (stride * height)).encode() in stdout, stdout + error.encode())


# --- pad ----------------------------------------------------------------------------------


def rgba_png(width, height, pixels):
    """An 8-bit RGBA PNG of pixels (r, g, b, a tuples, row by row)."""
    import zlib
    body = b"".join(b"\0" + b"".join(bytes(p) for p in pixels[y * width:(y + 1) * width])
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            png_chunk(b"IDAT", zlib.compress(body)) + png_chunk(b"IEND", b""))


def suite_pad(tool):
    """32-bit files the tool wrote from RGBA pictures come back exactly, or
    decode says the pad layout was ambiguous and which one it took."""
    folder = tool.folder("pad")
    width, height = 40, 30
    binary = lambda x, y: 0 if (x + y) % 3 == 0 else 255
    gradient = lambda x, y: (x * 7 + y) % 256
    pictures = {
        "red 0, alpha 0 or 255": [(0, x * 5 % 256, y * 9 % 256, binary(x, y))
                                  for y in range(height) for x in range(width)],
        "red 0, alpha of every level": [(0, x * 5 % 256, y * 9 % 256, gradient(x, y))
                                        for y in range(height) for x in range(width)],
        "red varies": [(x * 3 % 256, x * 5 % 256, y * 9 % 256, gradient(x, y))
                       for y in range(height) for x in range(width)],
    }
    cases = [
        # picture, decode options, exact, words of the warning (None: no warning)
        ("red 0, alpha 0 or 255", [], True, "taken as alpha first"),
        ("red 0, alpha of every level", [], False, "taken as pad last"),
        ("red 0, alpha of every level", ["--alpha", "first"], True, None),
        ("red varies", [], True, None),
    ]
    for name, options, exact, words in cases:
        pixels = pictures[name]
        png = os.path.join(folder, "in.png")
        h.write(png, rgba_png(width, height, pixels))
        ras = os.path.join(folder, "rgba.ras")
        status, _, error = tool.run(["encode", png, ras])
        pam = os.path.join(folder, "back.pam")
        status2, _, warning = tool.run(["decode"] + options + [ras, pam])
        data = h.read(pam) if os.path.exists(pam) else b""
        same = data.endswith(b"ENDHDR\n" + b"".join(bytes(p) for p in pixels)) and \
            b"TUPLTYPE RGB_ALPHA" in data
        said = "ambiguous" in warning and (words or "") in warning and "--pad" in warning
        check("%s, decode %s: %s%s" % (name, " ".join(options) or "as found",
                                       "exact" if exact else "not exact",
                                       ", the warning says '%s'" % words if words else ", no warning"),
              status == 0 and status2 == 0 and same == exact and (said if words else warning == ""),
              error + warning)


# --- memory -------------------------------------------------------------------------------


def suite_memory(tool):
    """A batch on many threads within the address space one job fits."""
    raster, _ = h.rle_rgb(800, 600)
    names = copies(tool.folder("memory-in"), raster, 96)
    limit = set_limit(resource.RLIMIT_AS, 1 << 30)
    out = tool.folder("memory-out")
    status, _, error = tool.run(["decode", "-o", out, "-j", "1"] + names, preexec_fn=limit)
    check("under ulimit -v 1 GiB one job at a time converts all 96", status == 0, error)
    for jobs, fresh in (("8", True), ("64", True), ("64", False), ("300", False)):
        out = tool.folder("memory-out") if fresh else out
        status, _, error = tool.run(["decode", "-o", out, "-j", jobs] + names, preexec_fn=limit)
        check("under ulimit -v 1 GiB, -j %s converts all 96 as well (%s)" %
              (jobs, "new files" if fresh else "replacing them"),
              status == 0 and len(os.listdir(out)) == 96,
              "status %s, %d written, %s" % (status, len(os.listdir(out)), error[-300:]))


# --- usage --------------------------------------------------------------------------------


def suite_usage(tool):
    folder = tool.folder("usage")
    raster, expected = h.plain_gray(9, 4)
    dashed = os.path.join(folder, "-b.ras")
    h.write(dashed, raster)
    h.write(os.path.join(folder, "a.ras"), raster)
    h.write(os.path.join(folder, "in.pgm"), expected)
    out = tool.folder("usage-out")
    os.chdir(folder)
    cases = [
        # name, arguments, status, words in standard error, files made in usage-out
        ("a batch with an operand after --", ["decode", "-o", out, "a.ras", "--", "-b.ras"], 0,
         "", ["a.png", "-b.png"]),
        ("two operands after --", ["decode", "-o", out, "--", "a.ras", "-b.ras"], 0, "",
         ["a.png", "-b.png"]),
        ("info of a name after --", ["info", "--", "-b.ras"], 0, "", []),
        ("info without a file", ["info"], 2, "needs a file", []),
        ("-d 08", ["encode", "-d", "08", "in.pgm", os.path.join(out, "x.ras")], 2,
         "08 not in {1,4,8,24,32}", []),
        ("-d 010 is no 8", ["encode", "-d", "010", "in.pgm", os.path.join(out, "x.ras")], 2,
         "010 not in", []),
        ("-d 8", ["encode", "-d", "8", "in.pgm", os.path.join(out, "x.ras")], 0, "", ["x.ras"]),
    ]
    for name, args, status_wanted, words, made in cases:
        for entry in os.listdir(out):
            os.remove(os.path.join(out, entry))
        status, _, error = tool.run(args)
        check("%s: exit %d%s" % (name, status_wanted, ", '%s'" % words if words else ""),
              status == status_wanted and words in error and sorted(os.listdir(out)) == sorted(made),
              "status %s %s %s" % (status, error, os.listdir(out)))


SUITES = {"temporaries": suite_temporaries, "outputs": suite_outputs, "inputs": suite_inputs,
          "pad": suite_pad, "memory": suite_memory, "usage": suite_usage}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("suite", choices=sorted(SUITES))
    parser.add_argument("--sunras", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shim", help="the preloaded library that fails reads with EIO")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    print(args.suite)
    tool = h.Tool(os.path.abspath(args.sunras), os.path.abspath(args.work))
    if args.suite == "inputs":
        suite_inputs(tool, os.path.abspath(args.shim) if args.shim else None)
    else:
        SUITES[args.suite](tool)
    print("  %d failure(s)" % len(h.FAILURES))
    return 1 if h.FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

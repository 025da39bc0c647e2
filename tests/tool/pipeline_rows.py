#!/usr/bin/env python3
"""The tool on the host pipeline: each input opened by its name once (the
filter's probe and load through /proc/self/fd/N, from the system call log),
outputs that name an open descriptor written into it, symlink loops
refused, and a plain file over 2 GiB whose rows carry no fill byte called
complete (and its decode refused, not written shifted).

usage: pipeline_rows.py SUNRAS WORK_DIR CORPUS_DIR
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_io  # noqa: E402  (the sanitizer options under strace, headers, strace logs)


def run(args, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    return subprocess.run(args, stderr=subprocess.PIPE, **kw)


def opens_of(sunras, work, args, input_name):
    """How often the input's own name is opened, and the /proc/self/fd opens."""
    log = os.path.join(work, "calls.log")
    run(["strace", "-f", "-qq", "-o", log, "-e", "trace=open,openat", sunras] + args, check=True,
        env=host_io.with_asan_options(os.environ, "detect_leaks=0"))
    with open(log) as lines:
        names = host_io.raster_files.names_opened(lines)
    return names.count(input_name), sum(n.startswith("/proc/self/fd/") for n in names)


def check_opens(sunras, work, corpus):
    """Decode and info of corpus files of each kind of pass."""
    failures = []
    out = os.path.join(work, "out.png")
    for name in ["lena-24bit-rle.sun", "lena-8bit-raw.sun", "32bpp.ras", "lena-1bit-rle.sun"]:
        path = os.path.join(corpus, "sunrast-samples", name)
        if not os.path.exists(path):
            continue
        for args in (["decode", path, out], ["info", path]):
            by_name, by_descriptor = opens_of(sunras, work, args, path)
            if by_name != 1 or by_descriptor < 1:
                failures.append(f"{args[0]} {name}: opened by name {by_name} times, "
                                f"through its descriptor {by_descriptor} times")
    # A palette of colors written as PPM, which holds RGB whatever colors are
    # in use, needs no first look at the rows: the probe and one load.
    path = os.path.join(corpus, "sunrast-samples", "4bpp.ras")
    if os.path.exists(path):
        opens = opens_of(sunras, work, ["decode", path, os.path.join(work, "out.ppm")], path)
        if opens != (1, 2):
            failures.append(f"decode 4bpp.ras to PPM: opened by name {opens[0]} times, "
                            f"through its descriptor {opens[1]} times (probe and one load: 2)")
    return failures


def gray_file(path, width=5, height=3):
    rows = b"".join(bytes([(x * 40 + y) % 256 for x in range(width)]) + b"\0" * (width % 2)
                    for y in range(height))
    with open(path, "wb") as f:
        f.write(host_io.header(width, height, 8, length=len(rows)) + rows)


def check_descriptor_outputs(sunras, work):
    """`>> log` through /proc/self/fd/1 or /dev/stdout keeps the log."""
    failures = []
    source = os.path.join(work, "gray.ras")
    gray_file(source)
    for name in ["/proc/self/fd/1", "/dev/stdout", "/dev/fd/1"]:
        log = os.path.join(work, "log.txt")
        with open(log, "wb") as f:
            f.write(b"kept\n")
        with open(log, "ab") as f:
            result = run([sunras, "decode", "--format", "pgm", source, name], stdout=f)
            # (the tool refuses a terminal, not a file opened for appending)
        data = open(log, "rb").read()
        if result.returncode != 0 or not data.startswith(b"kept\nP5"):
            failures.append(f"{name}: exit {result.returncode}, log begins {data[:12]!r}")
    return failures


def check_symlink_loops(sunras, work):
    """A loop, and a chain over 40, fail with ELOOP and stay links."""
    failures = []
    source = os.path.join(work, "gray.ras")
    for links in (2, 41):
        folder = os.path.join(work, f"links-{links}")
        shutil.rmtree(folder, ignore_errors=True)
        os.mkdir(folder)
        names = [os.path.join(folder, f"l{i}.png") for i in range(links)]
        for i, name in enumerate(names):
            following = names[(i + 1) % links] if links == 2 else f"l{i + 1}.png"
            os.symlink(following, name)
        if links != 2:
            os.symlink(os.path.join(folder, "end.png"), os.path.join(folder, f"l{links}.png"))
        result = run([sunras, "decode", source, names[0]], text=True)
        if (result.returncode != 1 or "Too many levels of symbolic links" not in result.stderr
                or not all(os.path.islink(n) for n in names)):
            failures.append(f"{links} links: exit {result.returncode}, {result.stderr.strip()!r}")
    return failures


def check_large_plain_file(sunras, work):
    """Over 2 GiB, odd width, no fill bytes (a sparse file)."""
    path = os.path.join(work, "large-odd.ras")
    width, height = 40001, 53700  # 32 + 40001 * 53700 bytes: past 2^31
    with open(path, "wb") as f:
        f.write(host_io.header(width, height, 8, length=width * height))
        f.truncate(32 + width * height)
    failures = []
    try:
        info = run([sunras, "info", path], text=True)
        if info.returncode != 0 or not info.stdout.rstrip().endswith("no fill byte, complete"):
            failures.append(f"info: exit {info.returncode}, {info.stdout.strip()!r}")
        out = os.path.join(work, "large-odd.pgm")
        decode = run([sunras, "decode", path, out], text=True)
        if decode.returncode != 1 or "no fill byte" not in decode.stderr or os.path.exists(out):
            failures.append(f"decode: exit {decode.returncode}, {decode.stderr.strip()!r}")
    finally:
        os.remove(path)
    return failures


def main():
    sunras, work, corpus = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    checks = [check_descriptor_outputs, check_symlink_loops, check_large_plain_file]
    failures = []
    if shutil.which("strace"):
        failures += check_opens(sunras, work, corpus)
    else:
        print("no strace: the input opens are not checked")
    for check in checks:
        failures += check(sunras, work)
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""sunras encode on hostile inputs: headers that claim gigabytes in a few
bytes, inputs that are not pictures, endless inputs. Each is refused with a
message naming the input and exit status 1, leaves no output, and runs
within an address-space limit (so an allocation sized from a header fails
the test) and a time limit (so an endless read does too).

usage: bounded_inputs.py SUNRAS WORK_DIR [--no-limit]
  --no-limit   no address-space limit (a sanitized build reserves more)
"""
import os
import resource
import struct
import subprocess
import sys
import zlib

LIMIT = 512 << 20  # bytes of address space
SECONDS = 20


def png(width, height, bit_depth, color_type, idat=b"", interlace=0):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, interlace)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) +
            chunk(b"IEND", b""))


USE_LIMIT = "--no-limit" not in sys.argv


def limited():
    if USE_LIMIT:
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


def run(arguments, stdin=None):
    try:
        result = subprocess.run(arguments, stdin=stdin, capture_output=True, timeout=SECONDS,
                                preexec_fn=limited)
    except subprocess.TimeoutExpired:
        return None, "timed out"
    return result.returncode, result.stderr.decode(errors="replace")


def main():
    sunras, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    # A little deflate data: a stream of zeros, cut short.
    zeros = zlib.compress(bytes(4096))[:12]
    cases = [
        ("PNG 65535 x 65535 RGBA16", png(65535, 65535, 16, 6, zeros)),
        ("PNG 65535 x 65535 RGBA16 interlaced", png(65535, 65535, 16, 6, zeros, interlace=1)),
        ("PNG 65535 x 65535 gray", png(65535, 65535, 8, 0, zeros)),
        ("PNG wider than a raster file", png(70000, 1, 8, 0, zeros)),
        ("PNG cut short in its pixel data",
         png(4000, 4000, 8, 0, zlib.compress(bytes(4001 * 4000))[:8000])),
        ("PGM 65535 x 65535 maxval 65535", b"P5 65535 65535 65535\n"),
        ("PPM 65535 x 65535", b"P6\n65535 65535\n255\n"),
        ("PBM 65535 x 65535", b"P4 65535 65535\n"),
        ("PAM 65535 x 65535 RGBA16",
         b"P7\nWIDTH 65535\nHEIGHT 65535\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
        ("plain PGM 65535 x 65535", b"P2 65535 65535 255\n0 1 2\n"),
        ("plain PPM 65535 x 65535", b"P3 65535 65535 255\n1 2 3\n"),
        ("PAM header without end", b"P7\n" + b"# comment\n" * 10000),
        ("PGM header of one endless comment", b"P5 #" + b"x" * 100000),
        ("not a picture", b"GIF89a" + bytes(100)),
    ]
    failures = []
    for name, content in cases:
        path = os.path.join(work, "hostile")
        with open(path, "wb") as f:
            f.write(content)
        for extra in ([], ["--rle"], ["--depth", "8"], ["--depth", "8", "--rle"]):
            for via in ("file", "stdin"):
                out = os.path.join(work, "out.ras")
                if os.path.exists(out):
                    os.remove(out)
                if via == "file":
                    status, said = run([sunras, "encode"] + extra + [path, out])
                    named = path
                else:
                    with open(path, "rb") as f:
                        status, said = run([sunras, "encode"] + extra + ["-", out], stdin=f)
                    named = "-"
                label = "%s (%s, %s)" % (name, " ".join(extra) or "plain", via)
                if status != 1 or ("sunras: %s: " % named) not in said or os.path.exists(out):
                    failures.append("%s: exit %s, %r" % (label, status, said.strip()))
                elif "memory" in said or "Aborted" in said:
                    failures.append("%s: ran out of memory: %r" % (label, said.strip()))
    # Valid pictures a raster file cannot hold: the refusal names the side
    # over 65535 pixels and the limit, whatever the input's format.
    for name, content, says in [
            ("PNG 65536 x 1", png(65536, 1, 8, 0, zlib.compress(bytes(65537))), "65536 pixels wide"),
            ("PNG 1 x 65536", png(1, 65536, 8, 0, zlib.compress(bytes(2 * 65536))), "65536 pixels tall"),
            ("PNG 70000 x 65536", png(70000, 65536, 8, 0, zeros), "70000 pixels wide and 65536 tall"),
            ("PGM 65536 x 1", b"P5 65536 1 255\n" + bytes(65536), "65536 pixels wide"),
            ("PBM 1 x 65536", b"P4 1 65536\n" + bytes(65536), "65536 pixels tall")]:
        path = os.path.join(work, "large")
        with open(path, "wb") as f:
            f.write(content)
        status, said = run([sunras, "encode", path, os.path.join(work, "out.ras")])
        if status != 1 or ("a picture %s cannot be saved" % says) not in said or \
                "at most 65535 pixels a side" not in said:
            failures.append("%s: exit %s, %r" % (name, status, said.strip()))
    # Endless inputs that are not pictures end after their first bytes.
    out = os.path.join(work, "out.ras")
    status, said = run([sunras, "encode", "/dev/zero", out])
    if status != 1 or "not a PNG, PNM or PAM file" not in said:
        failures.append("/dev/zero: exit %s, %r" % (status, said.strip()))
    with open("/dev/zero", "rb") as zero:
        status, said = run([sunras, "encode", "-", out], stdin=zero)
    if status != 1 or "not a PNG, PNM or PAM file" not in said:
        failures.append("/dev/zero on standard input: exit %s, %r" % (status, said.strip()))
    # A picture followed by an endless stream: spooled no further than its
    # header's rows, encoded, and done.
    status, said = run(["bash", "-c", "(printf 'P5\\n4 2\\n255\\n'; cat /dev/zero) | '%s' encode - '%s'"
                        % (sunras, out)])
    if status != 0 or not os.path.exists(out):
        failures.append("a PGM followed by endless bytes: exit %s, %r" % (status, said.strip()))
    if os.path.exists(out):
        os.remove(out)
    leftovers = [n for n in os.listdir(work) if n.startswith(".") or "tmp" in n]
    if leftovers:
        failures.append("files left behind: %s" % leftovers)
    for failure in failures:
        print("FAIL:", failure)
    print("%d hostile inputs, %s" % (len(cases), "all refused" if not failures else "failures above"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

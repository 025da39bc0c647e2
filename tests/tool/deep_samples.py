#!/usr/bin/env python3
"""sunras encode on files with samples deeper than 8 bits written by other
programs: 16-bit PNG from ImageMagick and from netpbm's pnmtopng, PPM and
PAM of maxval 65535 and PGM of maxval 1023 from netpbm's pamdepth. Each
gives the samples rounded to 8 bits, round(v * 255 / maxval), with a
warning that counts the changed samples; samples that 8 bits give back
exactly (16-bit multiples of 257, an 8-bit picture that pamdepth scaled
up) give no warning.

usage: deep_samples.py SUNRAS WORK_DIR CONVERT
"""
import os
import random
import subprocess
import sys


def ppm16(path, width, height, values, channels=3):
    magic = b"P6" if channels == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n65535\n" % (magic, width, height))
        f.write(b"".join(v.to_bytes(2, "big") for v in values))


def samples8(path):
    """The samples of an 8-bit binary PGM or PPM."""
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    return list(data[at + 1:])


def run(arguments):
    result = subprocess.run(arguments, capture_output=True)
    return result.returncode, result.stderr.decode(errors="replace")


def main():
    sunras, work, convert = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(work, exist_ok=True)
    path = lambda name: os.path.join(work, name)
    random.seed(7)
    width, height = 23, 9
    count = width * height * 3
    rough = [random.randrange(65536) for _ in range(count)]
    exact = [random.randrange(256) * 257 for _ in range(count)]
    ppm16(path("rough.ppm"), width, height, rough)
    ppm16(path("exact.ppm"), width, height, exact)
    gray = [random.randrange(256) for _ in range(width * height)]
    with open(path("gray8.pgm"), "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height) + bytes(gray))

    def expect(values, maxval):
        return [(v * 255 + maxval // 2) // maxval for v in values]

    def shell(command):
        return subprocess.run(command, shell=True, capture_output=True).returncode == 0

    cases = []  # (name, file, expected 8-bit samples, whether a warning is due)
    for name, values in (("rough", rough), ("exact", exact)):
        src = path(name + ".ppm")
        warns = name == "rough"
        if shell("'%s' '%s' -depth 16 '%s'" % (convert, src, path(name + "-im.png"))):
            cases.append(("ImageMagick 16-bit PNG, " + name, path(name + "-im.png"), expect(values, 65535), warns))
        if shell("pnmtopng '%s' > '%s'" % (src, path(name + "-netpbm.png"))):
            cases.append(("pnmtopng 16-bit PNG, " + name, path(name + "-netpbm.png"), expect(values, 65535), warns))
        if shell("pamtopam < '%s' > '%s'" % (src, path(name + ".pam"))):
            cases.append(("pamtopam PAM maxval 65535, " + name, path(name + ".pam"), expect(values, 65535), warns))
        cases.append(("PPM maxval 65535, " + name, src, expect(values, 65535), warns))
    if shell("pamdepth 1023 '%s' > '%s'" % (path("gray8.pgm"), path("gray1023.pgm"))):
        # pamdepth's own values, read back through netpbm as plain text;
        # scaled up from 8 bits, they round back to the 8-bit picture.
        text = subprocess.run("pnmtoplainpnm '%s'" % path("gray1023.pgm"), shell=True,
                              capture_output=True).stdout.split()
        levels = [int(v) for v in text[4:]]
        cases.append(("pamdepth PGM maxval 1023", path("gray1023.pgm"), expect(levels, 1023), False))
        if expect(levels, 1023) != gray:
            print("FAIL: pamdepth's levels do not round back to the 8-bit picture")
            return 1

    failures = []
    for name, source, expected, should_warn in cases:
        ras, back = path("out.ras"), path("back.pnm")
        status, said = run([sunras, "encode", source, ras])
        if status != 0:
            failures.append("%s: exit %d, %s" % (name, status, said.strip()))
            continue
        status, decode_said = run([sunras, "decode", "--format", "pnm", ras, back])
        got = samples8(back) if status == 0 else None
        if got is not None and len(got) != len(expected):
            # A gray picture decoded as PPM gives three samples a pixel.
            got = got[::3] if len(got) == 3 * len(expected) else got
        if got != expected:
            first = next((i for i, (a, b) in enumerate(zip(got or [], expected)) if a != b), None)
            failures.append("%s: samples differ (first at %s)" % (name, first))
        warned = "warning" in said
        if warned != should_warn:
            failures.append("%s: warning %s expected, got %r" % (name, "" if should_warn else "not", said))
        # --quiet: no warning; --strict: refused, nothing written, where samples change.
        status, said = run([sunras, "encode", "--quiet", source, ras])
        if status != 0 or said:
            failures.append("%s --quiet: exit %d, %r" % (name, status, said))
        os.remove(ras)
        status, said = run([sunras, "encode", "--strict", source, ras])
        if should_warn and (status != 1 or "--strict" not in said or os.path.exists(ras)):
            failures.append("%s --strict: exit %d, %r" % (name, status, said))
        if not should_warn and status != 0:
            failures.append("%s --strict: exit %d, %r" % (name, status, said))
    for failure in failures:
        print("FAIL:", failure)
    print("%d deep-sample files from other programs, %s" % (len(cases), "all right" if not failures else "failures above"))
    return 1 if failures or not cases else 0


if __name__ == "__main__":
    sys.exit(main())

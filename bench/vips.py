#!/usr/bin/python3
"""The libvips module against libvips' own PPM loader and ImageMagick's
loader (magickload), as whole processes, one run each round:

  vips copy x.ras x.v           the module (rasload), a 4000 x 4000 24-bit type 1 file
  vips copy x.ppm x.v           the same picture as PPM (libvips' ppmload)
  vips magickload x.ras x.v     the raster file through ImageMagick
  vipsthumbnail -s 128 x.ras    and of x.ppm (vipsthumbnail cannot be made to
                                take magickload while the module is there)

Each job runs RUNS times in turns (one of each a round, so that a busy
machine slows all alike); the medians, their ratios beside the targets
(copy within 1.25x of the PPM's and at least 3x faster than magickload;
the thumbnail within 1.5x of the PPM's) and each job's max RSS are
printed. Then vips copy and vipsthumbnail of a 30000 x 30000 24-bit file
(2.7 GB; target: max RSS under 200 MB), and the corpus (../shared/corpus)
read by the module and by magickload against the reference pictures:
right, refused or wrong; and three corpus pictures saved by the module
(plain and run-length) and by magicksave: the depth and type written, the
size, and whether sunras decode and netpbm read them back.

The module is loaded from the build tree through a scratch libvips home
(tests/vips/make_vipshome.sh), beside the system's modules.

usage: bench/vips.py [BUILD_DIR]   (default build/)
  RUNS=n        timed runs of each (5)
  BENCH_DIR=d   where the files go ($TMPDIR/sunras-vips-bench)
  HUGE=0        leaves out the 30000 x 30000 file
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

from bench_support import ROOT, build_dir, rounds, work_dir

sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from raster_files import photo  # noqa: E402

BUILD = build_dir()
RUNS = rounds(5)
HUGE = os.environ.get("HUGE", "1") != "0"
WORK = work_dir("vips")
CORPUS = os.environ.get("SUNRAS_CORPUS_DIR", os.path.join(ROOT, "..", "shared", "corpus"))
TOOL = os.path.join(BUILD, "tool", "sunras")
MODULE = os.path.join(BUILD, "vips", "vips-sunras.so")
HOME = os.path.join(WORK, "vipshome")
ENV = dict(os.environ, VIPSHOME=HOME)


def process(args):
    """One whole process: its seconds and max RSS in MB, as /usr/bin/time
    sees it (the ru_maxrss of a process this one starts would count this
    process's own pages)."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", rss.name, *args],
                              env=ENV, stdout=subprocess.DEVNULL, stderr=err)
        seconds = time.perf_counter() - start
        if done.returncode != 0:
            err.seek(0)
            raise SystemExit(f"{' '.join(args)} failed: {err.read().decode()}")
        return seconds, int(rss.read().split()[-1]) / 1024


def pictures():
    ppm = os.path.join(WORK, "x.ppm")
    ras = os.path.join(WORK, "x.ras")
    if not os.path.exists(ras):
        Image.fromarray(photo(4000, 4000)).save(ppm)
        subprocess.run([TOOL, "encode", "-q", "--depth", "24", ppm, ras], check=True)
    return ras, ppm


def huge_file():
    """30000 x 30000 24-bit type 1, a band of photo rows repeated."""
    path = os.path.join(WORK, "huge.ras")
    width = height = 30000
    if not os.path.exists(path):
        band = photo(1000, width)[:, :, ::-1].tobytes()  # the file's order: blue, green, red
        with open(path, "wb") as out:
            out.write(np.array([0x59A66A95, width, height, 24, width * height * 3, 1, 0, 0],
                               dtype=">u4").tobytes())
            for _ in range(height // 1000):
                out.write(band)
    return path


def medians(jobs):
    times = {name: [] for name in jobs}
    rss = {name: 0.0 for name in jobs}
    for _ in range(RUNS + 1):
        for name, args in jobs.items():
            seconds, mb = process(args)
            times[name].append(seconds)
            rss[name] = max(rss[name], mb)
    # The first round warms the page cache up.
    return {name: statistics.median(values[1:]) for name, values in times.items()}, rss


def corpus_verdicts():
    """(file, the module's verdict, magickload's) for every corpus file."""
    rows = []
    out = os.path.join(WORK, "corpus.png")
    for folder in sorted(os.listdir(CORPUS)):
        base = os.path.join(CORPUS, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if not name.endswith((".ras", ".sun")):
                continue
            path = os.path.join(base, name)
            reference = np.asarray(Image.open(os.path.splitext(path)[0] + ".png").convert("RGB"))
            verdicts = []
            for command in (["vips", "copy", path, out], ["vips", "magickload", path, out]):
                if os.path.exists(out):
                    os.remove(out)
                done = subprocess.run(command, env=ENV, capture_output=True)
                if done.returncode != 0 or not os.path.exists(out):
                    verdicts.append("refused")
                    continue
                got = np.asarray(Image.open(out).convert("RGB"))
                verdicts.append("right" if got.shape == reference.shape
                                and (got == reference).all() else "wrong")
            rows.append((f"{folder}/{name}", *verdicts))
    return rows


def read_back(path, reference, out):
    """Whether the tool and netpbm read path back as reference."""
    verdicts = []
    for command in ([TOOL, "decode", "-q", path, out + ".png"], ["rasttopnm", path]):
        done = subprocess.run(command, capture_output=True)
        if done.returncode != 0:
            verdicts.append("refused")
            continue
        if command[0] == "rasttopnm":
            with open(out + ".pnm", "wb") as pnm:
                pnm.write(done.stdout)
        got = np.asarray(Image.open(out + (".png" if command[0] == TOOL else ".pnm"))
                         .convert("RGB"))
        verdicts.append("right" if (got == reference).all() else "wrong")
    return verdicts


def save_table():
    """Corpus pictures saved by the module (plain and run-length) and by
    magicksave: the file written and whether it reads back."""
    rows = []
    out = os.path.join(WORK, "saved")
    for name in ("sunrast-samples/lena-24bit-raw.png", "sunrast-samples/4bpp.png",
                 "zigimg-fixtures/sample-blackwhite.png"):
        png = os.path.join(CORPUS, name)
        reference = np.asarray(Image.open(png).convert("RGB"))
        for saver, command in (("rassave", ["vips", "copy", png, out + ".ras"]),
                               ("rassave rle", ["vips", "copy", png, out + ".ras[rle]"]),
                               ("magicksave", ["vips", "magicksave", png, out + ".ras",
                                               "--format", "SUN"])):
            subprocess.run(command, env=ENV, check=True, capture_output=True)
            with open(out + ".ras", "rb") as written:
                head = np.frombuffer(written.read(32), dtype=">u4")
            rows.append((name.split("/")[1], saver, int(head[3]), int(head[5]),
                         os.path.getsize(out + ".ras"), *read_back(out + ".ras", reference, out)))
    return rows


def main():
    os.makedirs(WORK, exist_ok=True)
    subprocess.run(["sh", os.path.join(ROOT, "tests", "vips", "make_vipshome.sh"), MODULE, HOME],
                   check=True)
    ras, ppm = pictures()
    v = os.path.join(WORK, "out.v")
    thumb = os.path.join(WORK, "thumb.png")
    load = os.getloadavg()[0]
    print(f"{os.cpu_count()} cores, load average {load:.1f}; medians of {RUNS} runs; "
          f"4000 x 4000 24-bit type 1 ({os.path.getsize(ras) / 1e6:.0f} MB)")
    times, rss = medians({
        "copy ras": ["vips", "copy", ras, v],
        "copy ppm": ["vips", "copy", ppm, v],
        "copy magick": ["vips", "magickload", ras, v],
        "thumb ras": ["vipsthumbnail", "-s", "128", ras, "-o", thumb],
        "thumb ppm": ["vipsthumbnail", "-s", "128", ppm, "-o", thumb],
    })
    for name, seconds in times.items():
        print(f"  {name:14s} {seconds * 1000:8.1f} ms   max RSS {rss[name]:7.1f} MB")
    print(f"  vips copy: raster / PPM           {times['copy ras'] / times['copy ppm']:5.2f}x"
          "  (target <= 1.25x)")
    print(f"  vips copy: magickload / raster    {times['copy magick'] / times['copy ras']:5.2f}x"
          "  (target >= 3x)")
    print(f"  vipsthumbnail: raster / PPM       {times['thumb ras'] / times['thumb ppm']:5.2f}x"
          "  (target <= 1.5x)")

    if HUGE:
        huge = huge_file()
        huge_ppm = os.path.join(WORK, "huge.ppm")
        if not os.path.exists(huge_ppm):
            subprocess.run([TOOL, "decode", "-q", huge, huge_ppm], check=True)
        print(f"\n  30000 x 30000 24-bit type 1 ({os.path.getsize(huge) / 1e9:.1f} GB), one run "
              "each, beside the same picture as PPM:")
        for name, args in (("vips copy x.ras x.v", ["vips", "copy", "{}", v]),
                           ("vipsthumbnail -s 128", ["vipsthumbnail", "-s", "128", "{}", "-o",
                                                      thumb])):
            seconds, mb = process([a.format(huge) for a in args])
            ppm_seconds, ppm_mb = process([a.format(huge_ppm) for a in args])
            print(f"  {name:22s} {seconds:6.2f} s   max RSS {mb:7.1f} MB  (target < 200 MB);"
                  f"  PPM {ppm_seconds:6.2f} s, {ppm_mb:7.1f} MB")
        os.remove(v)

    if os.path.isdir(CORPUS):
        rows = corpus_verdicts()
        print("\n  corpus: file, rasload (this module), magickload")
        for row in rows:
            print(f"  {row[0]:42s} {row[1]:8s} {row[2]}")
        for column, name in ((1, "rasload"), (2, "magickload")):
            counts = {k: sum(1 for r in rows if r[column] == k)
                      for k in ("right", "refused", "wrong")}
            print(f"  {name:11s} right {counts['right']:2d}, refused {counts['refused']:2d}, "
                  f"wrong {counts['wrong']:2d}")
        print("\n  saves: picture, saver, depth, type, bytes, read back by sunras decode, rasttopnm")
        for row in save_table():
            print(f"  {row[0]:24s} {row[1]:12s} {row[2]:3d} {row[3]:2d} {row[4]:9d}  "
                  f"{row[5]:8s} {row[6]}")


main()

#!/usr/bin/python3
"""The OpenImageIO plugin's speed and memory, side by side with the Python
module, the tool and OpenImageIO's own readers, on pictures made here:

  1. In one process (OIIO's Python module, the plugin from the build tree),
     on a 4000 x 4000 24-bit type 1 file and the same picture as PNG:
       sunras.read(FILE)                            the Python module
       ImageInput.open(FILE).read_image("uint8")    the plugin
       ImageInput.open(PNG).read_image("uint8")     OIIO's PNG reader
     medians of RUNS rounds after a warm-up (each round times every case
     once, so that a busy machine slows them alike), and the ratios beside
     the targets: read_image within 1.25x of sunras.read, and at least 3x
     faster than the PNG read.
  2. Whole processes, file to file, in one hyperfine run: `oiiotool FILE -o
     x.tif` (OIIO's TIFF writer, its default zip compression; and with
     --compression none) beside `sunras decode FILE x.png` (the tool's PNG
     writer, zlib's default level); the ratio beside the target (oiiotool
     at least as fast). Each one's max RSS.
  3. With HUGE=1: the max RSS of `oiiotool --native big.ras -o big.tif` on
     a 30000 x 30000 24-bit type 1 file (2.7 GB), beside the same for the
     picture as TIFF, and of read_scanline over every row; HUGE_FLOAT=1 adds
     oiiotool without --native (it holds the picture as float: about 14 GB).

usage: bench/oiio.py [BUILD_DIR]   (default build/)
  RUNS=n        timed rounds (7)
  HUGE=1        section 3 (about 9 GB of disk and 5 GB of memory)
  HUGE_FLOAT=1  and oiiotool's float reads in it (about 14 GB of memory each)
  BENCH_DIR=d   where the files go ($TMPDIR/sunras-oiio-bench)
"""
import json
import os
import subprocess
import sys

from bench_support import build_dir, medians, photo_files, rounds, work_dir

BUILD = build_dir()
RUNS = rounds(7)
WORK = work_dir("oiio")
TOOL = os.path.join(BUILD, "tool", "sunras")
PLUGINS = os.path.join(BUILD, "oiio", "plugins")

# Before OpenImageIO is loaded: the plugin of the build tree.
os.environ["OIIO_LIBRARY_PATH"] = PLUGINS
sys.path.insert(0, os.path.join(BUILD, "python"))
ENV = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))

import OpenImageIO as oiio  # noqa: E402

import sunras  # noqa: E402


def read_image(path):
    image = oiio.ImageInput.open(path)
    pixels = image.read_image("uint8")
    image.close()
    return pixels


def max_rss_mb(command):
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], env=ENV,
                            capture_output=True, text=True, check=True)
    return int(result.stderr.split()[-1]) / 1024


def in_process(ras, png):
    assert (read_image(ras) == sunras.read(ras)).all(), "the plugin reads what sunras reads"
    got = medians({"module": lambda: sunras.read(ras), "plugin": lambda: read_image(ras),
                   "png": lambda: read_image(png)}, RUNS)
    print(f"1. in one process, medians of {RUNS} rounds: 4000 x 4000, 24-bit type 1 "
          f"({os.path.getsize(ras) / 1e6:.0f} MB), PNG {os.path.getsize(png) / 1e6:.0f} MB")
    for key, name in (("module", "sunras.read(FILE)"),
                      ("plugin", "ImageInput.open(FILE).read_image('uint8')"),
                      ("png", "ImageInput.open(PNG).read_image('uint8'), OIIO's")):
        print(f"  {name:52s} {got[key] * 1000:8.1f} ms")
    print(f"  read_image / sunras.read:      {got['plugin'] / got['module']:5.2f}x"
          "  (target <= 1.25x)")
    print(f"  PNG read / read_image:         {got['png'] / got['plugin']:5.2f}x"
          "  (target >= 3x)")


def whole_processes(ras):
    tif, none, out = (os.path.join(WORK, n) for n in ("out.tif", "none.tif", "out.png"))
    commands = {
        "oiiotool FILE -o x.tif (zip)": f"oiiotool {ras} -o {tif}",
        "oiiotool FILE --compression none -o x.tif": f"oiiotool {ras} --compression none -o {none}",
        "sunras decode FILE x.png": f"{TOOL} decode -q {ras} {out}",
    }
    report = os.path.join(WORK, "hyperfine.json")
    subprocess.run(["hyperfine", "-N", "-w", "1", "-r", str(RUNS), "--export-json", report,
                    *commands.values()], env=ENV, check=True, capture_output=True)
    with open(report) as f:
        results = {r["command"]: r["median"] for r in json.load(f)["results"]}
    print(f"\n2. whole processes, file to file (hyperfine, medians of {RUNS}):")
    for name, command in commands.items():
        rss = max_rss_mb(command.split())
        print(f"  {name:44s} {results[command] * 1000:8.0f} ms  {rss:6.0f} MB")
    zip_tif, png = results[commands["oiiotool FILE -o x.tif (zip)"]], results[
        commands["sunras decode FILE x.png"]]
    print(f"  sunras decode to PNG / oiiotool to TIFF (zip): {png / zip_tif:5.2f}x"
          "  (target >= 1x)")


def huge():
    big = os.path.join(WORK, "big.ras")
    width = height = 30000
    if not os.path.exists(big):
        row = bytes(i % 251 for i in range(width * 3))
        with open(big, "wb") as f:
            header = [0x59A66A95, width, height, 24, width * height * 3, 1, 0, 0]
            f.write(b"".join(v.to_bytes(4, "big") for v in header))
            for _ in range(height):
                f.write(row)
    tif, out = os.path.join(WORK, "big.tif"), os.path.join(WORK, "big-out.tif")
    if not os.path.exists(tif):
        subprocess.run(["oiiotool", "--native", big, "-o", tif], env=ENV, check=True)
    print(f"\n3. max RSS, 30000 x 30000 24-bit ({os.path.getsize(big) / 1e9:.1f} GB of pixels):")
    cases = [
        ("oiiotool --native big.ras -o big.tif", ["oiiotool", "--native", big, "-o", out]),
        ("oiiotool --native big.tif -o big.tif", ["oiiotool", "--native", tif, "-o", out]),
        ("read_scanline over every row (Python)",
         [sys.executable, "-c", "import OpenImageIO as o, sys\n"
          "i = o.ImageInput.open(sys.argv[1])\n"
          "for y in range(i.spec().height): i.read_scanline(y, 0, 'uint8')\n", big])]
    if os.environ.get("HUGE_FLOAT") == "1":
        cases += [("oiiotool big.ras -o big.tif", ["oiiotool", big, "-o", out]),
                  ("oiiotool big.tif -o big.tif", ["oiiotool", tif, "-o", out])]
    for name, command in cases:
        print(f"  {name:44s} {max_rss_mb(command):8.0f} MB")
        if os.path.exists(out):
            os.remove(out)


def main():
    os.makedirs(WORK, exist_ok=True)
    ras, png = photo_files(BUILD, WORK)
    load = os.getloadavg()[0]
    print(f"{os.cpu_count()} cores, load {load:.1f}; OpenImageIO {oiio.VERSION_STRING}")
    in_process(ras, png)
    whole_processes(ras)
    if os.environ.get("HUGE") == "1":
        huge()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Raster files read by Pillow's own reader and through sunras.pillow, side
by side: the corpus (against each file's reference PNG) and files that
sunras writes at every depth and type (against the pixels written).

usage: bench/pillow_readers.py [BUILD_DIR] [CORPUS_DIR]
Prints a Markdown table: "right", "wrong: N of M pixels differ" or
"refused: the reader's message".
"""
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
CORPUS = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "..", "shared", "corpus")
sys.path.insert(0, os.path.join(BUILD, "python"))

import numpy as np  # noqa: E402
from PIL import Image, SunImagePlugin  # noqa: E402

import sunras  # noqa: E402
import sunras.pillow  # noqa: E402


def pillows_own(path):
    with open(path, "rb") as f:
        image = SunImagePlugin.SunImageFile(f)
        image.load()
        return image.convert("RGB")


def through_plugin(path):
    with Image.open(path) as image:
        assert isinstance(image, sunras.pillow.SunrasImageFile)
        return image.convert("RGB")


def verdict(read, path, expected):
    try:
        got = np.asarray(read(path))
    except Exception as error:  # noqa: BLE001 - the message is the result
        return f"refused: {str(error).splitlines()[0][:60]}"
    if got.shape != expected.shape:
        return f"wrong: size {got.shape[1]} x {got.shape[0]}"
    differ = int((got != expected).any(axis=-1).sum())
    return "right" if differ == 0 else f"wrong: {differ} of {got.shape[0] * got.shape[1]} pixels differ"


def written_files(folder):
    """(name, path, expected RGB) of files sunras writes, odd widths so that
    rows carry a fill byte."""
    rng = np.random.default_rng(5)
    height, width = 11, 37
    pictures = {
        1: (rng.integers(0, 2, (height, width)).astype(bool), None),
        4: (rng.integers(0, 12, (height, width)).astype(np.uint8),
            rng.integers(0, 256, (12, 3), dtype=np.uint8)),
        8: (rng.integers(0, 200, (height, width)).astype(np.uint8),
            rng.integers(0, 256, (200, 3), dtype=np.uint8)),
        24: (rng.integers(0, 256, (height, width, 3), dtype=np.uint8), None),
        32: (rng.integers(0, 256, (height, width, 3), dtype=np.uint8), None),
    }
    for depth, (array, palette) in pictures.items():
        if array.dtype == bool:
            expected = np.stack([np.where(array, 255, 0).astype(np.uint8)] * 3, axis=-1)
        elif palette is not None:
            expected = palette[array]
        else:
            expected = array
        for rle in (False, True):
            path = os.path.join(folder, f"sunras-{depth}-{'t2' if rle else 't1'}.ras")
            sunras.write(path, array, depth=depth, rle=rle, palette=palette)
            yield f"sunras write, depth {depth}, type {2 if rle else 1}", path, expected


def main():
    rows = []
    for folder, _, names in sorted(os.walk(CORPUS)):
        for name in sorted(names):
            base, ext = os.path.splitext(name)
            png = os.path.join(folder, base + ".png")
            if ext in (".ras", ".sun") and os.path.exists(png):
                path = os.path.join(folder, name)
                expected = np.asarray(Image.open(png).convert("RGB"))
                rows.append((f"corpus {os.path.basename(folder)}/{name}", path, expected))
    with tempfile.TemporaryDirectory() as folder:
        rows += list(written_files(folder))
        print("| file | Pillow's own reader | sunras.pillow |")
        print("|---|---|---|")
        for name, path, expected in rows:
            print(f"| {name} | {verdict(pillows_own, path, expected)} | "
                  f"{verdict(through_plugin, path, expected)} |")


if __name__ == "__main__":
    main()

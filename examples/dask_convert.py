#!/usr/bin/python3
"""Converts raster files to PNG on a Dask cluster, through the sunras module.

    dask_convert.py --scheduler tcp://HOST:8786 -o OUT/ IN.ras...   on a cluster
    dask_convert.py --workers 4 -o OUT/ IN.ras...                  on this machine

Each input becomes OUT/NAME.png, with the pixels ``sunras decode`` writes
(gray, RGB, or RGB with alpha where a 32-bit pad byte varies), written
under a temporary name beside it and renamed when complete. The files are
read and written by the workers, so on a cluster the input and output
folders must be on storage every worker sees under the same names (NFS, a
cluster file system), and every worker needs the sunras package installed
(``pip install .`` of the project, as on the machine running this script)
and Pillow. A folder operand stands for the raster files in it (not below).

The inputs go out in tasks of ``--batch`` files, at most a few tasks per
worker thread at a time, so millions of files do not crowd the scheduler.
Every input is accounted for at the end: converted, converted from an
incomplete file (its missing rows black, as ``sunras decode`` writes them),
or failed with the reason, also when its worker died (Dask gives the task to
another worker, and gives up on it after the scheduler's
``distributed.scheduler.allowed-failures`` deaths). A line on
standard error names each failed file, then a summary.

Exit status: 0 all converted; 1 a file failed; 2 wrong usage; 3 none
failed, some were incomplete (as ``sunras decode``'s).
"""
from __future__ import annotations

import argparse
import itertools
import os
import sys
import time
from typing import Iterator, NamedTuple, Optional

RASTER_SUFFIXES = (".ras", ".sun", ".rs", ".im1", ".im8", ".im24", ".im32")


class Outcome(NamedTuple):
    """What became of one input: ``status`` is "ok", "incomplete" or
    "failed"; ``message`` says why for the last two."""

    source: str
    target: str
    status: str
    message: str = ""


def write_png(pixels, target: str) -> None:
    """Writes pixels as a PNG: a temporary file beside target, renamed."""
    from PIL import Image

    mode = "L" if pixels.ndim == 2 else {3: "RGB", 4: "RGBA"}[pixels.shape[2]]
    folder, name = os.path.split(target)
    temporary = os.path.join(folder, f".{name}.{os.getpid()}.tmp")
    try:
        Image.fromarray(pixels, mode).save(temporary, format="PNG")
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def convert_one(source: str, target: str) -> tuple[str, str, str, str]:
    """Decodes source through sunras and writes target; never raises for a
    bad input, so that the batch goes on. The fields of an Outcome, as a
    plain tuple: the functions a task runs are sent to the workers by value,
    and they need no class of this script's."""
    import sunras

    try:
        try:
            pixels = sunras.read(source)
            status, message = "ok", ""
        except sunras.IncompleteFileError as error:
            pixels, status, message = error.pixels, "incomplete", str(error)
        write_png(pixels, target)
        return source, target, status, message
    except Exception as error:  # every failure is reported with its file
        return source, target, "failed", f"{type(error).__name__}: {error}"


def convert_batch(pairs: list[tuple[str, str]]) -> list[tuple[str, str, str, str]]:
    """The task each worker runs: a few files, one after the other."""
    return [convert_one(source, target) for source, target in pairs]


def inputs_of(operands: list[str]) -> list[str]:
    files = []
    for operand in operands:
        if os.path.isdir(operand):
            files += sorted(os.path.join(operand, n) for n in os.listdir(operand)
                            if n.lower().endswith(RASTER_SUFFIXES))
        else:
            files.append(operand)
    return files


def targets_of(files: list[str], folder: str) -> list[tuple[str, str]]:
    """(input, output) pairs; an output name given by two inputs is an error."""
    pairs, seen = [], {}
    for source in files:
        stem = os.path.splitext(os.path.basename(source))[0]
        target = os.path.join(folder, stem + ".png")
        if target in seen:
            raise ValueError(f"{seen[target]} and {source} would both be written as {target}")
        seen[target] = source
        pairs.append((os.path.abspath(source), os.path.abspath(target)))
    return pairs


def run(client, pairs: list[tuple[str, str]], batch: int, window: int) -> Iterator[Outcome]:
    """Converts pairs on the client's cluster, keeping at most window tasks
    out at a time; yields every input's outcome as its task ends."""
    from distributed import as_completed

    pending = (pairs[i:i + batch] for i in range(0, len(pairs), batch))
    batches = {}
    running = as_completed()

    def submit(task: list[tuple[str, str]]) -> None:
        future = client.submit(convert_batch, task, pure=False)
        batches[future.key] = task
        running.add(future)

    for task in itertools.islice(pending, window):
        submit(task)
    for future in running:
        task = batches.pop(future.key)
        try:
            outcomes = [Outcome(*fields) for fields in future.result()]
            yield from outcomes
        except Exception as error:  # the task itself was lost: its worker died
            for source, target in task:
                yield Outcome(source, target, "failed", f"{type(error).__name__}: {error}")
        future.release()
        following = next(pending, None)
        if following is not None:
            submit(following)


def client_for(args):
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None)
    return Client(cluster), cluster


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("inputs", nargs="*", metavar="IN", help="raster files, or folders of them")
    parser.add_argument("-o", "--output-dir", required=True, metavar="DIR")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running cluster's scheduler, e.g. tcp://10.0.0.1:8786")
    where.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                       help="without --scheduler: worker processes on this machine "
                            "(default: the number of cores)")
    parser.add_argument("--batch", type=int, default=8, metavar="N",
                        help="files a task converts (default 8)")
    parser.add_argument("--list", metavar="FILE",
                        help="more inputs, one name a line (for more than a command line holds)")
    parser.add_argument("-q", "--quiet", action="store_true", help="no summary line")
    args = parser.parse_args(argv)
    if args.batch < 1 or args.workers < 1:
        parser.error("--batch and --workers take a number of 1 or more")
    operands = list(args.inputs)
    if args.list:
        with open(args.list, encoding="utf-8", errors="surrogateescape") as names:
            operands += [line.rstrip("\n") for line in names if line.strip()]
    if not operands:
        parser.error("no input: name files or folders, or --list FILE")
    try:
        pairs = targets_of(inputs_of(operands), args.output_dir)
    except ValueError as error:
        parser.error(str(error))
    if not pairs:
        # A folder of folders, or of other files: say so rather than report
        # "0 files: 0 converted" as a success.
        print("dask_convert: no raster files found (a folder stands for the raster files in it, "
              "not below: name the subfolders, or list the files with --list)", file=sys.stderr)
        return 1
    os.makedirs(args.output_dir, exist_ok=True)

    start = time.monotonic()
    client, cluster = client_for(args)
    counts = {"ok": 0, "incomplete": 0, "failed": 0}
    try:
        threads = sum(client.nthreads().values()) or 1
        for outcome in run(client, pairs, args.batch, window=4 * threads):
            counts[outcome.status] += 1
            if outcome.status != "ok":
                print(f"dask_convert: {outcome.source}: {outcome.message}", file=sys.stderr)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    if not args.quiet:
        print(f"dask_convert: {len(pairs)} files: {counts['ok']} converted, "
              f"{counts['incomplete']} incomplete, {counts['failed']} failed, on {threads} "
              f"worker threads in {time.monotonic() - start:.2f} s", file=sys.stderr)
    if counts["ok"] + counts["incomplete"] + counts["failed"] != len(pairs):
        print("dask_convert: some files were neither converted nor reported", file=sys.stderr)
        return 1
    return 1 if counts["failed"] else 3 if counts["incomplete"] else 0


if __name__ == "__main__":
    sys.exit(main())

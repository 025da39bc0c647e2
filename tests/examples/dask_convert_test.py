"""examples/dask_convert.py on a Dask LocalCluster of two worker processes
on loopback, and on a scheduler and workers started as separate processes
the way a cluster is: its PNGs hold the pixels `sunras decode` writes, and
every input that fails is reported with its reason, none lost.

Environment: SUNRAS_TOOL (the sunras tool), SUNRAS_EXAMPLE (the script),
SUNRAS_CORPUS_DIR; the sunras package on PYTHONPATH."""
import importlib.util
import json
import os
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

distributed = pytest.importorskip("distributed")

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from raster_files import corpus_pairs, header, raster_bytes  # noqa: E402

TOOL = os.environ["SUNRAS_TOOL"]
EXAMPLE = os.environ["SUNRAS_EXAMPLE"]
CORPUS = Path(os.environ["SUNRAS_CORPUS_DIR"])


def corpus_files():
    return [raster for raster, _png in corpus_pairs(CORPUS)]


def raster(width, height, depth, data, type_=1, claimed=None):
    return raster_bytes(width, height, depth, data, type_=type_, length=claimed)


# Inputs that fail, each with what its report must say.
BAD_INPUTS = {
    "not-raster.ras": (b"P6\n4 4\n255\n" + bytes(48), "FormatError"),
    "zero-width.ras": (raster(0, 4, 8, b""), "FormatError"),
    "cut-header.ras": (header(4, 4, 8)[:16], "FormatError"),
    "missing.ras": (None, "FileNotFoundError"),
}
# An input whose pixel data ends early: written as the tool writes it.
INCOMPLETE = ("short.ras", raster(64, 64, 8, bytes(range(256)) * 8, claimed=64 * 64))


@pytest.fixture(scope="module")
def cluster():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as local:
        yield local


def pixels(path):
    """(kind, RGBA array) of a PNG: kind tells gray, color and alpha apart,
    whatever the PNG's own mode (a 1-bit, gray, indexed or RGB file)."""
    with Image.open(path) as image:
        if image.mode in ("1", "L"):
            kind = "gray"
        elif image.mode == "P":
            palette = np.array(image.convert("RGB"))
            kind = "gray" if (palette[..., 0] == palette[..., 1]).all() and \
                (palette[..., 1] == palette[..., 2]).all() else "color"
        else:
            kind = "alpha" if "A" in image.mode else "color"
        return kind, np.array(image.convert("RGBA"))


def run_example(*args):
    return subprocess.run([sys.executable, EXAMPLE, *map(str, args)], capture_output=True,
                          text=True, timeout=600)


def test_outputs_match_the_tool_and_failures_are_reported(cluster, tmp_path):
    inputs = tmp_path / "in"
    inputs.mkdir()
    for name, (data, _) in BAD_INPUTS.items():
        if data is not None:
            (inputs / name).write_bytes(data)
    (inputs / INCOMPLETE[0]).write_bytes(INCOMPLETE[1])
    good = corpus_files()
    assert good, "no corpus"
    names = [*good, *(inputs / n for n in BAD_INPUTS), inputs / INCOMPLETE[0]]
    listing = tmp_path / "inputs.txt"
    listing.write_text("".join(f"{n}\n" for n in names[1:]))

    out = tmp_path / "out"
    result = run_example("--scheduler", cluster.scheduler_address, "--batch", 3, "-o", out,
                         names[0], "--list", listing)
    assert result.returncode == 1, result.stderr
    total = len(names)
    assert (f"{total} files: {len(good)} converted, 1 incomplete, {len(BAD_INPUTS)} failed"
            in result.stderr), result.stderr
    for name, (_, reason) in BAD_INPUTS.items():
        lines = [line for line in result.stderr.splitlines() if f"/{name}: " in line]
        assert len(lines) == 1 and reason in lines[0], (name, result.stderr)
        assert not (out / name.replace(".ras", ".png")).exists()
    assert [n for n in os.listdir(out) if n.startswith(".")] == [], "a temporary file is left"

    reference = tmp_path / "tool"
    reference.mkdir()
    for source in [*good, inputs / INCOMPLETE[0]]:
        expected = reference / (source.stem + ".png")
        tool = subprocess.run([TOOL, "decode", "-q", str(source), str(expected)])
        assert tool.returncode in (0, 3), source
        kind, want = pixels(expected)
        got_kind, got = pixels(out / (source.stem + ".png"))
        assert (got_kind, got.shape) == (kind, want.shape), source
        assert np.array_equal(got, want), source


def test_own_local_cluster_on_a_folder(tmp_path):
    folder = CORPUS / "zigimg-fixtures"
    out = tmp_path / "out"
    result = run_example("--workers", 2, "-o", out, folder)
    count = len([p for p in folder.iterdir() if p.suffix == ".ras"])
    assert result.returncode == 0, result.stderr
    assert f"{count} files: {count} converted, 0 incomplete, 0 failed, on 2 worker threads" \
        in result.stderr
    assert len(list(out.glob("*.png"))) == count


def wait_for(path, processes, seconds=120):
    """Waits until `path` exists; a process that ended meanwhile fails the test."""
    deadline = time.monotonic() + seconds
    while not path.exists():
        for process in processes:
            assert process.poll() is None, (process.args, process.returncode)
        assert time.monotonic() < deadline, "no %s after %d s" % (path, seconds)
        time.sleep(0.2)


def test_a_cluster_of_separate_scheduler_and_worker_processes(tmp_path):
    """The way a real cluster is run: `dask-scheduler`, then `dask-worker`
    processes given its address, then the example given the same address
    (on loopback, on a port the scheduler picks)."""
    commands = [shutil.which("dask-scheduler"), shutil.which("dask-worker")]
    if None in commands:
        pytest.skip("dask-scheduler and dask-worker are not installed")
    address_file = tmp_path / "scheduler.json"
    ready_file = tmp_path / "workers-ready"
    processes = []
    try:
        processes.append(subprocess.Popen(
            [commands[0], "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--scheduler-file", str(address_file)], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True))
        wait_for(address_file, processes)
        address = json.loads(address_file.read_text())["address"]
        processes.append(subprocess.Popen(
            [commands[1], address, "--nworkers", "2", "--nthreads", "1", "--host", "127.0.0.1",
             "--no-dashboard"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True))
        # Both worker processes have joined when a client sees them.
        subprocess.run([sys.executable, "-c",
                        "import sys, distributed; c = distributed.Client(sys.argv[1], timeout=60); "
                        "c.wait_for_workers(2, timeout=120); open(sys.argv[2], 'w').close()",
                        address, str(ready_file)], check=True, timeout=180)
        wait_for(ready_file, processes)

        folder = CORPUS / "sunrast-samples"
        out = tmp_path / "out"
        result = run_example("--scheduler", address, "-o", out, folder)
        count = len([p for p in folder.iterdir() if p.suffix in (".ras", ".sun")])
        assert result.returncode == 0, result.stderr
        assert f"{count} files: {count} converted, 0 incomplete, 0 failed, on 2 worker threads" \
            in result.stderr, result.stderr
        for source in folder.iterdir():
            if source.suffix not in (".ras", ".sun"):
                continue
            expected = tmp_path / (source.stem + "-tool.png")
            assert subprocess.run([TOOL, "decode", "-q", str(source), str(expected)]).returncode == 0
            kind, want = pixels(expected)
            got_kind, got = pixels(out / (source.stem + ".png"))
            assert got_kind == kind and np.array_equal(got, want), source
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()


def example_module():
    spec = importlib.util.spec_from_file_location("dask_convert_example", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def test_a_file_whose_worker_dies_is_reported_not_lost(tmp_path, monkeypatch):
    """A task that kills its worker process (as a crash in native code
    would) ends as failed files with the reason; the others are converted."""
    import cloudpickle
    import dask

    example = example_module()
    # The workers cannot import this test or the example by name: their
    # functions travel by value.
    cloudpickle.register_pickle_by_value(example)
    cloudpickle.register_pickle_by_value(sys.modules[__name__])
    convert = example.convert_batch

    def dying(pairs):
        if any(source.endswith("die.ras") for source, _ in pairs):
            os._exit(1)
        return convert(pairs)

    monkeypatch.setattr(example, "convert_batch", dying)
    good = corpus_files()[:5]
    die = tmp_path / "die.ras"
    die.write_bytes(good[0].read_bytes())
    out = tmp_path / "out"
    out.mkdir()
    pairs = example.targets_of([str(p) for p in [*good[:2], die, *good[2:]]], str(out))
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     host="127.0.0.1", dashboard_address=None) as local, \
            distributed.Client(local) as client:
        outcomes = list(example.run(client, pairs, batch=1, window=8))
    assert sorted(o.source for o in outcomes) == sorted(source for source, _ in pairs)
    by_source = {o.source: o for o in outcomes}
    assert by_source[str(die)].status == "failed"
    assert "KilledWorker" in by_source[str(die)].message
    for outcome in outcomes:
        # Files queued on the dying worker may be given up with it; each is
        # reported so, and every other one is written.
        if outcome.status == "failed":
            assert "KilledWorker" in outcome.message, outcome
        else:
            assert outcome.status == "ok" and Path(outcome.target).exists(), outcome
    assert sum(o.status == "ok" for o in outcomes) >= 1


@pytest.mark.parametrize("args, message", [
    (["-o", "OUT"], "no input"),
    (["-o", "OUT", "a/x.ras", "b/x.ras"], "would both be written"),
    (["--batch", "0", "-o", "OUT", "x.ras"], "--batch"),
], ids=["no-input", "same-output-name", "bad-batch"])
def test_usage_errors(tmp_path, args, message):
    result = run_example(*[str(tmp_path / a) if a == "OUT" else a for a in args])
    assert result.returncode == 2 and message in result.stderr, result.stderr
    assert not (tmp_path / "OUT").exists()


def test_a_folder_with_no_raster_files_in_it_is_an_error(tmp_path):
    # A folder of folders: its files are below it, not in it.
    (tmp_path / "archive" / "2026").mkdir(parents=True)
    (tmp_path / "archive" / "2026" / "a.ras").write_bytes(raster(2, 2, 8, bytes(4)))
    result = run_example("--workers", 1, "-o", tmp_path / "OUT", tmp_path / "archive")
    assert result.returncode == 1 and "no raster files found" in result.stderr, result.stderr
    assert not (tmp_path / "OUT").exists()

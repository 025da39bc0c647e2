#!/usr/bin/python3
"""Runs run_length_bench once and prints, for each codec version (plain,
sse2, avx2: those the processor runs), each figure as a ratio to memcpy,
memset and the byte-at-a-time decoder of the same data and size, beside the
targets.

usage: bench/ratios.py BUILD_DIR/bench/run_length_bench [benchmark options...]
"""
import json
import math
import subprocess
import sys
import tempfile

TARGETS = [  # (operation, data, size, baseline, least ratio, or least GB/s if baseline is None)
    ("decode", "photo", "48MB", "memcpy", 0.85),
    ("decode", "flat", "48MB", "memset", 0.8),
    ("decode", "short_run", "48MB", "decode_bytewise", 4.0),
    ("encode", "photo", "48MB", "memcpy", 0.6),
    ("decode", "photo", "6MB", "memcpy", 0.5),
    ("encode", "photo", "6MB", "memcpy", 0.3),
    ("decode", "worst_case", "48MB", None, 1.0),
    ("encode", "worst_case", "48MB", None, 1.0),
]


def main():
    binary, options = sys.argv[1], sys.argv[2:]
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                        *options], check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name))
    rate = {}  # (operation, data, size, version or None) -> bytes per second
    for run in report["benchmarks"]:
        if "error_message" in run:
            sys.exit(f"{run['name']}: {run['error_message']}")
        parts = run["name"].split("/")
        version = parts[3] if len(parts) > 3 else None
        rate[(parts[0], parts[1], parts[2], version)] = run["bytes_per_second"]
    sizes = sorted({key[2] for key in rate}, key=lambda s: float(s.rstrip("MB")))
    datas = list(dict.fromkeys(key[1] for key in rate))
    versions = list(dict.fromkeys(key[3] for key in rate if key[3] is not None))
    get = lambda op, data, size, version=None: rate.get((op, data, size, version), math.nan)

    print(f"cores: {report['context']['num_cpus']}")
    print("baselines (GB/s of picture bytes):")
    print(f"  {'data':<18}{'memcpy':>9}{'memset':>9}{'bytewise':>9}")
    for size in sizes:
        for data in datas:
            print(f"  {data + '/' + size:<18}" + "".join(
                f"{get(op, data, size) / 1e9:9.2f}"
                for op in ("memcpy", "memset", "decode_bytewise")))
    for version in versions:
        print(f"{version}:")
        print(f"  {'data':<18}{'decode':>9}{'encode':>9}   decode/memcpy decode/memset "
              "decode/bytewise encode/memcpy")
        for size in sizes:
            for data in datas:
                dec, enc = get("decode", data, size, version), get("encode", data, size, version)
                print(f"  {data + '/' + size:<18}{dec / 1e9:9.2f}{enc / 1e9:9.2f}   "
                      f"{dec / get('memcpy', data, size):13.2f} "
                      f"{dec / get('memset', data, size):13.2f} "
                      f"{dec / get('decode_bytewise', data, size):15.2f} "
                      f"{enc / get('memcpy', data, size):13.2f}")
    print("targets:")
    for version in versions:
        for operation, data, size, baseline, least in TARGETS:
            figure = get(operation, data, size, version)
            if baseline is None:
                value, unit = figure / 1e9, f"GB/s"
                wanted = f">= {least} GB/s"
            else:
                value, unit = figure / get(baseline, data, size), "x"
                wanted = f">= {least}x {baseline}"
            verdict = "met" if value >= least else "MISSED"
            print(f"  {version:<6}{operation} {data}/{size} {wanted}: {value:.2f}{unit} {verdict}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs run_length_bench once and prints each codec figure as a ratio to
memcpy, memset and the byte-at-a-time decoder of the same data and size,
beside the targets.

usage: bench/ratios.py BUILD_DIR/bench/run_length_bench [benchmark options...]
"""
import json
import subprocess
import sys
import tempfile

TARGETS = [  # (operation, data, baseline, least ratio)
    ("decode", "photo", "memcpy", 0.5),
    ("decode", "flat", "memset", 0.5),
    ("decode", "short_run", "decode_bytewise", 3.0),
    ("encode", "photo", "memcpy", 0.25),
]


def main():
    binary, options = sys.argv[1], sys.argv[2:]
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, f"--benchmark_out={out.name}", "--benchmark_out_format=json",
                        *options], check=True, stdout=subprocess.DEVNULL)
        report = json.load(open(out.name))
    rate = {}
    for run in report["benchmarks"]:
        operation, data, size = run["name"].split("/")[:3]
        rate[(operation, data, size)] = run["bytes_per_second"]
    sizes = sorted({key[2] for key in rate}, key=lambda s: float(s.rstrip("MB")))
    datas = list(dict.fromkeys(key[1] for key in rate))
    print(f"cores: {report['context']['num_cpus']}")
    print(f"{'data':<18}{'memcpy':>9}{'memset':>9}{'bytewise':>9}{'decode':>9}"
          f"{'encode':>9}   decode/memcpy decode/memset decode/bytewise encode/memcpy")
    for size in sizes:
        for data in datas:
            get = lambda op: rate.get((op, data, size), float("nan"))
            gb = lambda op: f"{get(op) / 1e9:9.2f}"
            print(f"{data + '/' + size:<18}{gb('memcpy')}{gb('memset')}{gb('decode_bytewise')}"
                  f"{gb('decode')}{gb('encode')}   "
                  f"{get('decode') / get('memcpy'):13.2f} {get('decode') / get('memset'):13.2f} "
                  f"{get('decode') / get('decode_bytewise'):15.2f} "
                  f"{get('encode') / get('memcpy'):13.2f}")
    print("(GB/s of picture bytes)\ntargets:")
    for operation, data, baseline, least in TARGETS:
        for size in sizes:
            ratio = rate[(operation, data, size)] / rate[(baseline, data, size)]
            verdict = "met" if ratio >= least else "MISSED"
            print(f"  {operation} {data}/{size} >= {least}x {baseline}: {ratio:.2f}x {verdict}")


if __name__ == "__main__":
    main()

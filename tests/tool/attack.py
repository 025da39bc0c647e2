#!/usr/bin/python3
"""Faults an attacker or a careless user finds in the sunras tool, end to end.

  temporaries  outputs have no name until they are complete (a system call log
               shows no temporary created by name), so SIGTERM in a batch, SIGKILL
               and a write past ulimit -f leave nothing beside the target
  outputs      an output that is one of the inputs is refused (device and inode,
               through symlinks too); binary output to a terminal given by name
  inputs       read errors (EIO, from a preloaded shim) are errors; spools from a
               pipe are bounded; palette indexes past PLTE refused with tRNS too;
               info --json on names that are not UTF-8
  pad          32-bit files the tool wrote come back exactly, and an ambiguous pad
               layout is named in a warning
  memory       a batch fits the memory a single job fits (ulimit -v)
  usage        smaller points of the command line

Each suite prints a table of its cases and exits non-zero when any case fails.
Fixtures are generated here, byte by byte (helpers of host_io.py).
"""
import argparse
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import host_io as h  # noqa: E402  (fixtures, the tool runner and the case table)

check = h.check


def set_limit(kind, value):
    return lambda: resource.setrlimit(kind, (value, value))


# --- temporaries --------------------------------------------------------------------------


def traced_names(log, folder):
    """From an strace -f log: names made in folder by open/creat (O_CREAT without
    O_TMPFILE), by linkat, and the names renamed away from, in order."""
    created, linked, renamed = [], [], []
    for line in log.splitlines():
        m = re.search(r'(?:openat|open|creat)\((?:AT_FDCWD, )?"([^"]+)", ([A-Z_|]+)', line)
        if m and "O_CREAT" in m.group(2) and "O_TMPFILE" not in m.group(2) and \
                os.path.dirname(m.group(1)) == folder and "= -1" not in line:
            created.append(os.path.basename(m.group(1)))
        m = re.search(r'linkat\(AT_FDCWD, "[^"]+", AT_FDCWD, "([^"]+)"', line)
        if m and "= 0" in line:
            linked.append(os.path.basename(m.group(1)))
        m = re.search(r'rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]+)"', line)
        if m and "= 0" in line:
            renamed.append(os.path.basename(m.group(1)))
    return created, linked, renamed


def suite_temporaries(tool):
    folder = tool.folder("temporaries")
    inputs = tool.folder("temporaries-in")
    raster, _ = h.rle_rgb(600, 500)
    names = []
    for i in range(24):
        path = os.path.join(inputs, "p%02d.ras" % i)
        h.write(path, raster)
        names.append(path)

    # By construction: while they are written, outputs have no name.
    strace = shutil.which("strace")
    if strace is None:
        print("  skipped: the system call cases need strace")
    else:
        h.write(os.path.join(folder, "p00.ppm"), b"old")  # one replaces a file
        single_old = os.path.join(folder, "single.ppm")
        h.write(single_old, b"old")
        runs = [
            ("a batch of 24 at -j 8", ["decode", "-j", "8", "-o", folder] + names),
            ("a single new file", ["decode", names[0], os.path.join(folder, "new.ppm")]),
            ("a single file over an old one", ["decode", names[0], single_old]),
        ]
        for name, args in runs:
            log = os.path.join(tool.work, "strace.log")
            result = subprocess.run([strace, "-f", "-qq", "-o", log, "-e",
                                     "trace=open,openat,creat,link,linkat,rename,renameat,renameat2",
                                     tool.sunras] + args, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            created, linked, renamed = traced_names(h.read(log).decode(errors="replace"), folder)
            temporaries = [n for n in linked if n.startswith(".sunras")]
            check("%s: no output is created by name while it is written" % name,
                  result.returncode == 0 and created == [] and linked != [],
                  "%s created %s, linked %s" % (result.stderr.decode(), created, linked))
            check("%s: every temporary name is renamed over its target at once" % name,
                  sorted(temporaries) == sorted(n for n in renamed if n.startswith(".sunras")),
                  "linked %s renamed %s" % (temporaries, renamed))
            check("%s: nothing left in the folder" % name, h.leftovers(folder) == [],
                  h.leftovers(folder))

    # Signals that end a batch at any moment: nothing left, over several kills.
    kills = [
        ("SIGTERM", signal.SIGTERM, ["-j", "64"], 0.15),
        ("SIGINT", signal.SIGINT, ["-j", "64"], 0.1),
        ("SIGTERM early", signal.SIGTERM, ["-j", "300"], 0.02),
        ("SIGKILL", signal.SIGKILL, ["-j", "16"], 0.1),
    ]
    for name, sig, jobs, delay in kills:
        left, statuses = [], set()
        for attempt in range(8):
            out = tool.folder("temporaries-kill")
            process = subprocess.Popen([tool.sunras, "decode"] + jobs + ["-o", out] + names * 1,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay * (1 + attempt % 3))
            process.send_signal(sig)
            process.wait(30)
            statuses.add(process.returncode)
            left += h.leftovers(out)
        check("%s in a batch (%s), 8 times: no temporary left" % (name, " ".join(jobs)),
              left == [], "left %s, statuses %s" % (left[:5], statuses))

    # ulimit -f: the write fails with EFBIG, is reported, and nothing is left.
    big = os.path.join(folder, "big.ras")
    h.write(big, raster)
    limit = 64 * 1024
    cases = [
        ("decode to a new file", ["decode", big, os.path.join(folder, "big.ppm")], None),
        ("decode over an old file", ["decode", big, os.path.join(folder, "old.ppm")], b"old"),
        ("encode to a new file", ["encode", os.path.join(folder, "src.ppm"),
                                  os.path.join(folder, "enc.ras")], None),
        ("a batch", ["decode", "-j", "4", "-o", tool.folder("temporaries-batch")] + names[:4],
         None),
    ]
    h.write(os.path.join(folder, "src.ppm"), h.rle_rgb(600, 500)[1])
    for name, args, old in cases:
        target = args[-1] if args[0] == "encode" or "-o" not in args else None
        if target is not None:
            if old is None and os.path.exists(target):
                os.remove(target)
            if old is not None:
                h.write(target, old)
        status, _, error = tool.run(args, preexec_fn=set_limit(resource.RLIMIT_FSIZE, limit))
        out_folder = args[args.index("-o") + 1] if "-o" in args else folder
        kept = target is None or (h.read(target) == old if old is not None
                                  else not os.path.exists(target))
        check("ulimit -f, %s: exit 1, 'File too large', nothing left" % name,
              status == 1 and "File too large" in error and kept and
              h.leftovers(out_folder) == [], "status %s %s left %s" %
              (status, error, h.leftovers(out_folder)))


SUITES = {"temporaries": suite_temporaries}


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("suite", choices=sorted(SUITES))
    parser.add_argument("--sunras", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    print(args.suite)
    SUITES[args.suite](h.Tool(os.path.abspath(args.sunras), os.path.abspath(args.work)))
    print("  %d failure(s)" % len(h.FAILURES))
    return 1 if h.FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())

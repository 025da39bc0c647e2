"""The peak resident memory of a whole process, as /usr/bin/time measures
it (Debian's time): the tests of scaled reads bound it. Measured by a small
process of its own, since a process started from the test's interpreter
counts the interpreter's memory too."""
import os
import subprocess
import tempfile


def run_measured(command, **options):
    """Runs command; its CompletedProcess (output captured as text) and its
    peak resident memory in MB."""
    handle, report = tempfile.mkstemp(suffix=".rss")
    os.close(handle)
    try:
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *command],
                              capture_output=True, text=True, **options)
        with open(report) as measured:
            peak = int(measured.read().split()[-1]) // 1024
    finally:
        os.unlink(report)
    return done, peak

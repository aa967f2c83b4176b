"""The cost of replaying a corpus: one ombrix-replay run over N dumps against N
runs of one dump each, on a corpus made of the fixtures (copied round-robin).
Both sides fix the machine's values (--mhz, --logical, --physical), so neither
sleeps; without them the N runs would each add a 50 ms measurement as well,
and the one run a single one.

usage: replay_bulk.py BUILD_DIR FIXTURES_CPUID_DIR [N]
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

build, fixtures = sys.argv[1], sys.argv[2]
n = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
replay = os.path.join(build, "ombrix-replay")
fixed = ["--mhz", "2445", "--logical", "8", "--physical", "4"]
sources = sorted(p for p in glob.glob(os.path.join(fixtures, "*.txt"))
                 if not os.path.basename(p).startswith("bad-"))

with tempfile.TemporaryDirectory() as corpus:
    dumps = []
    for i in range(n):
        dumps.append(os.path.join(corpus, "%05d.txt" % i))
        shutil.copy(sources[i % len(sources)], dumps[-1])

    def one_run():
        subprocess.run([replay, *fixed, "--all", *dumps], check=True, stdout=subprocess.DEVNULL)

    def many_runs():
        for d in dumps:
            subprocess.run([replay, *fixed, "--all", d], check=True, stdout=subprocess.DEVNULL)

    # Alternate the two, three times each, and compare the medians.
    one, many = [], []
    for _ in range(3):
        for f, times in ((one_run, one), (many_runs, many)):
            t = time.perf_counter()
            f()
            times.append(time.perf_counter() - t)
    one.sort()
    many.sort()
    print("\nreplay of %d dumps: one run %.3f s, %d runs %.3f s, ratio %.4f (goal: far below 1)"
          % (n, one[1], n, many[1], one[1] / many[1]))

"""What `ombrix --all` costs beside one `ombrix` run: one clock measurement for
every processor, so the extra is only the CPUID queries of each processor
and the moves between them. Runs alternate, so that both see the same moment
of the machine; the ratio is the median of the paired ratios.

usage: all_processors.py BUILD_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
ombrix = os.path.join(build, "ombrix")


def timed(*args):
    start = time.perf_counter()
    subprocess.run([ombrix, *args], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


ratios, ones, alls = [], [], []
for _ in range(runs):
    one, every = timed(), timed("--all")
    ones.append(one)
    alls.append(every)
    ratios.append(every / one)
print("ombrix --all over %d processors: median %.1f ms against %.1f ms for one report; "
      "ratio %.3f (goal 1.3)" % (len(os.sched_getaffinity(0)), statistics.median(alls) * 1e3,
                                 statistics.median(ones) * 1e3, statistics.median(ratios)))

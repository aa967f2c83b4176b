"""What `ombrix --level` costs as a whole process beside `ombrix --has sse2`:
a few dozen more CPUID queries and one XGETBV, against the same start-up of
the program and its library. Runs alternate, so that both see the same moment
of the machine; the ratio is the median of the paired ratios.

usage: level_cost.py BUILD_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ombrix = os.path.join(build, "ombrix")


def timed(*args):
    start = time.perf_counter()
    subprocess.run([ombrix, *args], check=False, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


for _ in range(10):  # warm the page cache and the loader's
    timed("--level")
    timed("--has", "sse2")
ratios, levels, hases = [], [], []
for _ in range(runs):
    has, level = timed("--has", "sse2"), timed("--level")
    hases.append(has)
    levels.append(level)
    ratios.append(level / has)
print("ombrix --level: median %.2f ms against %.2f ms for ombrix --has sse2; ratio %.3f (goal 1.10)"
      % (statistics.median(levels) * 1e3, statistics.median(hases) * 1e3, statistics.median(ratios)))

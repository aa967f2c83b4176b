"""What the compilers' feature names cost as a whole process beside
`ombrix --has sse2`: `ombrix --has avx512vl` reads leaf 7 through the
table where the library reads leaf 1, and `ombrix --features` answers all
of --list (the library's twenty one at a time, the rest from a dozen leaves,
each asked once), against the same start-up of the program and its library.

usage: feature_cost.py BUILD_DIR [RUNS]
"""
import os
import sys

from paired import paired

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ombrix = os.path.join(build, "ombrix")

for args, goal in ((["--has", "avx512vl"], 1.05), (["--features"], 1.10)):
    has, asked, ratio = paired([ombrix, "--has", "sse2"], [ombrix, *args], runs, warm=10)
    print("ombrix %s: median %.2f ms against %.2f ms for ombrix --has sse2; ratio %.3f (goal %.2f)"
          % (" ".join(args), asked * 1e3, has * 1e3, ratio, goal))

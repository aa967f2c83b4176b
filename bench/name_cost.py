"""What `ombrix --level`, `ombrix --march` and `ombrix --cflags gcc-12` cost
as a whole process beside `ombrix --has sse2`: a few CPUID leaves and one
XGETBV more (the name also reads the vendor and, where a model covers two
designs, a feature, and the sets that decide it; the flags every set of the
compilers' table and one release's names), against the same start-up of the
program and its library.

usage: name_cost.py BUILD_DIR [RUNS]
"""
import os
import sys

from paired import paired

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ombrix = os.path.join(build, "ombrix")

for args in (["--level"], ["--march"], ["--cflags", "gcc-12"]):
    has, named, ratio = paired([ombrix, "--has", "sse2"], [ombrix, *args], runs, warm=10)
    print("ombrix %s: median %.2f ms against %.2f ms for ombrix --has sse2; ratio %.3f (goal 1.10)"
          % (" ".join(args), named * 1e3, has * 1e3, ratio))

"""What `ombrix --level` costs as a whole process beside `ombrix --has sse2`:
three CPUID leaves and one XGETBV more, against the same start-up of the
program and its library.

usage: level_cost.py BUILD_DIR [RUNS]
"""
import os
import sys

from paired import paired

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ombrix = os.path.join(build, "ombrix")

has, level, ratio = paired([ombrix, "--has", "sse2"], [ombrix, "--level"], runs, warm=10)
print("ombrix --level: median %.2f ms against %.2f ms for ombrix --has sse2; ratio %.3f (goal 1.10)"
      % (level * 1e3, has * 1e3, ratio))

"""What `ombrix --all` costs beside one `ombrix` run: one clock measurement for
every processor, so the extra is only the CPUID queries of each processor
and the moves between them.

usage: all_processors.py BUILD_DIR [RUNS]
"""
import os
import sys

from paired import paired

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
ombrix = os.path.join(build, "ombrix")

one, every, ratio = paired([ombrix], [ombrix, "--all"], runs)
print("ombrix --all over %d processors: median %.1f ms against %.1f ms for one report; "
      "ratio %.3f (goal 1.3)" % (len(os.sched_getaffinity(0)), every * 1e3, one * 1e3, ratio))

"""What `ombrix --caches` costs beside `ombrix --all`: both move onto every
processor of the mask in turn; --caches reads the cache and topology leaves
there and measures no clock, --all runs the whole report there after one
50 ms clock measurement.

usage: caches.py BUILD_DIR [RUNS]
"""
import os
import sys

from paired import paired

build = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
ombrix = os.path.join(build, "ombrix")

every, caches, ratio = paired([ombrix, "--all"], [ombrix, "--caches"], runs, warm=2)
print("ombrix --caches over %d processors: median %.1f ms against %.1f ms for --all; "
      "ratio %.3f (goal 1.2)" % (len(os.sched_getaffinity(0)), caches * 1e3, every * 1e3, ratio))

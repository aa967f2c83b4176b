"""What `ombrix-replay --cflags gcc-12 --common --all` costs over a fleet of
100 dumps beside `ombrix-replay --cflags gcc-12 --all` over the same dumps:
one answer for all of them against one a block. Both read every block once
and run the tables over it; --common keeps each block's sets and combines
them at the end, in place of printing each block's line. The corpus is the
fixtures copied round-robin (Zen 3 and 5, Alder Lake, Tiger Lake, K10, a small
processor without long mode).

usage: common_cost.py BUILD_DIR FIXTURES_CPUID_DIR [DUMPS] [RUNS]
"""
import glob
import os
import shutil
import sys
import tempfile

from paired import paired

build, fixtures = sys.argv[1], sys.argv[2]
n = int(sys.argv[3]) if len(sys.argv) > 3 else 100
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 30
replay = os.path.join(build, "ombrix-replay")
# Not the bad dumps, nor those whose processor numbers are in doubt (each
# run would warn of them on every run).
sources = sorted(p for p in glob.glob(os.path.join(fixtures, "*.txt"))
                 if not os.path.basename(p).startswith(("bad-", "numbers-")))

with tempfile.TemporaryDirectory() as corpus:
    dumps = []
    for i in range(n):
        dumps.append(os.path.join(corpus, "%05d.txt" % i))
        shutil.copy(sources[i % len(sources)], dumps[-1])
    each, common, ratio = paired([replay, "--cflags", "gcc-12", "--all", *dumps],
                                 [replay, "--cflags", "gcc-12", "--common", "--all", *dumps], runs, warm=3)
    print("--cflags gcc-12 --common --all over %d dumps: median %.1f ms against %.1f ms for one line a block; "
          "ratio %.3f (goal 1.20)" % (n, common * 1e3, each * 1e3, ratio))

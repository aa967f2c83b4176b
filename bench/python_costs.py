"""What the Python package costs beside what it needs:

- `import ombrix` against `import ctypes` (which it needs), each timed inside a
  fresh interpreter, in alternating pairs; goal: at most 1.5 times.
- `ombrix.has_feature("sse2")` against a bare ctypes call of the same C
  function, in alternating batches in one process; goal: at most 3 times.

The ratio is the median of the paired ratios.

usage: python_costs.py BUILD_DIR [PAIRS]
"""
import compileall
import ctypes
import os
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), LD_LIBRARY_PATH=build)
TIMED = "import time; t = time.perf_counter(); import %s; print(time.perf_counter() - t)"


def import_time(module):
    out = subprocess.run([sys.executable, "-c", TIMED % module], capture_output=True, text=True,
                         env=env, check=True).stdout
    return float(out)


# An installed package is byte-compiled (pip and dh_python3 do it); the build
# tree's copy is compiled here, so that both sides import cached code.
compileall.compile_dir(os.path.join(build, "python"), quiet=1)
ratios = []
for _ in range(pairs):
    ours, theirs = import_time("ombrix"), import_time("ctypes")
    ratios.append(ours / theirs)
print("import ombrix / import ctypes: %.2f (goal 1.5)" % statistics.median(ratios))

sys.path.insert(0, os.path.join(build, "python"))
import ombrix  # noqa: E402

ombrix.load(os.path.join(build, "libombrix.so.1"))
bare = ctypes.CDLL(os.path.join(build, "libombrix.so.1")).ombrix_has_feature
bare.argtypes, bare.restype = [ctypes.c_char_p], ctypes.c_int


def batch(call, n=2000):
    t = time.perf_counter()
    for _ in range(n):
        call()
    return (time.perf_counter() - t) / n


ratios, ours_t, bare_t = [], [], []
for _ in range(pairs):
    a = batch(lambda: ombrix.has_feature("sse2"))
    b = batch(lambda: bare(b"sse2"))
    ours_t.append(a)
    bare_t.append(b)
    ratios.append(a / b)
print("has_feature from Python / bare ctypes call: %.2f (goal 3); %.2f us against %.2f us"
      % (statistics.median(ratios), statistics.median(ours_t) * 1e6, statistics.median(bare_t) * 1e6))

"""What the module's questions to the program cost now that it asks once:

- the first question (`ombrix.level()`, one run of `ombrix --answers` and the
  document read), timed inside a fresh interpreter after `import ombrix`,
  against one run of `ombrix --all` from Python, timed likewise; in
  alternating pairs; goal: at most 1.2 times. `ombrix --has sse2`, the
  cheapest run of the program, is shown beside it.
- every later question against `ombrix.has_feature("sse2")`, which the
  library answers in the process, in alternating batches in one process;
  goal: at most 1.5 times each.

The ratio is the median of the paired ratios.

usage: python_answers.py BUILD_DIR [PAIRS]
"""
import os
import statistics
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1])
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
program = os.path.join(build, "ombrix")
env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"), LD_LIBRARY_PATH=build)
FIRST = ("import ombrix, time; ombrix.load(%r); t = time.perf_counter(); ombrix.level(); "
         "print(time.perf_counter() - t)" % os.path.join(build, "libombrix.so.1"))
RUN = ("import subprocess, time; t = time.perf_counter(); "
       "subprocess.run([%r, %%r], stdout=subprocess.PIPE, check=True); print(time.perf_counter() - t)" % program)


def timed(code):
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         check=True).stdout
    return float(out)


first_t, all_t, has_t, ratios = [], [], [], []
for _ in range(pairs):
    a, b, c = timed(FIRST), timed(RUN % "--all"), timed(RUN % "--has=sse2")
    first_t.append(a)
    all_t.append(b)
    has_t.append(c)
    ratios.append(a / b)
print("first question / one ombrix --all run: %.2f (goal 1.2); %.0f us against %.0f us "
      "(one ombrix --has run: %.0f us)" % (statistics.median(ratios), statistics.median(first_t) * 1e6,
                                          statistics.median(all_t) * 1e6, statistics.median(has_t) * 1e6))

sys.path.insert(0, os.path.join(build, "python"))
import ombrix  # noqa: E402

ombrix.load(os.path.join(build, "libombrix.so.1"))


def batch(call, n=2000):
    t = time.perf_counter()
    for _ in range(n):
        call()
    return (time.perf_counter() - t) / n


QUESTIONS = [
    ("level()", ombrix.level),
    ("march()", ombrix.march),
    ("hypervisor()", ombrix.hypervisor),
    ("features()", ombrix.features),
    ('usable("avx2")', lambda: ombrix.usable("avx2")),
    ('has_feature("avx512vl")', lambda: ombrix.has_feature("avx512vl")),
    ("caches()", ombrix.caches),
    ('cflags("gcc-12")', lambda: ombrix.cflags("gcc-12")),
]
for _, call in QUESTIONS:
    call()  # the first question of each kind: the runs, measured above
for what, call in QUESTIONS:
    ratios, ours_t, base_t = [], [], []
    for _ in range(pairs):
        a = batch(call)
        b = batch(lambda: ombrix.has_feature("sse2"))
        ours_t.append(a)
        base_t.append(b)
        ratios.append(a / b)
    print("%s / has_feature(\"sse2\"): %.2f (goal 1.5); %.2f us against %.2f us"
          % (what, statistics.median(ratios), statistics.median(ours_t) * 1e6, statistics.median(base_t) * 1e6))

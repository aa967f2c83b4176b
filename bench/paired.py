"""Two whole commands timed in turns: each pair of runs sees the same moment
of the machine, and the ratio is the median of the paired ratios, which holds
steady where separate timings do not."""
import statistics
import subprocess
import time


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def paired(base, other, runs, warm=0):
    """(median seconds of base, of other, median of other / base) over runs
    pairs, after warm unmeasured pairs (page cache, the loader's). Every
    other pair runs the other command first, so that whatever the first run of
    a pair pays (or the second saves) falls on both alike."""
    for _ in range(warm):
        timed(base)
        timed(other)
    bases, others, ratios = [], [], []
    for i in range(runs):
        if i % 2 == 0:
            b, o = timed(base), timed(other)
        else:
            o, b = timed(other), timed(base)
        bases.append(b)
        others.append(o)
        ratios.append(o / b)
    return statistics.median(bases), statistics.median(others), statistics.median(ratios)

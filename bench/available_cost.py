"""What `ombrix.available_cores()` costs now that it asks the program
(`ombrix --available`, one process started and waited for) against the
reader it replaced, which read /proc/self/cgroup, /proc/self/mountinfo and
the quota files itself, in the interpreter: per call, in alternating batches
in one process, the ratio the median of the paired ratios. The two must give
the same answer here, or the figure compares two different jobs.

The baseline below is the module's former reader, kept here, unchanged, only
to be measured; the package no longer has it.

usage: available_cost.py BUILD_DIR [PAIRS]
"""
from __future__ import annotations  # as in the module: the baseline's hints cost nothing at run time

import os
import statistics
import sys
import time

build = os.path.abspath(sys.argv[1])
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 40
sys.path.insert(0, os.path.join(build, "python"))
import ombrix  # noqa: E402

# ---- the baseline: the in-process reader that available_cores() was ----


def _read(path: str) -> Optional[str]:
    try:
        with open(path) as f:
            return f.read()
    except (OSError, UnicodeDecodeError):
        return None


def _ceiling(quota: int, period: int) -> int:
    return -(-quota // period) if quota > 0 and period > 0 else 0


def _v1_level(path: str) -> int:
    quota, period = _read(path + "/cpu.cfs_quota_us"), _read(path + "/cpu.cfs_period_us")
    try:
        return _ceiling(int((quota or "").strip()), int((period or "").strip()))
    except ValueError:
        return 0


def _v2_level(path: str) -> int:
    words = (_read(path + "/cpu.max") or "").split()
    if len(words) != 2 or words[0] == "max":
        return 0
    try:
        return _ceiling(int(words[0]), int(words[1]))
    except ValueError:
        return 0


def _unescape(field: str) -> str:
    # mountinfo writes a blank, tab, newline or backslash in a path as \ooo.
    out, i = [], 0
    while i < len(field):
        octal = field[i + 1:i + 4]
        if field[i] == "\\" and len(octal) == 3 and all(c in "01234567" for c in octal):
            out.append(chr(int(octal, 8)))
            i += 4
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def _cgroup_cpu_limit(root: str = "") -> int:
    """The ceiling of the CPU quota on this process's cgroup, from every level
    up to the hierarchy's root, in whichever hierarchy holds the cpu
    controller (cgroup v1 or v2); 0 for none. The same reading as
    `ombrix --available`; root is a directory standing in for / in tests."""
    cgroups, mountinfo = _read(root + "/proc/self/cgroup"), _read(root + "/proc/self/mountinfo")
    if cgroups is None or mountinfo is None:
        return 0
    mounts: str = mountinfo
    v1: Optional[str] = None
    v2: Optional[str] = None
    for line in cgroups.splitlines():
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        if parts[0] == "0" and parts[1] == "":
            v2 = parts[2]
        elif "cpu" in parts[1].split(","):
            v1 = parts[2]

    def find_mount(controller: Optional[str]) -> Optional[Tuple[str, str]]:
        for line in mounts.splitlines():
            left_text, sep, right_text = line.partition(" - ")
            left, right = left_text.split(" "), right_text.split(" ")
            if not sep or len(left) < 5 or len(right) < 3:
                continue
            if (right[0] == "cgroup2") if controller is None else (
                    right[0] == "cgroup" and controller in right[2].split(",")):
                return _unescape(left[3]), _unescape(left[4])
        return None

    for path, controller, level in ((v1, "cpu", _v1_level), (v2, None, _v2_level)):
        if path is None:
            continue
        mount = find_mount(controller)
        if mount is None:
            continue
        mount_root, point = mount
        if mount_root != "/" and path.startswith(mount_root):
            path = path[len(mount_root):]
        if not path.startswith("/"):
            path = "/" + path
        top = root + ("" if point == "/" else point)
        limit = 0
        while True:
            path = path.rstrip("/") or "/"
            if "/.." in path:  # never climb out of the hierarchy
                break
            here = level(top if path == "/" else top + path)
            if here > 0 and (limit == 0 or here < limit):
                limit = here
            if path == "/":
                break
            path = path[:path.rfind("/")] or "/"
        return limit
    return 0


def in_process_available_cores() -> int:
    """The answer as the reader above gives it, with no program run."""
    try:
        n = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        n = 1
    return _available(n, "")


def _available(mask_count: int, root: str) -> int:
    """The smaller of the mask's count and the quota's ceiling under root."""
    n = mask_count
    limit = _cgroup_cpu_limit(root)
    if 0 < limit < n:
        n = limit
    return max(n, 1)


# ---- the measurement ----


def batch(call, n):
    t = time.perf_counter()
    for _ in range(n):
        call()
    return (time.perf_counter() - t) / n


asked, read = ombrix.available_cores(), in_process_available_cores()
if asked != read:
    raise SystemExit("available_cost: the program says %d, the in-process reader %d" % (asked, read))
ratios, ours_t, base_t = [], [], []
for i in range(pairs):
    if i % 2 == 0:
        a, b = batch(ombrix.available_cores, 20), batch(in_process_available_cores, 200)
    else:
        b, a = batch(in_process_available_cores, 200), batch(ombrix.available_cores, 20)
    ours_t.append(a)
    base_t.append(b)
    ratios.append(a / b)
print("available_cores() asking ombrix --available / the in-process reader: %.1f; %.0f us against %.0f us "
      "(both %d)" % (statistics.median(ratios), statistics.median(ours_t) * 1e6, statistics.median(base_t) * 1e6,
                     asked))

"""What the programs' tests share: where the programs and the fixtures are,
how a program is run, and the facts about this machine that several of the
tests take.

Every test file of this folder is run as
  python3 test_NAME.py BUILD_DIR FIXTURES_DIR VERSION
and takes those three arguments from sys.argv when it imports this module.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from cpu_quota import quota_cgroup  # noqa: E402,F401  (tests/, two folders up)
from mount_namespace import namespace_command  # noqa: E402

if len(sys.argv) < 4:
    sys.exit("usage: %s BUILD_DIR FIXTURES_DIR VERSION" % os.path.basename(sys.argv[0]))
BUILD, FIXTURES, VERSION = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
OMBRIX = os.path.join(BUILD, "ombrix")
REPLAY = os.path.join(BUILD, "ombrix-replay")
DUMP = os.path.join(BUILD, "ombrix-dump")
PROGRAMS = {"ombrix": OMBRIX, "ombrix-replay": REPLAY, "ombrix-dump": DUMP}
CPUID = os.path.join(FIXTURES, "cpuid")
SMT2 = os.path.join(FIXTURES, "cpuinfo", "smt2.txt")
MANDIR = os.path.join(BUILD, "man")
# The machine's three values, fixed: a replay is then a function of the dump.
FIXED = ["--mhz", "2445", "--logical", "15", "--physical", "2"]

KEYS = ["vendor", "brand", "family", "model", "stepping", "physical_cores", "logical_cores",
        "l1d_kb", "l1i_kb", "l2_kb", "l3_kb", "base_mhz", "max_mhz", "current_mhz",
        "features", "hypervisor", "x64"]
# What CPUID alone decides; the rest comes from the machine the tool runs on.
# The kernel's /proc/cpuinfo spelling of the names it writes otherwise.
KERNEL_SPELLING = {"htt": "ht", "sse3": "pni", "sse41": "sse4_1", "sse42": "sse4_2", "sha": "sha_ni", "x64": "lm"}
CPUID_KEYS = [k for k in KEYS if k not in ("physical_cores", "logical_cores", "current_mhz")]


def run(*args, stdin=None, stdout=subprocess.PIPE, cwd=None):
    return subprocess.run(args, stdout=stdout, stderr=subprocess.PIPE, text=True, input=stdin, cwd=cwd)


def parse_report(test, text):
    report = json.loads(text)
    test.assertEqual(list(report), KEYS)
    return report


def fixture(name):
    with open(os.path.join(CPUID, name)) as f:
        return f.read()


def help_options(text):
    """The options an --help text lists."""
    return {o for line in text.splitlines() if line.startswith("  -")
            for o in re.findall(r"-[-\w]+", line.split("  ")[1])}


def man_options(page):
    """The options a manual page's OPTIONS section lists, one .TP entry each."""
    with open(os.path.join(MANDIR, page)) as f:
        man = f.read().replace("\\-", "-")
    section = man.split(".SH OPTIONS")[1].split("\n.SH ")[0]
    heads = re.findall(r"^\.TP\n(.*)$", section, re.M)
    return {o for head in heads for o in re.findall(r"(?<![\w-])-[-\w]+", head)}


def sleeps(*args):
    """How many times the program sleeps (the clock measurement), seen by strace."""
    with tempfile.TemporaryDirectory() as tmp:
        log = os.path.join(tmp, "trace")
        # LeakSanitizer cannot run under ptrace: a sanitized build traced here
        # checks for leaks elsewhere.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(asan + ":" if asan else "") + "detect_leaks=0")
        r = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=nanosleep,clock_nanosleep", *args],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        with open(log) as f:
            calls = [line for line in f if "nanosleep(" in line]
    return r, len(calls)


def kernel_flags(path):
    """The words of the first flags line of a /proc/cpuinfo, or None."""
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() == "flags" and key.startswith("flags"):
                return set(value.split())
    return None


NAMESPACE, NAMESPACE_WHY = namespace_command()


def first_of_the_mask(n):
    """The first n processors this process may run on, or None where taskset
    is missing or the mask is narrower."""
    mask = sorted(os.sched_getaffinity(0))
    return mask[:n] if shutil.which("taskset") and len(mask) >= n else None


def cpus_of(text):
    """The processor numbers of a list in the kernel's syntax ("0-2,5"), as
    they stand, parsed without the tools' code."""
    cpus = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus += range(int(first), int(last or first) + 1)
    return cpus


def cpu_set(text):
    """The processors of a list in the kernel's syntax ("0-3,8") as a set; an
    empty list (a blank file) is the empty set."""
    return set(cpus_of(text.strip())) if text.strip() else set()


def blocks_of(text):
    """{processor number: leaf-1 ebx} of a `cpuid -r` style dump with "CPU N:" headers."""
    apic, cpu = {}, None
    for line in text.splitlines():
        m = re.match(r"CPU (\d+):$", line)
        if m:
            cpu = int(m.group(1))
        m = re.match(r"\s+0x00000001 0x00: eax=0x\w+ ebx=0x(\w+)", line)
        if m and cpu is not None:
            apic[cpu] = int(m.group(1), 16) >> 24
    return apic


def replayed_cpuid(test, mask, *options):
    """ombrix-replay OPTIONS over `cpuid -r`'s blocks of the processors in mask,
    as cpuid numbers them: the same leaves read by a second program. Skips the
    test where cpuid is missing, cannot read the processors or numbers them
    otherwise than the kernel."""
    if shutil.which("cpuid") is None:
        test.skipTest("cpuid is not installed (Debian: apt-get install cpuid)")
    r = run("cpuid", "-r")
    if r.returncode != 0:
        test.skipTest("cpuid -r cannot read the processors here: " + r.stderr.strip())
    kept, keep, numbers = [], False, set()
    for line in r.stdout.splitlines():
        if line.startswith("CPU ") and line.rstrip().endswith(":"):
            number = int(line[4:].rstrip(":"))
            numbers.add(number)
            keep = number in mask
        if keep:
            kept.append(line)
    if not set(mask) <= numbers:
        test.skipTest("cpuid -r numbers the processors otherwise than the kernel: %s" % sorted(numbers))
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as dump:
        dump.write("\n".join(kept) + "\n")
        dump.flush()
        return run(REPLAY, *options, dump.name)

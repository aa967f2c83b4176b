#!/usr/bin/env python3
"""The run paths of what ombrix builds: no DT_RUNPATH or DT_RPATH entry of
any ELF file given (or found under a folder given) may be empty or relative.
The loader takes an empty entry, such as the ones CMake pads a run path with
when it will rewrite it at install, for the working directory, and a relative
one as relative to it: a program run from a folder that holds a
libstdc++.so.6 would load that file. An entry is an absolute path or starts
with $ORIGIN, the folder of the file itself.

With --run, every dynamic program among them is also started from a folder of
decoys (libstdc++.so.6, libombrix.so.1, libgcc_s.so.1 and libm.so.6, each a
copy of an unrelated library): the loader lists where it finds each library
(LD_TRACE_LOADED_OBJECTS), and none may come from that folder, or be missing;
the three tools are run for real too (--version), which must succeed. The
folders CMake's own checks build in (CMakeFiles) and for-install/, whose
ombrix has the installed layout's run path, are read but not run.
--library-path DIR is the LD_LIBRARY_PATH of those runs (a /usr configuration
installed in a test prefix needs it); otherwise there is none.
  tests/runpath_check.py [--run] [--library-path DIR] PATH..."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

DECOYS = ("libstdc++.so.6", "libombrix.so.1", "libgcc_s.so.1", "libm.so.6")
TOOLS = ("ombrix", "ombrix-replay", "ombrix-dump")
NOT_RUN = ("CMakeFiles", "for-install")


def elf_files(paths):
    """The ELF files among paths and under the folders among them, sorted."""
    found = []
    for path in paths:
        if os.path.isdir(path):
            for d, dirs, names in os.walk(path):
                dirs.sort()
                found.extend(os.path.join(d, n) for n in sorted(names))
        else:
            found.append(path)
    elf = []
    for path in found:
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            head = f.read(18)
        # e_type, little-endian at byte 16: 2 a program, 3 a shared object or
        # a position-independent program (an object file has no run path).
        if head[:4] == b"\x7fELF" and head[16:18] in (b"\x02\x00", b"\x03\x00"):
            elf.append(path)
    return elf


def run_paths(path):
    """Each DT_RUNPATH and DT_RPATH of path, as readelf shows it: [(kind, text)]."""
    out = subprocess.run(["readelf", "-dW", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\((RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]$", out, re.M)


def bad_entry(entry):
    """Why a run path entry may load from the working directory, or None."""
    if entry == "":
        return "an empty entry (the working directory)"
    if entry.startswith("/") or re.match(r"(\$ORIGIN|\$\{ORIGIN\})(/|$)", entry):
        return None
    return "the relative entry %r (relative to the working directory)" % entry


def dynamic(path):
    """Whether path is a program the loader starts (it names an interpreter)."""
    out = subprocess.run(["readelf", "-lW", path], check=True, capture_output=True, text=True).stdout
    return "Requesting program interpreter" in out


def unrelated_library():
    """A real shared library that none of the decoys' names stands for: one
    this Python has loaded (libz, libexpat on Debian), else its libm."""
    with open("/proc/self/maps") as f:
        mapped = sorted({line.split()[-1] for line in f if ".so" in line.split()[-1]})
    taken = DECOYS + ("libc.so.6", "libpython")
    for path in mapped:
        name = os.path.basename(path)
        if name.startswith("lib") and not any(name.startswith(t) for t in taken):
            return path
    return next(p for p in mapped if os.path.basename(p).startswith("libm.so"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run", action="store_true")
    parser.add_argument("--library-path")
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()
    failures = []
    files = elf_files(args.paths)
    if not files:
        sys.exit("runpath_check: no ELF file in %s" % " ".join(args.paths))
    for path in files:
        for kind, text in run_paths(path):
            for why in sorted({bad_entry(entry) for entry in text.split(":")} - {None}):
                failures.append("%s: %s [%s] has %s" % (path, kind, text, why))
    ran = 0
    if args.run:
        env = {k: v for k, v in os.environ.items() if not k.startswith("LD_")}
        if args.library_path:
            env["LD_LIBRARY_PATH"] = args.library_path
        with tempfile.TemporaryDirectory() as decoys:
            source = unrelated_library()
            for name in DECOYS:
                shutil.copyfile(source, os.path.join(decoys, name))
            for path in files:
                parts = os.path.abspath(path).split(os.sep)
                if any(p in NOT_RUN for p in parts) or not os.access(path, os.X_OK) or not dynamic(path):
                    continue
                program = os.path.abspath(path)
                trace = subprocess.run([program], cwd=decoys, env=dict(env, LD_TRACE_LOADED_OBJECTS="1"),
                                       capture_output=True, text=True)
                # Each line is "NAME => PATH (ADDRESS)", or "NAME (ADDRESS)" where
                # the path found is the name itself: a name without a slash
                # then was opened in the working directory.
                for line in trace.stdout.splitlines():
                    m = re.match(r"\s*(\S+)(?: => (.*?))?(?: \(0x[0-9a-f]+\))?$", line)
                    if not m or m.group(1).startswith("linux-vdso"):
                        continue
                    found = m.group(2) or m.group(1)
                    if found == "not found" or not found.startswith("/") or found.startswith(decoys + "/"):
                        failures.append("%s, run from a folder of decoys: %s => %s" % (
                            path, m.group(1), "the working directory's" if found == m.group(1) else found))
                if trace.returncode != 0 or trace.stderr:
                    failures.append("%s, traced from a folder of decoys: exit %d, %s" % (
                        path, trace.returncode, " ".join(trace.stderr.strip().splitlines()[-1:])))
                ran += 1
                if os.path.basename(path) in TOOLS:
                    out = subprocess.run([program, "--version"], cwd=decoys, env=env, capture_output=True,
                                         text=True)
                    if out.returncode != 0 or out.stderr or not out.stdout.startswith(os.path.basename(path)):
                        failures.append("%s --version, run from a folder of decoys: exit %d, %s" % (
                            path, out.returncode, " ".join((out.stderr or out.stdout).strip().splitlines()[-1:])))
        if ran == 0:
            failures.append("no dynamic program to run among %s" % " ".join(args.paths))
    for f in failures:
        print("runpath_check: " + f, file=sys.stderr)
    if failures:
        sys.exit(1)
    print("runpath_check: %d ELF files, every run path entry absolute or under $ORIGIN%s" % (
        len(files), "; %d programs run from a folder of decoys" % ran if args.run else ""))


if __name__ == "__main__":
    main()

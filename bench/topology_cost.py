"""What --topology costs: `ombrix --topology` against `ombrix --all` (whole
runs, both reading every processor of the mask on that processor; the goal is
1.2), and `ombrix-replay --topology` against `ombrix-replay --all` over a dump
of 256 processors (goal 1.2), made here from the recorded KVM guest's first
block with each copy's APIC ID (leaf 1 ebx[31:24], leaf 0xB edx, 0x8000001E
eax) set to its number and leaf 0xB's core level widened to 256 processors.

usage: topology_cost.py BUILD_DIR FIXTURES_CPUID_DIR [RUNS]
"""
import os
import re
import sys
import tempfile

from paired import paired

build, fixtures = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 20
ombrix = os.path.join(build, "ombrix")
replay = os.path.join(build, "ombrix-replay")

every, places, ratio = paired([ombrix, "--all"], [ombrix, "--topology"], runs)
print("ombrix --topology over %d processors: median %.1f ms against %.1f ms for --all; ratio %.3f (goal 1.2)"
      % (len(os.sched_getaffinity(0)), places * 1e3, every * 1e3, ratio))

with open(os.path.join(fixtures, "epyc-kvm.cpuid-r.txt")) as f:
    block = [line for line in f.read().splitlines() if line.startswith("   0x")]


def processor(apic):
    out = []
    for line in block:
        leaf = line.split()[0]
        if leaf == "0x00000001":
            line = re.sub(r"ebx=0x..", "ebx=0x%02x" % (apic & 0xff), line)
        elif leaf == "0x0000000b":
            line = re.sub(r"edx=0x[0-9a-f]{8}", "edx=0x%08x" % apic, line)
            if line.split()[1] == "0x01:":
                line = re.sub(r"eax=0x[0-9a-f]{8} ebx=0x[0-9a-f]{8}", "eax=0x00000008 ebx=0x00000100", line)
        elif leaf == "0x8000001e":
            line = re.sub(r"eax=0x[0-9a-f]{8} ebx=0x[0-9a-f]{8}", "eax=0x%08x ebx=0x%08x" % (apic, apic), line)
        out.append(line)
    return out


with tempfile.NamedTemporaryFile("w", suffix=".txt") as dump:
    for cpu in range(256):
        dump.write("CPU %d:\n%s\n" % (cpu, "\n".join(processor(cpu))))
    dump.flush()
    fixed = ["--mhz", "2445"]
    every, places, ratio = paired([replay, *fixed, "--all", dump.name], [replay, "--topology", dump.name], runs)
    print("ombrix-replay --topology over a dump of 256 processors: median %.1f ms against %.1f ms for --all; "
          "ratio %.3f (goal 1.2)" % (places * 1e3, every * 1e3, ratio))

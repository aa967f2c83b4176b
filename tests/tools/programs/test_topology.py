"""`ombrix --topology` on this machine against the leaves Debian's `cpuid -r`
reads on each processor (the same fact by a second route: they must agree),
and against the kernel's view (sysfs, `lscpu -e -J`), which may differ on
purpose (a hypervisor's numbering): there the difference is printed, not
failed. The same under a mask of only some of this process's processors. And
`ombrix-replay --topology` on recorded dumps of several processors, the
places expected written from the processors' documentation, with the dumps'
own counts in their reports.

usage: test_topology.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import shutil
import sys
import tempfile
import unittest

from common import CPUID, OMBRIX, REPLAY, SMT2, cpu_set, replayed_cpuid, run

SYSFS = "/sys/devices/system/cpu"
KEYS = ["cpu", "apic_id", "package", "die", "core", "thread"]
OPTIONAL = {"module", "tile", "die_group", "node", "kind"}


def run_on(cpus, *args):
    """A program on the given processors only."""
    import subprocess
    return subprocess.run(args, capture_output=True, text=True,
                          preexec_fn=lambda: os.sched_setaffinity(0, cpus))


def records(text):
    return [json.loads(line) for line in text.splitlines()]


def read(path):
    with open(path) as f:
        return f.read().strip()


def groups(places, key):
    """The processors that agree on key(place), as a set of frozensets."""
    out = {}
    for p in places:
        out.setdefault(key(p), set()).add(p["cpu"])
    return {frozenset(g) for g in out.values()}


def kernel_groups(cpus, name):
    """The kernel's sets of processors for one topology list (thread_siblings_list,
    die_cpus_list, package_cpus_list), limited to cpus; None where sysfs has no
    such file."""
    out = set()
    for cpu in cpus:
        path = os.path.join(SYSFS, "cpu%d" % cpu, "topology", name)
        if not os.path.exists(path):
            return None
        out.add(frozenset(cpu_set(read(path)) & cpus))
    return out


def note_difference(what, ours, theirs):
    if ours != theirs:
        print("note: %s differs from --topology (the leaves):\n  --topology: %s\n  %s: %s"
              % (what, sorted(sorted(g) for g in ours), what, sorted(sorted(g) for g in theirs)),
              file=sys.stderr)


class Live(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mask = os.sched_getaffinity(0)
        cls.live = run(OMBRIX, "--topology")
        cls.places = records(cls.live.stdout)

    def test_one_record_a_processor_of_the_mask_in_order(self):
        self.assertEqual(self.live.returncode, 0, self.live.stderr)
        self.assertEqual([p["cpu"] for p in self.places], sorted(self.mask))
        for p in self.places:
            self.assertEqual(list(p)[:6], KEYS, p)
            self.assertLessEqual(set(p) - set(KEYS), OPTIONAL, p)
            self.assertIn(p.get("kind", "performance"), ("performance", "efficiency"), p)

    def test_the_leaves_cpuid_reads_give_the_same_places(self):
        replayed = replayed_cpuid(self, self.mask, "--topology")
        self.assertEqual(replayed.returncode, 0, replayed.stderr)
        self.assertEqual(records(replayed.stdout), self.places)

    def test_the_kernels_view_in_sysfs(self):
        cpus = {p["cpu"] for p in self.places}
        for name, ours in (("thread_siblings_list", groups(self.places, lambda p: (p["package"], p["core"]))),
                           ("die_cpus_list", groups(self.places, lambda p: (p["package"], p["die"]))),
                           ("package_cpus_list", groups(self.places, lambda p: p["package"]))):
            theirs = kernel_groups(cpus, name)
            if theirs is None:
                print("note: this kernel has no %s" % name, file=sys.stderr)
                continue
            # On AMD family 15h the kernel lists a compute unit's two cores as
            # thread siblings; --topology keeps them two cores.
            note_difference("sysfs " + name, ours, theirs)
        for p in self.places:
            top = os.path.join(SYSFS, "cpu%d" % p["cpu"], "topology")
            for field, key in (("physical_package_id", "package"), ("die_id", "die"), ("core_id", "core")):
                path = os.path.join(top, field)
                if os.path.exists(path) and int(read(path)) != p[key]:
                    print("note: processor %d: sysfs %s %s, --topology %s %d"
                          % (p["cpu"], field, read(path), key, p[key]), file=sys.stderr)

    @unittest.skipIf(shutil.which("lscpu") is None, "lscpu is not installed")
    def test_lscpu(self):
        r = run("lscpu", "-e=CPU,SOCKET,CORE", "-J")
        if r.returncode != 0 or not r.stdout.strip():
            self.skipTest("lscpu -e lists nothing here: " + r.stderr.strip())
        rows = [row for row in json.loads(r.stdout)["cpus"] if int(row["cpu"]) in self.mask]
        if len(rows) != len(self.places):
            print("note: lscpu -e lists %d of this process's %d processors" % (len(rows), len(self.places)),
                  file=sys.stderr)
            return
        # lscpu's CORE is its own count of the cores, not core_id: the groups
        # are compared, the numbers only where lscpu gives the kernel's.
        theirs_cores = {}
        theirs_sockets = {}
        for row in rows:
            theirs_cores.setdefault((row["socket"], row["core"]), set()).add(int(row["cpu"]))
            theirs_sockets.setdefault(row["socket"], set()).add(int(row["cpu"]))
        note_difference("lscpu -e's cores", groups(self.places, lambda p: (p["package"], p["core"])),
                        {frozenset(g) for g in theirs_cores.values()})
        note_difference("lscpu -e's sockets", groups(self.places, lambda p: p["package"]),
                        {frozenset(g) for g in theirs_sockets.values()})

    def test_pretty_is_the_same_places_as_a_table(self):
        r = run(OMBRIX, "--topology", "--pretty")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = [line.split() for line in r.stdout.splitlines()]
        self.assertEqual(rows[0][:4], ["CPU", "SOCKET", "DIE", "CORE"])
        self.assertEqual(rows[0][-1], "KIND")
        self.assertEqual(len(rows) - 1, len(self.places))
        levels = rows[0][4].split(":") if len(rows[0]) == 6 else []
        for row, p in zip(rows[1:], self.places):
            self.assertEqual([int(w) for w in row[:4]], [p["cpu"], p["package"], p["die"], p["core"]])
            self.assertEqual(row[-1], p.get("kind", "-"))
            if levels:
                self.assertEqual(len(row[4].split(":")), len(levels), row)
        # Processors of one core are in one L1d, as --caches says.
        caches = records(run(OMBRIX, "--caches").stdout)
        l1d = [cpu_set(c["cpus"]) for c in caches if c["level"] == 1 and c["type"] == "data"]
        if levels and "L1d" in levels:
            at = levels.index("L1d")
            for number, cpus in enumerate(l1d):
                for row in rows[1:]:
                    if int(row[0]) in cpus:
                        self.assertEqual(row[4].split(":")[at], str(number), row)

    def test_usage_errors(self):
        for args in (["--topology", "--all"], ["--topology", "--topology"], ["--topology", "--pretty", "--caches"]):
            r = run(OMBRIX, *args)
            self.assertEqual((r.returncode, r.stdout), (2, ""), args)
            self.assertIn("one option at a time", r.stderr)


class UnderAMask(unittest.TestCase):
    def test_only_the_processors_it_may_use(self):
        mask = sorted(os.sched_getaffinity(0))
        if len(mask) < 2:
            self.skipTest("this process may use one processor")
        some = set(mask[1::2])
        whole = {p["cpu"]: p for p in records(run(OMBRIX, "--topology").stdout)}
        r = run_on(some, OMBRIX, "--topology")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(records(r.stdout), [whole[c] for c in sorted(some)])
        notes = [line for line in r.stderr.splitlines() if "note:" in line]
        self.assertEqual(len(notes), 1, r.stderr)
        self.assertIn("may use %d of the" % len(some), notes[0])


def replay(*args):
    return run(REPLAY, *args, cwd=CPUID)


# Core i9-12900K as Intel documents it (the fixture's header): eight P-cores
# of two threads at APIC IDs 8k and 8k + 1, eight E-cores at 64, 66, ... 78,
# one package and one die; the kernel's core_id is the APIC ID above the one
# SMT bit.
ALDER_LAKE = [{"cpu": cpu, "apic_id": 8 * (cpu // 2) + cpu % 2, "package": 0, "die": 0, "core": 4 * (cpu // 2),
               "thread": cpu % 2, "kind": "performance"} for cpu in range(16)] + \
             [{"cpu": cpu, "apic_id": 64 + 2 * (cpu - 16), "package": 0, "die": 0, "core": 32 + cpu - 16,
               "thread": 0, "kind": "efficiency"} for cpu in range(16, 24)]
# The KVM guest of 15 vCPUs (the fixture's header): one socket of 15 cores of
# one thread, APIC IDs 0-14; AMD's node 0 in 0x8000001E; no kind (Zen 5 is of
# one kind of core, and the guest has no 0x80000026).
EPYC_KVM_15 = [{"cpu": cpu, "apic_id": cpu, "package": 0, "die": 0, "core": cpu, "thread": 0, "node": 0}
               for cpu in range(15)]


class Replay(unittest.TestCase):
    def test_recorded_machines_as_their_documentation_gives_them(self):
        for dump, expected in (("alder-lake-all.cpuid-r.txt", ALDER_LAKE), ("epyc-kvm-15.cpuid-r.txt", EPYC_KVM_15)):
            r = replay("--topology", dump)
            self.assertEqual((r.returncode, r.stderr), (0, ""), dump)
            self.assertEqual(records(r.stdout), expected, dump)
        r = replay("--topology", "alder-lake-all.cpuid-r.txt", "epyc-kvm-15.cpuid-r.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(records(r.stdout), [dict({"dump": "alder-lake-all.cpuid-r.txt"}, **p) for p in ALDER_LAKE]
                         + [dict({"dump": "epyc-kvm-15.cpuid-r.txt"}, **p) for p in EPYC_KVM_15])

    def test_pretty_is_the_same_places_as_a_table(self):
        r = replay("--topology", "--pretty", "alder-lake-all.cpuid-r.txt")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        rows = [line.split() for line in r.stdout.splitlines()]
        self.assertEqual(rows[0], ["CPU", "SOCKET", "DIE", "CORE", "L1d:L1i:L2:L3", "KIND"])
        # The 12900K's caches by instance: each P-core its own L1 and L2, each
        # four E-cores one L2 (instances 8 and 9), one L3.
        self.assertEqual(rows[1], ["0", "0", "0", "0", "0:0:0:0", "performance"])
        self.assertEqual(rows[16], ["15", "0", "0", "28", "7:7:7:0", "performance"])
        self.assertEqual(rows[17], ["16", "0", "0", "32", "8:8:8:0", "efficiency"])
        self.assertEqual(rows[24], ["23", "0", "0", "39", "15:15:9:0", "efficiency"])
        self.assertEqual(replay("--topology", "--pretty", "--svg", "alder-lake-all.cpuid-r.txt").returncode, 2)

    def test_one_processor_and_repeated_ids(self):
        r = replay("--topology", "epyc-kvm.cpuid-r.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(records(r.stdout)), 1)
        self.assertIn("records one processor", r.stderr)
        with open(os.path.join(CPUID, "epyc-kvm.cpuid-r.txt")) as f:
            block = [line for line in f.read().splitlines() if line.startswith("   0x")]
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as twice:
            twice.write("CPU 0:\n%s\nCPU 1:\n%s\n" % ("\n".join(block), "\n".join(block)))
            twice.flush()
            r = run(REPLAY, "--topology", twice.name)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn("processors 0, 1 repeat APIC ID 14", lines[0])

    def test_the_dumps_own_counts(self):
        def counts(*args):
            r = replay("--all", "--mhz", "0", *args)
            self.assertEqual(r.returncode, 0, r.stderr)
            return {(rec["report"]["logical_cores"], rec["report"]["physical_cores"]) for rec in records(r.stdout)}, \
                r.stderr
        # 24 processors of 16 cores; 15 of 15; the options still win.
        self.assertEqual(counts("alder-lake-all.cpuid-r.txt"), ({(24, 16)}, ""))
        self.assertEqual(counts("epyc-kvm-15.cpuid-r.txt"), ({(15, 15)}, ""))
        self.assertEqual(counts("--logical", "3", "alder-lake-all.cpuid-r.txt"), ({(3, 16)}, ""))
        self.assertEqual(counts("--physical", "5", "alder-lake-all.cpuid-r.txt"), ({(24, 5)}, ""))
        self.assertEqual(counts("--cpuinfo", SMT2, "alder-lake-all.cpuid-r.txt"), ({(24, 2)}, ""))
        # A dump of some of the processors: this machine's counts, one line.
        found, stderr = counts("--logical", "7", "epyc-kvm.cpuid-r.txt")
        self.assertEqual({logical for logical, _ in found}, {7})
        self.assertEqual(stderr, "ombrix-replay: warning: epyc-kvm.cpuid-r.txt records only some processors "
                                 "(1 block of the 15 its leaves describe): logical_cores and physical_cores "
                                 "are this machine's\n")
        found, stderr = counts("--logical", "7", "--physical", "3", "epyc-kvm.cpuid-r.txt")
        self.assertEqual((found, stderr), ({(7, 3)}, ""))
        # --kinds and Prometheus take the same counts.
        r = replay("--kinds", "--mhz", "0", "alder-lake-all.cpuid-r.txt")
        self.assertEqual({(k["report"]["logical_cores"], k["report"]["physical_cores"]) for k in records(r.stdout)},
                         {(24, 16)})
        r = replay("--prometheus", "--mhz", "0", "alder-lake-all.cpuid-r.txt")
        self.assertIn('ombrix_cpu_cores{kind="logical"} 24\n', r.stdout)
        self.assertIn('ombrix_cpu_cores{kind="physical"} 16\n', r.stdout)

    def test_prometheus_counts_the_places(self):
        r = replay("--prometheus", "--mhz", "0", "alder-lake-all.cpuid-r.txt")
        for series in ('ombrix_cpu_topology{level="package"} 1', 'ombrix_cpu_topology{level="die"} 1',
                       'ombrix_cpu_topology{level="core"} 16', 'ombrix_cpu_topology{level="thread"} 24',
                       'ombrix_cpu_topology_cores{core_kind="performance"} 8',
                       'ombrix_cpu_topology_cores{core_kind="efficiency"} 8'):
            self.assertIn(series + "\n", r.stdout)
        # One processor shows no machine; a machine of one kind no kinds.
        self.assertNotIn("ombrix_cpu_topology", replay("--prometheus", "--mhz", "0", "epyc-kvm.cpuid-r.txt").stdout)
        r = replay("--prometheus", "--mhz", "0", "epyc-kvm-15.cpuid-r.txt")
        self.assertIn('ombrix_cpu_topology{level="core"} 15\n', r.stdout)
        self.assertNotIn("ombrix_cpu_topology_cores", r.stdout)
        live = run(OMBRIX, "--prometheus").stdout
        self.assertIn('ombrix_cpu_topology{level="thread"} %d\n' % len(os.sched_getaffinity(0)), live)

    def test_svg_draws_every_processor(self):
        import xml.etree.ElementTree as ET
        for dump, packages in (("alder-lake-all.cpuid-r.txt", 1), ("two-sockets.cpuid-r.txt", 2),
                               ("epyc-kvm-15.cpuid-r.txt", 1)):
            r = replay("--topology", "--svg", dump)
            self.assertEqual((r.returncode, r.stderr), (0, ""), dump)
            root = ET.fromstring(r.stdout)
            self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg", dump)
            texts = [t.text for t in root.iter("{http://www.w3.org/2000/svg}text")]
            places = records(replay("--topology", dump).stdout)
            self.assertEqual(sorted(t.split()[1] for t in texts if t.startswith("PU ")),
                             sorted(str(p["cpu"]) for p in places), dump)
            self.assertEqual(len([t for t in texts if t.startswith("Package ")]), packages, dump)
            # Nothing to run or fetch: no script, no link, no image.
            self.assertFalse({e.tag.split("}")[1] for e in root.iter()} - {"svg", "rect", "text"}, dump)
            if shutil.which("rsvg-convert"):
                import subprocess
                png = subprocess.run(["rsvg-convert", "-f", "png"], input=r.stdout.encode(), capture_output=True)
                self.assertEqual((png.returncode, png.stderr), (0, b""), dump)
                self.assertTrue(png.stdout.startswith(b"\x89PNG"), dump)
        r = run(OMBRIX, "--topology", "--svg")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len([1 for line in r.stdout.splitlines() if ">PU " in line]), len(os.sched_getaffinity(0)))
        for args in (["--svg"], ["--svg", "--caches"]):
            self.assertEqual(run(OMBRIX, *args).returncode, 2, args)
        self.assertEqual(replay("--svg", "alder-lake-all.cpuid-r.txt").returncode, 2)
        self.assertEqual(replay("--topology", "--svg", "alder-lake-all.cpuid-r.txt",
                                "two-sockets.cpuid-r.txt").returncode, 2)

    def test_usage_errors(self):
        for other in (["--all"], ["--cpu", "1"], ["--kinds"], ["--prometheus"], ["--caches"], ["--level"]):
            r = replay("--topology", *other, "alder-lake-all.cpuid-r.txt")
            self.assertEqual((r.returncode, r.stdout), (2, ""), other)
            self.assertIn("exclude each other", r.stderr, other)


if __name__ == "__main__":
    unittest.main(verbosity=2)

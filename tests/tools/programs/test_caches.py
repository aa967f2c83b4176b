"""usage: test_caches.py BUILD_DIR FIXTURES_DIR

`ombrix --caches` on this machine against the leaves that Debian's `cpuid -r`
reads on each processor (the same fact by a second route: they must agree)
and against the kernel's view (sysfs, `lscpu -C`), which may differ on purpose:
where it does, the difference is printed, not failed. The same under a mask
of only some processors, taken from this process's own. And `ombrix-replay
--caches` on recorded and hand-made dumps of several processors, the instances
expected written from the processors' documentation."""
import glob
import json
import os
import shutil
import subprocess
import sys
import unittest

from common import CPUID, OMBRIX, REPLAY, cpu_set, replayed_cpuid

SYSFS = "/sys/devices/system/cpu"


def run(*args, cpus=None, cwd=None):
    """Runs a program, on the given processors only when cpus is given."""
    return subprocess.run(args, capture_output=True, text=True, cwd=cwd,
                          preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)


def caches_of(text):
    """--caches' records as comparable tuples, the processors as a set."""
    records = set()
    for line in text.splitlines():
        r = json.loads(line)
        records.add((r["level"], r["type"], r["size_kb"], r["ways"], r["sets"], r["line"],
                     frozenset(cpu_set(r["cpus"]))))
    return records


def shown(records):
    return "\n".join("L%d %-11s %6dK %3d ways %6d sets %3dB  cpus %s" % (*r[:6], sorted(r[6]))
                     for r in sorted(records, key=lambda r: (r[0], r[1], min(r[6]))))


def read(path):
    with open(path) as f:
        return f.read().strip()


def kernel_caches(mask):
    """The kernel's caches as sysfs lists them, one record per distinct id (or
    shared_cpu_list, where a kernel gives no id), the processors limited to
    mask. None where sysfs holds no cache directories."""
    records, seen = set(), set()
    for cpu in sorted(mask):
        for index in sorted(glob.glob(os.path.join(SYSFS, "cpu%d" % cpu, "cache", "index*"))):
            level, kind = int(read(index + "/level")), read(index + "/type").lower()
            shared = cpu_set(read(index + "/shared_cpu_list"))
            key = (level, kind, read(index + "/id") if os.path.exists(index + "/id") else sorted(shared))
            if str(key) in seen:
                continue
            seen.add(str(key))
            size = read(index + "/size")
            size_kb = int(size[:-1]) * {"K": 1, "M": 1024, "G": 1 << 20}[size[-1]] if size[-1].isalpha() \
                else int(size) // 1024
            records.add((level, kind, size_kb, int(read(index + "/ways_of_associativity")),
                         int(read(index + "/number_of_sets")), int(read(index + "/coherency_line_size")),
                         frozenset(shared & mask)))
    return records or None


def geometry(records):
    """{(level, type): the set of (size, ways, sets, line) its caches have}."""
    out = {}
    for r in records:
        out.setdefault(r[:2], set()).add(r[2:6])
    return out


def kernel_reads_other_leaves():
    """An AMD processor the kernel treats as without TOPOEXT: it builds the
    caches from 0x80000005/6, as ombrix does only where the bit is clear."""
    info = read("/proc/cpuinfo")
    return "AuthenticAMD" in info and " topoext" not in info


def online():
    return cpu_set(read(os.path.join(SYSFS, "online")))


def report_difference(what, ours, theirs):
    if ours != theirs:
        print("note: %s differs from --caches (the leaves):\n--caches:\n%s\n%s:\n%s"
              % (what, shown(ours), what, shown(theirs)), file=sys.stderr)


class Live(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mask = os.sched_getaffinity(0)
        cls.live = run(OMBRIX, "--caches")
        cls.ours = caches_of(cls.live.stdout)

    def test_every_processor_of_the_mask_once_at_each_level(self):
        self.assertEqual(self.live.returncode, 0, self.live.stderr)
        self.assertTrue(self.ours)
        # No processor in two caches of one level and type (a part's E-cores
        # may have a level its P-cores lack, or none of it), and each
        # processor of the mask in some cache.
        for key in geometry(self.ours):
            cpus = [c for r in self.ours if r[:2] == key for c in r[6]]
            self.assertEqual(len(cpus), len(set(cpus)), key)
            self.assertLessEqual(set(cpus), self.mask, key)
        self.assertEqual({c for r in self.ours for c in r[6]}, self.mask)
        # The note says when the mask leaves processors out, and only then.
        self.assertEqual("note:" in self.live.stderr, len(self.mask) < len(online()), self.live.stderr)

    def test_the_leaves_cpuid_reads_give_the_same_caches(self):
        replayed = replayed_cpuid(self, self.mask, "--caches")
        self.assertEqual(replayed.returncode, 0, replayed.stderr)
        self.assertEqual(self.ours, caches_of(replayed.stdout))

    def test_the_kernels_view(self):
        kernel = kernel_caches(self.mask)
        if kernel is None:
            self.skipTest("no cache directories in " + SYSFS)
        # The kernel reads the same leaves for each cache's geometry.
        if kernel_reads_other_leaves():
            report_difference("the kernel's geometry", self.ours, kernel)
        else:
            self.assertEqual(geometry(self.ours), geometry(kernel), "\n" + shown(self.ours) + "\n\n" + shown(kernel))
        # Which processors share each is the kernel's to decide as well (a
        # hypervisor's topology, a kernel that caps sharing at the package).
        report_difference("sysfs", self.ours, kernel)

    @unittest.skipIf(shutil.which("lscpu") is None, "lscpu is not installed")
    def test_lscpu(self):
        r = run("lscpu", "-C=NAME,ONE-SIZE,ALL-SIZE,WAYS,SETS,COHERENCY-SIZE", "-B", "-J")
        if r.returncode != 0 or not r.stdout.strip():
            self.skipTest("lscpu -C lists no caches here: " + r.stderr.strip())
        rows = {c["name"]: c for c in json.loads(r.stdout)["caches"]}
        names = {"L%d%s" % (c[0], {"data": "d", "instruction": "i"}.get(c[1], "")): c for c in self.ours}
        # lscpu speaks for every online processor, with the first one's
        # geometry: compared where this process may use them all.
        if self.mask != online() or kernel_reads_other_leaves():
            if set(rows) != set(names):
                print("note: lscpu -C names %s, --caches %s" % (sorted(rows), sorted(names)), file=sys.stderr)
            return
        self.assertEqual(set(rows), set(names))
        for name, row in rows.items():
            ours = [c for c in self.ours if "L%d%s" % (c[0], {"data": "d", "instruction": "i"}.get(c[1], "")) == name]
            kinds = {c[2:6] for c in ours}
            # ONE-SIZE and the rest are one processor's: compared where every
            # instance of the name is alike (a hybrid part's are not).
            if len(kinds) == 1:
                size_kb, ways, sets, line = kinds.pop()
                self.assertEqual((int(row["one-size"]), int(row["ways"]), int(row["sets"]),
                                  int(row["coherency-size"])), (size_kb * 1024, ways, sets, line), name)
            # ALL-SIZE counts the kernel's instances on every online processor.
            total = sum(c[2] for c in ours) * 1024
            if int(row["all-size"]) != total:
                print("note: lscpu -C gives %s %s bytes in all, --caches %d (%d instances)"
                      % (name, row["all-size"], total, len(ours)), file=sys.stderr)

    def test_pretty_is_the_same_caches_as_a_table(self):
        r = run(OMBRIX, "--caches", "--pretty")
        self.assertEqual(r.returncode, 0, r.stderr)
        rows = r.stdout.splitlines()
        self.assertEqual(rows[0].split(), ["NAME", "ONE-SIZE", "WAYS", "TYPE", "LEVEL", "SETS", "COHERENCY-SIZE",
                                           "CPUS"])
        records = [json.loads(line) for line in self.live.stdout.splitlines()]
        self.assertEqual(len(rows) - 1, len(records))
        for row, record in zip(rows[1:], records):
            words = row.split()
            self.assertEqual((int(words[2]), words[3].lower(), int(words[4]), int(words[5]), int(words[6]), words[7]),
                             (record["ways"], record["type"], record["level"], record["sets"], record["line"],
                              record["cpus"]))
        for args in (["--pretty", "--all"], ["--caches", "--caches"], ["--caches", "--pretty", "--level"]):
            r = run(OMBRIX, *args)
            self.assertEqual((r.returncode, r.stdout), (2, ""), args)
            self.assertIn("one option at a time", r.stderr)

    def test_prometheus_counts_the_instances(self):
        r = run(OMBRIX, "--prometheus")
        self.assertEqual(r.returncode, 0, r.stderr)
        counts = {}
        for c in caches_of(self.live.stdout):
            name = "l%d%s" % (c[0], {"data": "d", "instruction": "i"}.get(c[1], ""))
            counts[name] = counts.get(name, 0) + 1
        sizes = {line.split('"')[1] for line in r.stdout.splitlines()
                 if line.startswith("ombrix_cpu_cache_bytes{")}
        found = {line.split('"')[1]: int(line.split()[-1]) for line in r.stdout.splitlines()
                 if line.startswith("ombrix_cpu_cache_instances{")}
        self.assertEqual(found, {name: n for name, n in counts.items() if name in ("l1d", "l1i", "l2", "l3")})
        self.assertLessEqual(set(found), sizes)  # under the labels of the sizes


class UnderAMask(unittest.TestCase):
    """A process that may use only some processors: every other one of this
    process's own mask, so that the siblings of a core or the cores of a cache
    are split."""

    def test_only_the_processors_it_may_use(self):
        mask = sorted(os.sched_getaffinity(0))
        if len(mask) < 2:
            self.skipTest("this process may use one processor")
        some = set(mask[::2])
        whole = caches_of(run(OMBRIX, "--caches").stdout)
        r = run(OMBRIX, "--caches", cpus=some)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn("note: this process may use %d of the %d online processors" % (len(some), len(online())),
                      lines[0])
        expected = {c[:6] + (c[6] & some,) for c in whole if c[6] & some}
        self.assertEqual(caches_of(r.stdout), expected)
        kernel = kernel_caches(some)
        if kernel is not None:
            report_difference("sysfs under the mask", caches_of(r.stdout), kernel)


def replayed(*dumps):
    r = run(REPLAY, "--caches", *dumps, cwd=CPUID)
    return r, caches_of(r.stdout)


def each(count, record):
    """count private caches of one kind, on processors 0 to count - 1."""
    return {record + (frozenset({cpu}),) for cpu in range(count)}


class Replay(unittest.TestCase):
    def test_dumps_of_every_processor(self):
        cases = [
            # Core i9-12900K, hand-made from Intel's documentation (the
            # fixture's header): L1 and L2 per P-core of two threads, L1 per
            # E-core, an L2 of 2 MiB for each cluster of four E-cores, one L3.
            ("alder-lake-all.cpuid-r.txt",
             {(1, "data", 48, 12, 64, 64, frozenset({2 * k, 2 * k + 1})) for k in range(8)}
             | {(1, "instruction", 32, 8, 64, 64, frozenset({2 * k, 2 * k + 1})) for k in range(8)}
             | {(2, "unified", 1280, 10, 2048, 64, frozenset({2 * k, 2 * k + 1})) for k in range(8)}
             | {(1, "data", 32, 8, 64, 64, frozenset({cpu})) for cpu in range(16, 24)}
             | {(1, "instruction", 64, 8, 128, 64, frozenset({cpu})) for cpu in range(16, 24)}
             | {(2, "unified", 2048, 16, 2048, 64, frozenset(range(16, 20))),
                (2, "unified", 2048, 16, 2048, 64, frozenset(range(20, 24))),
                (3, "unified", 30720, 12, 40960, 64, frozenset(range(24)))}),
            # A KVM guest of 15 vCPUs on Zen 5, recorded: per core (a vCPU
            # each, no SMT) L1d 48 KiB 12-way, L1i 32 KiB 8-way, L2 1 MiB
            # 16-way; Zen 5's L3 is 32 MiB 16-way, and the hypervisor puts all
            # 15 under one.
            ("epyc-kvm-15.cpuid-r.txt",
             each(15, (1, "data", 48, 12, 64, 64)) | each(15, (1, "instruction", 32, 8, 64, 64))
             | each(15, (2, "unified", 1024, 16, 1024, 64)) | {(3, "unified", 32768, 16, 32768, 64, frozenset(range(15)))}),
            # Core i5-1135G7 (Tiger Lake), recorded by AIDA64: two of its eight
            # processors, the first threads of cores 0 and 1 (APIC IDs 0 and
            # 2). L1d 48 KiB 12-way, L1i 32 KiB 8-way, L2 1.25 MiB 20-way per
            # core; one L3 of 8 MiB 8-way.
            ("laptop.aida.txt",
             each(2, (1, "data", 48, 12, 64, 64)) | each(2, (1, "instruction", 32, 8, 64, 64))
             | each(2, (2, "unified", 1280, 20, 1024, 64)) | {(3, "unified", 8192, 8, 16384, 64, frozenset({0, 1}))}),
        ]
        for dump, expected in cases:
            r, found = replayed(dump)
            self.assertEqual((r.returncode, r.stderr), (0, ""), dump)
            self.assertEqual(found, expected, dump + "\n" + shown(found))
            lines = [json.loads(line) for line in r.stdout.splitlines()]
            self.assertEqual([(c["level"], c["type"], min(cpu_set(c["cpus"]))) for c in lines],
                             sorted((c["level"], c["type"], min(cpu_set(c["cpus"]))) for c in lines), dump)

    def test_some_processors_of_a_hybrid_part(self):
        # The hand-made Alder Lake dump of two blocks, a P-core ("CPU#000") and
        # an E-core ("CPU#016"): each names its own caches, of its own core's
        # sizes.
        r, found = replayed("alder-lake.aida.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        by_cpu = {}
        for c in found:
            if c[0] < 3:
                for cpu in c[6]:
                    by_cpu.setdefault(cpu, set()).add(c[:3])
        self.assertEqual(by_cpu, {0: {(1, "data", 48), (1, "instruction", 32), (2, "unified", 1280)},
                                  16: {(1, "data", 32), (1, "instruction", 64), (2, "unified", 2048)}})

    def test_a_dump_of_one_processor(self):
        r, found = replayed("phenom-ii.cpuid-r.txt")
        self.assertEqual(r.returncode, 0)
        self.assertIn("warning: phenom-ii.cpuid-r.txt records one processor", r.stderr)
        self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
        # Phenom II X4 (no TOPOEXT: the fixed leaves): L1d and L1i 64 KiB, L2
        # 512 KiB, L3 6 MiB 48-way.
        self.assertEqual({c[:3] + (c[6],) for c in found},
                         {(1, "data", 64, frozenset({0})), (1, "instruction", 64, frozenset({0})),
                          (2, "unified", 512, frozenset({0})), (3, "unified", 6144, frozenset({0}))})
        self.assertIn((3, "unified", 6144, 48, 2048, 64, frozenset({0})), found)

    def test_a_dump_without_cache_leaves(self):
        # Two Intel processors whose highest basic leaf is 1: no leaf 4.
        dump = "".join("CPU %d:\n   0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                       "   0x00000001 0x00: eax=0x00000633 ebx=0x%02x000800 ecx=0x00000000 edx=0x0383fbff\n"
                       % (cpu, cpu) for cpu in range(2))
        r = subprocess.run([REPLAY, "--caches", "-"], input=dump, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(r.stderr, "ombrix-replay: warning: standard input: its leaves list no cache "
                                   "(leaf 4, or 0x8000001D on AMD)\n")

    def test_several_dumps_name_theirs(self):
        r = run(REPLAY, "--caches", "laptop.aida.txt", "epyc-kvm.cpuid-r.txt", cwd=CPUID)
        self.assertEqual(r.returncode, 0, r.stderr)
        dumps = [json.loads(line)["dump"] for line in r.stdout.splitlines()]
        self.assertEqual(dumps, ["laptop.aida.txt"] * 7 + ["epyc-kvm.cpuid-r.txt"] * 4)
        self.assertEqual([list(json.loads(line))[0] for line in r.stdout.splitlines()], ["dump"] * 11)
        self.assertIn("warning: epyc-kvm.cpuid-r.txt records one processor", r.stderr)
        self.assertNotIn("laptop", r.stderr)

    def test_prometheus_counts_where_the_dump_records_several(self):
        r = run(REPLAY, "--mhz", "1000", "--prometheus", "alder-lake-all.cpuid-r.txt", cwd=CPUID)
        self.assertEqual(r.returncode, 0, r.stderr)
        for sample in ('ombrix_cpu_cache_instances{level="l1d"} 16', 'ombrix_cpu_cache_instances{level="l2"} 10',
                       'ombrix_cpu_cache_instances{level="l3"} 1'):
            self.assertIn("\n" + sample + "\n", r.stdout)
        if shutil.which("promtool"):
            check = subprocess.run(["promtool", "check", "metrics"], input=r.stdout, capture_output=True, text=True)
            self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))
        one = run(REPLAY, "--mhz", "1000", "--prometheus", "epyc-kvm.cpuid-r.txt", cwd=CPUID)
        self.assertNotIn("ombrix_cpu_cache_instances", one.stdout)

    def test_pretty_gives_the_same_caches_as_tables(self):
        # As ombrix --caches --pretty prints them live: lscpu -C's columns, a
        # row per record of --caches, in its order.
        def size_text(kb):  # lscpu's: KiB below a MiB, else MiB or GiB to one decimal, half up
            if kb < 1024:
                return "%dK" % kb
            unit, suffix = (1 << 20, "G") if kb >= 1 << 20 else (1 << 10, "M")
            tenths = (kb * 10 + unit // 2) // unit
            return "%d%s%s" % (tenths // 10, "" if tenths % 10 == 0 else ".%d" % (tenths % 10), suffix)

        def rows_of(records):
            return [["L%d%s" % (c["level"], {"data": "d", "instruction": "i"}.get(c["type"], "")),
                     size_text(c["size_kb"]), str(c["ways"]), c["type"].capitalize(), str(c["level"]),
                     str(c["sets"]), str(c["line"]), c["cpus"]] for c in records]

        header = ["NAME", "ONE-SIZE", "WAYS", "TYPE", "LEVEL", "SETS", "COHERENCY-SIZE", "CPUS"]
        tables = {}
        for dump in ("alder-lake-all.cpuid-r.txt", "laptop.aida.txt"):
            r = run(REPLAY, "--caches", "--pretty", dump, cwd=CPUID)
            self.assertEqual((r.returncode, r.stderr), (0, ""), dump)
            records = [json.loads(line) for line in replayed(dump)[0].stdout.splitlines()]
            self.assertEqual([row.split() for row in r.stdout.splitlines()], [header] + rows_of(records), dump)
            tables[dump] = r.stdout
        self.assertIn("\nL2         2M   16 Unified         2  2048             64 16-19\n",
                      tables["alder-lake-all.cpuid-r.txt"])  # numbers to the right, words to the left
        # Several dumps: each table headed by its dump's name, as head(1)
        # heads its files; a dump whose leaves list no cache has none.
        no_cache = ("CPU 0:\n   0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                    "   0x00000001 0x00: eax=0x00000633 ebx=0x00000800 ecx=0x00000000 edx=0x0383fbff\n")
        r = subprocess.run([REPLAY, "--caches", "--pretty", "alder-lake-all.cpuid-r.txt", "-", "laptop.aida.txt"],
                           input=no_cache, capture_output=True, text=True, cwd=CPUID)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, "==> alder-lake-all.cpuid-r.txt <==\n" + tables["alder-lake-all.cpuid-r.txt"] +
                         "\n==> laptop.aida.txt <==\n" + tables["laptop.aida.txt"])
        self.assertIn("warning: standard input: its leaves list no cache", r.stderr)
        # --pretty is the tables' alone.
        for args in (["--pretty"], ["--pretty", "--all"], ["--pretty", "--level"]):
            r = run(REPLAY, *args, "laptop.aida.txt", cwd=CPUID)
            self.assertEqual((r.returncode, r.stdout), (2, ""), args)
            self.assertIn("--pretty goes with --caches or --topology only", r.stderr)
        r = run(REPLAY, "--caches", "--pretty", "--all", "laptop.aida.txt", cwd=CPUID)
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertIn("--caches and --all exclude each other", r.stderr)

    def test_caches_goes_alone(self):
        for other in (["--all"], ["--kinds"], ["--cpu", "1"], ["--prometheus"], ["--level"], ["--march"]):
            r = run(REPLAY, "--caches", *other, "laptop.aida.txt", cwd=CPUID)
            self.assertEqual((r.returncode, r.stdout), (2, ""), other)
            self.assertIn("--caches and %s exclude each other" % other[0], r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

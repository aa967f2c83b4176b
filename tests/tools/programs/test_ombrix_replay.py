"""ombrix-replay over the recorded dumps of tests/fixtures/cpuid: golden reports,
the names and levels of each processor, the layouts, bad dumps among good ones.

usage: test_ombrix_replay.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from common import (CPUID, DUMP, FIXED, FIXTURES, OMBRIX, REPLAY, SMT2, cpus_of, fixture, parse_report, run,
                    sleeps)


class Replay(unittest.TestCase):
    GOLDEN = [  # arguments, golden output; run in the fixtures folder
        (["epyc-kvm.cpuid-r.txt"], "epyc-kvm.cpuid-r.json"),
        (["epyc-kvm.aida.txt"], "epyc-kvm.aida.json"),
        (["epyc-kvm.ombrix-dump.txt"], "epyc-kvm.ombrix-dump.json"),
        (["alder-lake.aida.txt"], "alder-lake.aida.json"),
        (["--cpu", "1", "alder-lake.aida.txt"], "alder-lake.aida.cpu1.json"),
        (["phenom-ii.cpuid-r.txt"], "phenom-ii.cpuid-r.json"),
        (["--all", "laptop.aida.txt"], "laptop.aida.jsonl"),
        (["--all", "alder-lake.libcpuid.txt"], "alder-lake.libcpuid.jsonl"),
        (["odd-brand.cpuid-r.txt"], "odd-brand.cpuid-r.json"),
        (["--kinds", "alder-lake.aida.txt"], "alder-lake.aida.kinds.jsonl"),
        (["--kinds", "laptop.aida.txt", "alder-lake.libcpuid.txt"], "kinds-of-two-dumps.jsonl"),
    ]

    def test_golden_reports(self):
        for args, golden in self.GOLDEN:
            r = run(REPLAY, *FIXED, *args, cwd=CPUID)
            self.assertEqual(r.returncode, 0, (args, r.stderr))
            self.assertEqual(r.stdout, fixture(golden), args)

    def test_layouts_of_one_machine_agree(self):
        for dumps in (["epyc-kvm.cpuid-r.txt", "epyc-kvm.aida.txt", "epyc-kvm.ombrix-dump.txt"],
                      ["alder-lake.aida.txt", "alder-lake.libcpuid.txt"]):
            outputs = []
            for dump in dumps:
                lines = run(REPLAY, "--all", *FIXED, dump, cwd=CPUID).stdout.splitlines()
                outputs.append([json.loads(line)["report"] for line in lines])
            for other in outputs[1:]:
                self.assertEqual(other, outputs[0], dumps)

    def test_live_values(self):
        dump = os.path.join(CPUID, "phenom-ii.cpuid-r.txt")
        live = parse_report(self, run(OMBRIX).stdout)
        cases = [  # options, (physical, logical) expected; None: this machine's
            ([], (live["physical_cores"], os.cpu_count())),
            (["--cpuinfo", SMT2], (2, os.cpu_count())),
            (["--cpuinfo=" + SMT2, "--physical", "7"], (7, os.cpu_count())),
            (["--cpuinfo", "/no/such/file", "--physical", "7"], (7, os.cpu_count())),
            (["--logical", "96", "--physical", "48"], (48, 96)),
            # A file that names no core falls back to the report's own count.
            (["--logical", "6", "--cpuinfo", os.path.join(FIXTURES, "cpuinfo", "no_core_id.txt")], (6, 6)),
        ]
        for options, (physical, logical) in cases:
            r = run(REPLAY, *options, dump)
            self.assertEqual(r.returncode, 0, (options, r.stderr))
            report = parse_report(self, r.stdout)
            self.assertEqual((report["physical_cores"], report["logical_cores"]), (physical, logical), options)
            self.assertGreater(report["current_mhz"], 0, options)
        fixed = run(REPLAY, "--mhz", "-1", "--logical", "1", "--physical", "1", dump).stdout
        self.assertIn('"physical_cores":1,"logical_cores":1,', fixed)
        self.assertIn('"current_mhz":-1,', fixed)

    def test_a_cpuinfo_file_that_cannot_be_read(self):
        dump = os.path.join(CPUID, "phenom-ii.cpuid-r.txt")
        for path, why in (("/no/such/file", "No such file or directory"), (FIXTURES, "Is a directory")):
            r = run(REPLAY, "--cpuinfo", path, dump)
            self.assertEqual((r.returncode, r.stdout), (2, ""), path)
            self.assertEqual(r.stderr, "ombrix-replay: cannot read %s: %s\n" % (path, why))

    def test_a_block_without_leaf_1_warns_and_reports(self):
        text = "CPU 0:\n   0x00000000 0x00: eax=0x00000000 ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65\n"
        r = run(REPLAY, *FIXED, "-", stdin=text)
        self.assertEqual(r.returncode, 0)
        self.assertEqual((report := parse_report(self, r.stdout))["family"], 0)
        self.assertEqual(report["vendor"], "AuthenticAMD")
        self.assertEqual(r.stderr, "ombrix-replay: warning: standard input: block 0 has no leaf 1; "
                                   "its signature and leaf-1 features are zeros\n")

    def test_blocks_whose_numbers_cannot_be_used_warn(self):
        # Where the headers name processors but two blocks the same one, or a
        # block none, the blocks are shown by position, with one warning for
        # the dump wherever the output shows their numbers.
        why = {"numbers-repeated.cpuid-r.txt": "blocks 1 and 2 both name processor 3",
               "numbers-partial.cpuid-r.txt": "block 1 names no processor where others do"}
        for dump, reason in why.items():
            warning = "ombrix-replay: warning: %s: %s; the blocks are numbered by position\n" % (dump, reason)
            for args in (["--all"], ["--all", "--march"], ["--all", dump]):
                r = run(REPLAY, *FIXED, *args, dump, cwd=CPUID)
                self.assertEqual((r.returncode, r.stderr), (0, warning * (2 if dump in args else 1)), args)
                self.assertEqual([json.loads(line)["cpu"] for line in r.stdout.splitlines()],
                                 [0, 1, 2] * (2 if dump in args else 1), args)
            r = run(REPLAY, *FIXED, "--kinds", dump, cwd=CPUID)
            self.assertEqual((r.returncode, r.stderr), (0, warning))
            self.assertEqual(json.loads(r.stdout)["cpus"], "0-2")
            # One report line, or a name, shows no number: nothing to warn of.
            for args in ([], ["--level"], ["--cpu", "2"], ["--prometheus"]):
                r = run(REPLAY, *FIXED, *args, dump, cwd=CPUID)
                self.assertEqual((r.returncode, r.stderr), (0, ""), args)

    def test_kinds_of_blocks_numbered_out_of_order(self):
        # Processors 3, 0, 2, 5 and 1, in that order; 3 and 5 the kind with
        # 2048 KiB of L2, the others 1280 KiB. Each kind lists its processors
        # in ascending order, and its report is that of its own blocks.
        dump = "kinds-out-of-order.cpuid-r.txt"
        r = run(REPLAY, *FIXED, "--all", dump, cwd=CPUID)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        records = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([x["cpu"] for x in records], [3, 0, 2, 5, 1])
        r = run(REPLAY, *FIXED, "--kinds", dump, cwd=CPUID)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        kinds = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([(k["cpus"], k["count"], k["report"]["l2_kb"]) for k in kinds],
                         [("3,5", 2, 2048), ("0-2", 3, 1280)])
        for kind in kinds:
            for record in records:
                if record["cpu"] in cpus_of(kind["cpus"]):
                    self.assertEqual(record["report"], kind["report"], record["cpu"])

    def test_utf16_dumps(self):
        plain = fixture("laptop.aida.txt")
        want = run(REPLAY, "--all", *FIXED, "-", stdin=plain).stdout
        for encoding in ("utf-16", "utf-16-le", "utf-16-be"):
            r = subprocess.run([REPLAY, "--all", *FIXED, "-"], input=plain.replace("\n", "\r\n").encode(encoding),
                               capture_output=True)
            self.assertEqual((r.returncode, r.stderr), (0, b""), encoding)
            self.assertEqual(r.stdout.decode(), want, encoding)

    @unittest.skipIf(shutil.which("promtool") is None, "promtool (Debian's prometheus) is not installed")
    def test_prometheus_passes_promtool(self):
        outputs = [run(OMBRIX, "--prometheus").stdout]
        for dump in ("odd-brand.cpuid-r.txt", "alder-lake.aida.txt", "phenom-ii.cpuid-r.txt"):
            r = run(REPLAY, *FIXED, "--prometheus", dump, cwd=CPUID)
            self.assertEqual(r.returncode, 0, r.stderr)
            outputs.append(r.stdout)
        for text in outputs:
            check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
            self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""), text)
        odd = outputs[1]
        self.assertIn('brand="Intel \\"Quoted\\" C:\\\\Brand \ufffd\ufffd(0)"', odd)
        # The values are the report's, in base units.
        report = parse_report(self, run(REPLAY, *FIXED, "alder-lake.aida.txt", cwd=CPUID).stdout)
        series = dict(line.rsplit(" ", 1) for line in outputs[2].splitlines() if not line.startswith("#"))
        self.assertEqual(int(series['ombrix_cpu_cache_bytes{level="l2"}']), report["l2_kb"] * 1024)
        self.assertEqual(int(series['ombrix_cpu_frequency_hertz{kind="current"}']), 2445 * 10**6)
        self.assertEqual(int(series['ombrix_cpu_cores{kind="logical"}']), 15)
        names = run(OMBRIX, "--list").stdout.split()
        self.assertEqual([k for k in series if k.startswith("ombrix_cpu_feature")],
                         ['ombrix_cpu_feature{name="%s"}' % n for n in names])
        has = run(REPLAY, "--features", "alder-lake.aida.txt", cwd=CPUID).stdout.split()
        for n in names:
            present = n in report["features"] or report.get(n) == 1 or n in has
            self.assertEqual(series['ombrix_cpu_feature{name="%s"}' % n], "1" if present else "0", n)
        for name in ("gfni", "vaes", "serialize", "movdiri"):  # an Alder Lake's, beyond the library's
            self.assertIn(name, has)

    def test_level_of_each_recorded_processor(self):
        # What each of these processors is: a Phenom II has no SSSE3, an Alder
        # Lake's AVX-512 is fused off, a Tiger Lake has it, Zen 3 stops at v3.
        for dump, level in (("phenom-ii.cpuid-r.txt", "x86-64"), ("epyc-kvm.cpuid-r.txt", "x86-64-v3"),
                            ("epyc-kvm.aida.txt", "x86-64-v3"), ("alder-lake.aida.txt", "x86-64-v3"),
                            ("alder-lake.libcpuid.txt", "x86-64-v3"), ("laptop.aida.txt", "x86-64-v4")):
            r = run(REPLAY, "--level", dump, cwd=CPUID)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, level + "\n", ""), dump)
        # Every block, or several dumps: JSON Lines; nothing is measured.
        r, sleeps_seen = sleeps(REPLAY, "--level", "--all", os.path.join(CPUID, "laptop.aida.txt"),
                                os.path.join(CPUID, "phenom-ii.cpuid-r.txt"))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([json.loads(line) for line in r.stdout.splitlines()],
                         [{"dump": os.path.join(CPUID, "laptop.aida.txt"), "cpu": 0, "level": "x86-64-v4"},
                          {"dump": os.path.join(CPUID, "laptop.aida.txt"), "cpu": 1, "level": "x86-64-v4"},
                          {"dump": os.path.join(CPUID, "phenom-ii.cpuid-r.txt"), "cpu": 0, "level": "x86-64"}])
        if shutil.which("strace"):
            self.assertEqual(sleeps_seen, 0)
        r = run(REPLAY, "--level", "--cpu", "1", "alder-lake.aida.txt", "laptop.aida.txt", cwd=CPUID)
        self.assertEqual((r.returncode, r.stdout), (0, '{"dump":"alder-lake.aida.txt","cpu":16,"level":"x86-64-v3"}\n'
                                                       '{"dump":"laptop.aida.txt","cpu":1,"level":"x86-64-v4"}\n'))
        for other in ("--kinds", "--prometheus"):
            r = run(REPLAY, "--level", other, "laptop.aida.txt", cwd=CPUID)
            self.assertEqual((r.returncode, r.stdout), (2, ""), other)
            self.assertIn("--level and %s exclude each other" % other, r.stderr)
        # The Prometheus rendering carries the same level.
        r = run(REPLAY, *FIXED, "--prometheus", "phenom-ii.cpuid-r.txt", cwd=CPUID)
        self.assertIn("\nombrix_cpu_x86_64_level 1\n", r.stdout)

    def test_march_and_hypervisor_of_each_recorded_processor(self):
        # GCC's name for each: a Phenom II is family 10h, the EPYC under KVM
        # a Zen 3 (family 19h model 1), the Alder Lake parts and the Tiger
        # Lake laptop their own, the odd-brand part a Haswell (06_3C).
        for dump, march, hypervisor in (("phenom-ii.cpuid-r.txt", "amdfam10", "none"),
                                        ("epyc-kvm.cpuid-r.txt", "znver3", "kvm"),
                                        ("epyc-kvm.ombrix-dump.txt", "znver3", "kvm"),
                                        # Hand-made: leaf 7.1 all zeros, so no AVX-VNNI,
                                        # which alderlake would bring
                                        ("alder-lake.aida.txt", "x86-64-v3", "none"),
                                        ("alder-lake.libcpuid.txt", "x86-64-v3", "none"),
                                        ("laptop.aida.txt", "tigerlake", "none"),
                                        # Hand-made with leaf 1 its last: no AVX2 for haswell
                                        ("odd-brand.cpuid-r.txt", "x86-64-v2", "none")):
            for option, want in (("--march", march), ("--hypervisor", hypervisor)):
                r = run(REPLAY, option, dump, cwd=CPUID)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (0, want + "\n", ""), (dump, option))
        # A Pentium M (Dothan, 06_0Dh) has no long mode: no level, and GCC's
        # driver calls it pentium-m.
        dothan = ("CPU 0:\n"
                  "   0x00000000 0x00: eax=0x00000002 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                  "   0x00000001 0x00: eax=0x000006d8 ebx=0x00000816 ecx=0x00000180 edx=0xafe9fbff\n"
                  "   0x80000000 0x00: eax=0x80000004 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                  "   0x80000001 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00100000\n")
        for option, want in (("--march", "pentium-m"), ("--level", "none")):
            r = run(REPLAY, option, "-", stdin=dothan)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, want + "\n", ""), option)
        # Every block, or several dumps: JSON Lines, as --level gives them.
        r = run(REPLAY, "--march", "--all", "alder-lake.aida.txt", "epyc-kvm.cpuid-r.txt", cwd=CPUID)
        self.assertEqual([json.loads(line) for line in r.stdout.splitlines()],
                         [{"dump": "alder-lake.aida.txt", "cpu": 0, "march": "x86-64-v3"},
                          {"dump": "alder-lake.aida.txt", "cpu": 16, "march": "x86-64-v3"},
                          {"dump": "epyc-kvm.cpuid-r.txt", "cpu": 0, "march": "znver3"}], r.stderr)
        r = run(REPLAY, "--hypervisor", "epyc-kvm.aida.txt", "phenom-ii.cpuid-r.txt", cwd=CPUID)
        self.assertEqual(r.stdout, '{"dump":"epyc-kvm.aida.txt","cpu":0,"hypervisor":"kvm"}\n'
                                   '{"dump":"phenom-ii.cpuid-r.txt","cpu":0,"hypervisor":"none"}\n')
        for first, second in (("--march", "--level"), ("--hypervisor", "--march"), ("--march", "--kinds"),
                              ("--hypervisor", "--prometheus")):
            r = run(REPLAY, first, second, "laptop.aida.txt", cwd=CPUID)
            self.assertEqual((r.returncode, r.stdout), (2, ""), (first, second))
            self.assertRegex(r.stderr, r"--(level|march|hypervisor) and --\w+ exclude each other")
        # Both are labels of the Prometheus info series.
        r = run(REPLAY, *FIXED, "--prometheus", "epyc-kvm.cpuid-r.txt", cwd=CPUID)
        self.assertRegex(r.stdout, r'\nombrix_cpu_info\{[^}]*,march="znver3",hypervisor="kvm"\} 1\n')

    def test_standard_input(self):
        r = run(REPLAY, *FIXED, "-", stdin=fixture("phenom-ii.cpuid-r.txt"))
        self.assertEqual((r.returncode, r.stdout), (0, fixture("phenom-ii.cpuid-r.json")))
        r = run(REPLAY, "-", stdin="")
        self.assertEqual((r.returncode, r.stderr), (2, "ombrix-replay: standard input: no CPUID line\n"))

    def test_concatenated_dumps_without_headers(self):
        text = "".join(re.sub(r"^CPU.*:\n", "", fixture(d), flags=re.M)
                       for d in ("epyc-kvm.cpuid-r.txt", "phenom-ii.cpuid-r.txt", "laptop.aida.txt"))
        r = run(REPLAY, "--all", *FIXED, "-", stdin=text)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([(x["dump"], x["cpu"]) for x in lines], [("-", 0), ("-", 1), ("-", 2), ("-", 3)])
        self.assertEqual([x["report"]["brand"] for x in lines],
                         ["AMD EPYC", "AMD Phenom(tm) II X4 940 Processor"] +
                         ["11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz"] * 2)

    def test_bulk_with_bad_dumps_among_good_ones(self):
        with tempfile.TemporaryDirectory() as tmp:
            big = os.path.join(tmp, "big.txt")
            with open(big, "w") as f:
                f.truncate(17 << 20)
            conflicting = os.path.join(tmp, "conflict.txt")
            with open(conflicting, "w") as f:
                f.write(fixture("alder-lake.aida.txt") +
                        "CPUID 00000004: 1C004121-03C0003F-0000003F-00000000 [SL 00]\n")
            dashed = os.path.join(tmp, "-dashed.txt")
            shutil.copy(os.path.join(CPUID, "epyc-kvm.cpuid-r.txt"), dashed)
            args = ["phenom-ii.cpuid-r.txt", "bad-malformed.txt", "no-such-dump.txt", big, ".",
                    conflicting, "--", dashed, "--cpu"]
            r = run(REPLAY, *FIXED, "--cpu", "1", "alder-lake.aida.txt", *args, cwd=CPUID)
        self.assertEqual(r.returncode, 2)
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        # Block 1 by position, processor 16 by its header ("CPU#016 AffMask: ...").
        self.assertEqual([(x["dump"], x["cpu"]) for x in lines], [("alder-lake.aida.txt", 16)])
        errors = r.stderr.splitlines()
        self.assertEqual(errors, [
            "ombrix-replay: phenom-ii.cpuid-r.txt: no processor block 1: the dump holds 1 block, "
            "numbered from 0 by position",
            "ombrix-replay: bad-malformed.txt:3: malformed CPUID line (cpuid -r layout)",
            "ombrix-replay: cannot read no-such-dump.txt: No such file or directory",
            "ombrix-replay: %s: too large for a CPUID dump (the limit is 16 MiB)" % big,
            "ombrix-replay: cannot read .: Is a directory",
            "ombrix-replay: %s:39: leaf 0x00000004 subleaf 0x00 given again with other registers "
            "(first at line 25)" % conflicting,
            "ombrix-replay: %s: no processor block 1: the dump holds 1 block, numbered from 0 by "
            "position" % dashed,
            "ombrix-replay: cannot read --cpu: No such file or directory",
        ])

    def test_a_dump_cut_short_is_refused(self):
        # `head -n N` of a dump of several processors, cut between two lines
        # inside a block: one line naming the dump and the processor, exit 2,
        # nothing of that dump printed, and the other dumps as they are alone.
        cuts = [("epyc-kvm-15.cpuid-r.txt", 600, "processor 6 is cut short: its block ends before leaf "
                 "0x8000001f subleaf 0x00, which the other blocks with its leaf 0 all record"),
                ("epyc-kvm-15.cpuid-r.txt", 1208, "processor 14 is cut short: no CPUID line follows its header"),
                ("alder-lake-all.cpuid-r.txt", 590, "processor 23 is cut short: its block ends before leaf "
                 "0x00000007 subleaf 0x01, which the other blocks with its leaf 0 all record")]
        good = "alder-lake.aida.txt"
        for options in (["--kinds"], ["--caches"], ["--caches", "--pretty"], ["--all", "--cflags", "gcc-12"],
                        ["--all"], ["--level"], []):
            alone = run(REPLAY, *FIXED, *options, "--", good, good, cwd=CPUID)
            self.assertEqual(alone.returncode, 0, (options, alone.stderr))
            for dump, lines, why in cuts:
                with tempfile.TemporaryDirectory() as tmp:
                    cut = os.path.join(tmp, "cut.txt")
                    with open(cut, "w") as f:
                        f.writelines(fixture(dump).splitlines(keepends=True)[:lines])
                    r = run(REPLAY, *FIXED, *options, good, cut, good, cwd=CPUID)
                self.assertEqual(r.returncode, 2, (options, dump, lines))
                self.assertEqual(r.stderr, "ombrix-replay: %s:%d: %s\n" % (cut, lines, why), (options, lines))
                self.assertNotIn(cut, r.stdout, (options, lines))
                # The good dump, before and after, as it is without the cut one.
                self.assertEqual(r.stdout, alone.stdout, (options, lines))

    @unittest.skipIf(len(os.sched_getaffinity(0)) < 2, "ombrix-dump --all needs two processors to dump")
    def test_a_cut_of_ombrix_dump_all_at_every_line_of_its_last_block(self):
        r = run(DUMP, "--all")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines(keepends=True)
        last = max(i for i, line in enumerate(lines) if line.startswith("CPU "))
        cpu = int(lines[last].split()[1].rstrip(":"))
        whole = run(REPLAY, "--level", "--all", "-", stdin=r.stdout)
        self.assertEqual((whole.returncode, whole.stderr), (0, ""))
        for n in range(last + 1, len(lines)):  # from the last header to the line before the end
            cut = run(REPLAY, "--level", "--all", "-", stdin="".join(lines[:n]))
            self.assertEqual((cut.returncode, cut.stdout), (2, ""), n)
            self.assertRegex(cut.stderr, r"^ombrix-replay: standard input:%d: processor %d is cut short: [^\n]*\n\Z"
                             % (n, cpu))

    def test_bulk_reports_every_block_in_order(self):
        dumps = ["phenom-ii.cpuid-r.txt", "laptop.aida.txt", "alder-lake.libcpuid.txt"]
        r = run(REPLAY, "--all", *FIXED, *dumps, cwd=CPUID)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([(x["dump"], x["cpu"]) for x in lines],
                         [(dumps[0], 0), (dumps[1], 0), (dumps[1], 1), (dumps[2], 0), (dumps[2], 1)])
        # Without --all, block 0 of each; the report inside is the single-dump line.
        r = run(REPLAY, *FIXED, dumps[0], dumps[0], cwd=CPUID)
        for line in r.stdout.splitlines():
            self.assertEqual(line, '{"dump":"%s","cpu":0,"report":%s}' % (dumps[0], fixture("phenom-ii.cpuid-r.json").strip()))
        # A dump name that needs escaping stays valid JSON.
        with tempfile.TemporaryDirectory() as tmp:
            odd = os.path.join(tmp, 'a "quoted"\tname.txt')
            shutil.copy(os.path.join(CPUID, dumps[0]), odd)
            r = run(REPLAY, "--all", *FIXED, odd)
            self.assertEqual(json.loads(r.stdout)["dump"], odd)


if __name__ == "__main__":
    unittest.main(verbosity=2)

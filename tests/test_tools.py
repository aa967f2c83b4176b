"""The command-line tools as a user runs them: ombrix, ombrix-replay, ombrix-dump.

usage: test_tools.py BUILD_DIR FIXTURES_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

BUILD, FIXTURES = sys.argv.pop(1), sys.argv.pop(1)
OMBRIX = os.path.join(BUILD, "ombrix")
REPLAY = os.path.join(BUILD, "ombrix-replay")
DUMP = os.path.join(BUILD, "ombrix-dump")
CPUID = os.path.join(FIXTURES, "cpuid")
SMT2 = os.path.join(FIXTURES, "cpuinfo", "smt2.txt")
MANPAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "man", "ombrix.1")

KEYS = ["vendor", "brand", "family", "model", "stepping", "physical_cores", "logical_cores",
        "l1d_kb", "l1i_kb", "l2_kb", "l3_kb", "base_mhz", "max_mhz", "current_mhz",
        "features", "hypervisor", "x64"]
# What CPUID alone decides; the rest comes from the machine the tool runs on.
CPUID_KEYS = [k for k in KEYS if k not in ("physical_cores", "logical_cores", "current_mhz")]


def run(*args, stdin=None):
    return subprocess.run(args, capture_output=True, text=True, input=stdin)


def machine_fields_masked(text):
    """The report with the two fields of the running machine set to 0."""
    text = re.sub(r'"logical_cores":\d+', '"logical_cores":0', text)
    return re.sub(r'"current_mhz":-?\d+', '"current_mhz":0', text)


def parse_report(test, text):
    report = json.loads(text)
    test.assertEqual(list(report), KEYS)
    return report


class Cli(unittest.TestCase):
    def test_report_line(self):
        r = run(OMBRIX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.count("\n"), 1)
        report = parse_report(self, r.stdout)
        self.assertEqual(report["logical_cores"], os.cpu_count())

    def test_pretty_is_the_same_report(self):
        line, pretty = run(OMBRIX), run(OMBRIX, "--pretty")
        self.assertEqual(pretty.returncode, 0, pretty.stderr)
        self.assertGreater(pretty.stdout.count("\n"), 17)
        a, b = parse_report(self, line.stdout), parse_report(self, pretty.stdout)
        for key in CPUID_KEYS:
            self.assertEqual(a[key], b[key], key)

    def test_has(self):
        report = json.loads(run(OMBRIX).stdout)
        cases = [(name, "1", 0) for name in report["features"]]
        cases += [("x64", str(report["x64"]), 0 if report["x64"] else 1),
                  ("hypervisor", str(report["hypervisor"]), 0 if report["hypervisor"] else 1),
                  ("AVX", "-1", 2), ("", "-1", 2), ("avx51", "-1", 2)]
        absent = [n for n in ("avx512f", "sha", "avx2", "fma") if n not in report["features"]]
        cases += [(name, "0", 1) for name in absent]
        for name, out, status in cases:
            r = run(OMBRIX, "--has", name)
            self.assertEqual((r.stdout, r.returncode), (out + "\n", status), name)

    def test_single_values(self):
        self.assertEqual(run(OMBRIX, "--version").stdout, "1.0.0\n")
        self.assertEqual(run(OMBRIX, "--cores").stdout, "%d\n" % os.cpu_count())
        self.assertGreater(int(run(OMBRIX, "--mhz").stdout), 0)

    def test_help_agrees_with_the_manual_page(self):
        r = run(OMBRIX, "--help")
        self.assertEqual(r.returncode, 0)
        helped = set(re.findall(r"^  (-[-\w]+)(?:, (-\w))?", r.stdout, re.M))
        helped = {o for pair in helped for o in pair if o}
        with open(MANPAGE) as f:
            man = f.read().replace("\\-", "-")
        options = man.split(".SH OPTIONS")[1].split(".SH ")[0]
        documented = set(re.findall(r"^\.B[IR]? (-[-\w]+)", options, re.M))
        documented |= set(re.findall(r'^\.BR -[-\w]+ ", " (-\w+)', options, re.M))
        self.assertEqual(helped, documented)
        self.assertEqual(helped, {"--pretty", "--has", "--mhz", "--cores", "--version", "--help", "-h"})
        # Every feature name the page lists is one the library knows.
        names = re.search(r"lower case: (.*?), and x64", options, re.S).group(1)
        for name in re.split(r",\s*", names) + ["x64"]:
            self.assertNotEqual(run(OMBRIX, "--has", name).stdout, "-1\n", name)
        self.assertEqual(len(re.split(r",\s*", names)), 20)

    def test_bad_usage(self):
        for args in (["--bogus"], ["--has"], ["-x"], ["report"], ["--mhz", "extra"],
                     ["--has", "sse", "sse2"], ["--pretty", "--pretty"]):
            r = run(OMBRIX, *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, "", args)
            self.assertEqual(r.stderr.count("\n"), 1, args)
            self.assertTrue(r.stderr.startswith("ombrix: "), args)


class Replay(unittest.TestCase):
    GOLDEN = [  # dump, --cpu, golden report
        ("epyc-kvm.cpuid-r.txt", 0, "epyc-kvm.cpuid-r.json"),
        ("epyc-kvm.aida.txt", 0, "epyc-kvm.aida.json"),
        ("epyc-kvm.ombrix-dump.txt", 0, "epyc-kvm.ombrix-dump.json"),
        ("alder-lake.aida.txt", 0, "alder-lake.aida.json"),
        ("alder-lake.aida.txt", 1, "alder-lake.aida.cpu1.json"),
        ("phenom-ii.cpuid-r.txt", 0, "phenom-ii.cpuid-r.json"),
    ]

    def test_golden_reports(self):
        for dump, cpu, golden in self.GOLDEN:
            r = run(REPLAY, "--cpu", str(cpu), "--cpuinfo", SMT2, os.path.join(CPUID, dump))
            self.assertEqual(r.returncode, 0, (dump, r.stderr))
            with open(os.path.join(CPUID, golden)) as f:
                want = f.read()
            self.assertEqual(machine_fields_masked(r.stdout), machine_fields_masked(want), dump)
            parse_report(self, r.stdout)

    def test_both_layouts_of_one_machine_agree(self):
        reports = [json.loads(run(REPLAY, os.path.join(CPUID, d)).stdout)
                   for d in ("epyc-kvm.cpuid-r.txt", "epyc-kvm.aida.txt", "epyc-kvm.ombrix-dump.txt")]
        for key in CPUID_KEYS:
            self.assertEqual(reports[0][key], reports[1][key], key)
            self.assertEqual(reports[0][key], reports[2][key], key)

    def test_standard_input_and_live_cpuinfo(self):
        with open(os.path.join(CPUID, "phenom-ii.cpuid-r.txt")) as f:
            r = run(REPLAY, "-", stdin=f.read())
        self.assertEqual(r.returncode, 0, r.stderr)
        report = parse_report(self, r.stdout)
        self.assertEqual(report["brand"], "AMD Phenom(tm) II X4 940 Processor")
        self.assertEqual(report["physical_cores"], json.loads(run(OMBRIX).stdout)["physical_cores"])

    def test_bad_dumps_and_options(self):
        cases = [
            ([os.path.join(CPUID, "bad-malformed.txt")], "bad-malformed.txt:3: malformed CPUID line"),
            ([os.path.join(CPUID, "bad-prose.txt")], "bad-prose.txt: no CPUID line"),
            (["--cpu", "2", os.path.join(CPUID, "alder-lake.aida.txt")], "no processor block 2"),
            (["--cpu", "1", os.path.join(CPUID, "phenom-ii.cpuid-r.txt")], "no processor block 1"),
            ([os.path.join(CPUID, "no-such-dump.txt")], "cannot read"),
            ([CPUID], "cannot read"),
            (["--cpuinfo", "/no/such/cpuinfo", os.path.join(CPUID, "phenom-ii.cpuid-r.txt")], "cannot read /no/such/cpuinfo"),
            (["--cpu", "-1", "x"], "--cpu needs a block number"),
            (["--cpu", "1z", "x"], "--cpu needs a block number"),
            (["--cpu"], "needs an argument"),
            (["--frobnicate", "x"], "unknown option"),
            ([], "no dump given"),
            (["a", "b"], "one dump at a time"),
        ]
        for args, message in cases:
            r = run(REPLAY, *args)
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(r.stdout, "", args)
            self.assertEqual(r.stderr.count("\n"), 1, (args, r.stderr))
            self.assertIn(message, r.stderr, args)

    def test_empty_standard_input(self):
        r = run(REPLAY, "-", stdin="")
        self.assertEqual((r.returncode, r.stderr), (2, "ombrix-replay: standard input: no CPUID line\n"))


class DumpRoundTrip(unittest.TestCase):
    """A dump of this machine, replayed, gives this machine's report."""

    def assert_replays_live(self, dump_text):
        live = parse_report(self, run(OMBRIX).stdout)
        r = run(REPLAY, "-", stdin=dump_text)
        self.assertEqual(r.returncode, 0, r.stderr)
        replayed = parse_report(self, r.stdout)
        for key in CPUID_KEYS + ["physical_cores", "logical_cores"]:
            self.assertEqual(replayed[key], live[key], key)

    @unittest.skipIf(os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0, "valgrind answers CPUID itself")
    def test_ombrix_dump(self):
        r = run(DUMP)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("CPU:\n   0x00000000 0x00: eax=0x"))
        self.assert_replays_live(r.stdout)

    @unittest.skipIf(shutil.which("cpuid") is None, "Debian's cpuid tool is not installed")
    def test_cpuid_tool(self):
        r = run("cpuid", "-r", "-1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_replays_live(r.stdout)

    def test_dump_rejects_arguments(self):
        r = run(DUMP, "--all")
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr.count("\n"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

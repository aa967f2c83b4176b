"""The command-line tools as a user runs them: ombrix, ombrix-replay, ombrix-dump.

usage: test_tools.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

from mount_namespace import namespace_command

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


class EveryProgram(unittest.TestCase):
    def test_version_and_help(self):
        for name, path in PROGRAMS.items():
            r = run(path, "--version")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "%s %s\n" % (name, VERSION), ""))
            for flag in ("--help", "-h"):
                r = run(path, flag)
                self.assertEqual(r.returncode, 0, name)
                self.assertTrue(r.stdout.startswith("usage: %s " % name), r.stdout)

    def test_help_agrees_with_the_manual_page(self):
        for name, path in PROGRAMS.items():
            helped = help_options(run(path, "--help").stdout)
            self.assertIn("--version", helped, name)
            self.assertEqual(helped, man_options(name + ".1"), name)

    @unittest.skipIf(shutil.which("man") is None, "man is not installed")
    def test_manual_pages_render_without_warnings(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        for page in ("ombrix.1", "ombrix-replay.1", "ombrix-dump.1", "ombrix.3"):
            r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                os.path.join(MANDIR, page)], capture_output=True, text=True, env=env)
            self.assertEqual((r.returncode, r.stderr), (0, ""), page)
            with open(os.path.join(MANDIR, page)) as f:
                self.assertIn('"ombrix %s"' % VERSION, f.readline(), page)
            # Every JSON record a page shows keeps its quotes: with its
            # placeholders as values, it parses.
            text = subprocess.run(["man", "-l", os.path.join(MANDIR, page)], capture_output=True, text=True,
                                  env=dict(env, MANWIDTH="200")).stdout
            text = re.sub(r"\x08.|.\x08", "", text)  # overstrike, where man still writes it
            for record in re.findall(r'\{".*?\}(?=[ .,;]|$)', text, re.M):
                json.loads(re.sub(r"\b(N|BLOCK)\b", "0", record.replace("{...}", "{}")))

    def test_output_that_cannot_be_written(self):
        cases = [(OMBRIX,), (OMBRIX, "--version"), (OMBRIX, "--list"), (OMBRIX, "--has", "sse2"),
                 (OMBRIX, "--all"), (OMBRIX, "--kinds"), (OMBRIX, "--prometheus"), (OMBRIX, "--available"),
                 (OMBRIX, "--usable", "avx"),
                 (OMBRIX, "--help"), (REPLAY, *FIXED, os.path.join(CPUID, "phenom-ii.cpuid-r.txt")),
                 (REPLAY, "--version"), (DUMP,), (DUMP, "--all"), (DUMP, "--version")]
        with open("/dev/full", "w") as full:
            for args in cases:
                r = run(*args, stdout=full)
                self.assertEqual(r.returncode, 1, args)
                self.assertEqual(r.stderr.count("\n"), 1, (args, r.stderr))
                self.assertIn("cannot write standard output", r.stderr, args)

    def test_usage_errors(self):
        dump = os.path.join(CPUID, "phenom-ii.cpuid-r.txt")
        cases = [
            (OMBRIX, ["--bogus"], "unknown option --bogus"),
            (OMBRIX, ["-x"], "unknown option -x"),
            (OMBRIX, ["--has"], "option --has needs a value"),
            (OMBRIX, ["--pretty=yes"], "option --pretty takes no value"),
            (OMBRIX, ["report"], "unexpected argument 'report'"),
            (OMBRIX, ["--mhz", "extra"], "unexpected argument 'extra'"),
            (OMBRIX, ["--has", "sse", "sse2"], "unexpected argument 'sse2'"),
            (OMBRIX, ["--pretty", "--pretty"], "one option at a time"),
            (OMBRIX, ["--has", "sse", "--has", "sse2"], "option --has given twice"),
            (OMBRIX, ["--list", "--cores"], "one option at a time"),
            (REPLAY, [], "no dump given"),
            (REPLAY, ["--cpu"], "option --cpu needs a value"),
            (REPLAY, ["--cpu", "1", "--cpu=2", dump], "option --cpu given twice"),
            (REPLAY, ["--cpu=-1", dump], "--cpu needs a block number"),
            (REPLAY, ["--cpu", "1z", dump], "--cpu needs a block number"),
            (REPLAY, ["--cpu", "1", "--all", dump], "--cpu and --all exclude each other"),
            (REPLAY, ["--frobnicate", dump], "unknown option --frobnicate"),
            (REPLAY, ["--cp", "1", dump], "option --cp is ambiguous (--cpu, --cpuinfo)"),
            (OMBRIX, ["--ver=1"], "option --ver takes no value"),
            (REPLAY, ["-", "-"], "standard input (-) can be read only once"),
            (REPLAY, ["--mhz", "2147483648", dump], "--mhz needs a rate"),
            (REPLAY, ["--mhz=-2147483649", dump], "--mhz needs a rate"),
            (REPLAY, ["--mhz", "fast", dump], "--mhz needs a rate"),
            (REPLAY, ["--mhz", " 1", dump], "--mhz needs a rate"),
            (REPLAY, ["--logical", "0", dump], "--logical needs a count from 1"),
            (REPLAY, ["--physical", "-3", dump], "--physical needs a count from 1"),
            (REPLAY, ["--physical", "0", dump], "--physical needs a count from 1"),
            (REPLAY, ["--kinds", "--all", dump], "--all, --kinds and --prometheus exclude each other"),
            (REPLAY, ["--cpu", "1", "--kinds", dump], "--cpu and --kinds exclude each other"),
            (REPLAY, ["--prometheus", dump, dump], "--prometheus takes one dump"),
            (OMBRIX, ["--all", "--kinds"], "one option at a time"),
            (OMBRIX, ["--usable"], "option --usable needs a value"),
            (OMBRIX, ["--available", "2"], "unexpected argument '2'"),
            (REPLAY, ["--physical", "2147483648", dump], "--physical needs a count from 1"),
            (REPLAY, ["--logical", "", dump], "--logical needs a count from 1"),
            (DUMP, ["extra"], "unexpected argument 'extra'"),
            (DUMP, ["--all=1"], "option --all takes no value"),
        ]
        for path, args, message in cases:
            name = os.path.basename(path)
            r = run(path, *args)
            self.assertEqual(r.returncode, 2, (name, args))
            self.assertEqual(r.stdout, "", (name, args))
            self.assertRegex(r.stderr, r"\A%s: [^\n]+ \(try '%s --help'\)\n\Z" % (name, name), args)
            self.assertIn(message, r.stderr, (name, args))


class Cli(unittest.TestCase):
    def test_report_line(self):
        r = run(OMBRIX)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.count("\n"), 1)
        report = parse_report(self, r.stdout)
        self.assertEqual(report["logical_cores"], os.cpu_count())
        self.assertEqual(run(OMBRIX, "--").stdout.count("\n"), 1)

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
                  ("hypervisor", str(report["hypervisor"]), 0 if report["hypervisor"] else 1)]
        absent = [n for n in ("avx512f", "sha", "avx2", "fma") if n not in report["features"]]
        cases += [(name, "0", 1) for name in absent]
        for name, out, status in cases:
            for args in (["--has", name], ["--has=" + name]):
                r = run(OMBRIX, *args)
                self.assertEqual((r.stdout, r.returncode, r.stderr), (out + "\n", status, ""), args)

    def test_unknown_names_point_to_ours(self):
        cases = [("sse4_2", "that is the kernel's name for sse42"),
                 ("sha_ni", "that is the kernel's name for sha"),
                 ("pni", "that is the kernel's name for sse3"),
                 ("ht", "that is the kernel's name for htt"),
                 ("lm", "that is the kernel's name for x64"),
                 ("SSE4_1", "that is the kernel's name for sse41"),
                 ("AVX2", "did you mean avx2?"),
                 ("avx51", None), ("", None), ("x86", None)]
        for name, hint in cases:
            r = run(OMBRIX, "--has", name)
            self.assertEqual((r.stdout, r.returncode), ("-1\n", 2), name)
            want = "ombrix: unknown feature name '%s'%s (see 'ombrix --list')\n" % (
                name, ": " + hint if hint else "")
            self.assertEqual(r.stderr, want)

    def test_list(self):
        r = run(OMBRIX, "--list")
        self.assertEqual(r.returncode, 0, r.stderr)
        names = r.stdout.split("\n")[:-1]
        self.assertEqual(names[:3], ["sse", "sse2", "htt"])
        self.assertEqual(names[-2:], ["avx512f", "x64"])
        self.assertEqual(len(names), 21)
        for name in names:
            self.assertNotEqual(run(OMBRIX, "--has", name).stdout, "-1\n", name)
        # The report lists present features in the same order.
        present = json.loads(run(OMBRIX).stdout)["features"]
        self.assertEqual(present, [n for n in names if n in present])

    def test_single_values(self):
        self.assertEqual(run(OMBRIX, "--cores").stdout, "%d\n" % os.cpu_count())
        self.assertGreater(int(run(OMBRIX, "--mhz").stdout), 0)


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
        for n in names:
            present = n in report["features"] or report.get(n) == 1
            self.assertEqual(series['ombrix_cpu_feature{name="%s"}' % n], "1" if present else "0", n)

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


class Textfile(unittest.TestCase):
    """--textfile: the whole file or the old one, never a half, and nothing but a
    regular file replaced; the tool's own behaviour, apart from any exporter."""

    def test_written_whole_and_replaced(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ombrix.prom")
            with open(path, "w") as f:
                f.write("old\n")
            r = subprocess.run([OMBRIX, "--textfile", path], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))
            self.assertEqual(os.listdir(d), ["ombrix.prom"])  # no temporary file left
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
            with open(path) as f:
                written = f.read()
            def names(text):
                return [line.rsplit(" ", 1)[0] for line in text.splitlines() if not line.startswith("#")]
            self.assertEqual(names(written), names(run(OMBRIX, "--prometheus").stdout))

    def test_a_failed_write_leaves_the_previous_file(self):
        def small_files():  # a write past 100 bytes fails with EFBIG
            resource.setrlimit(resource.RLIMIT_FSIZE, (100, 100))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "ombrix.prom")
            with open(path, "w") as f:
                f.write("previous\n")
            fifo = os.path.join(d, "pipe.prom")
            os.mkfifo(fifo)
            left = " (the file already there is left as it was)\n"
            missing_dir = os.path.join(d, "no-such-dir")
            cases = [(path, small_files, "File too large" + left),
                     (os.path.join(missing_dir, "ombrix.prom"), None,
                      "cannot make a temporary file in %s: No such file or directory\n" % missing_dir),
                     # The file exists; its folder takes no new file.
                     ("/proc/version", None, "cannot make a temporary file in /proc: "),
                     # Nothing but a regular file is replaced (as root, a
                     # rename would put a file in place of a device).
                     (fifo, None, "not a regular file" + left)]
            for target, limit, why in cases:
                r = subprocess.run([OMBRIX, "--textfile", target], capture_output=True, text=True,
                                   preexec_fn=limit)
                self.assertEqual(r.returncode, 1, target)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                self.assertTrue(r.stderr.startswith("ombrix: cannot write %s: %s" % (target, why)), r.stderr)
                self.assertEqual(r.stderr.endswith(left), os.path.lexists(target), r.stderr)
            r = run(OMBRIX, "--textfile", "")
            self.assertEqual((r.returncode, r.stderr), (2, "ombrix: --textfile needs a file name, not an empty "
                                                           "one (try 'ombrix --help')\n"))
            with open(path) as f:
                self.assertEqual(f.read(), "previous\n")
            self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
            self.assertEqual(sorted(os.listdir(d)), ["ombrix.prom", "pipe.prom"])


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


class Processors(unittest.TestCase):
    """--all, --kinds, --available and --usable against what the kernel says."""

    def test_all_is_one_report_per_processor_of_the_mask(self):
        two = first_of_the_mask(2)
        for prefix in ([], ["taskset", "-c", ",".join(map(str, two))] if two else []):
            expected = sorted(os.sched_getaffinity(0)) if not prefix else two
            r = run(*prefix, OMBRIX, "--all")
            self.assertEqual((r.returncode, r.stderr), (0, ""), prefix)
            records = [json.loads(line) for line in r.stdout.splitlines()]
            self.assertEqual([x["cpu"] for x in records], expected, prefix)
            for x in records:
                self.assertEqual(list(x), ["cpu", "report"])
                parse_report(self, json.dumps(x["report"]))
            # The library's report on each processor is what its leaves give.
            dumped = run(*prefix, DUMP, "--all").stdout
            replayed = [json.loads(line)["report"] for line in
                        run(REPLAY, "--all", *FIXED, "-", stdin=dumped).stdout.splitlines()]
            if os.environ.get("LD_PRELOAD", "").find("valgrind") < 0:
                self.assertEqual([{k: x["report"][k] for k in CPUID_KEYS} for x in records],
                                 [{k: y[k] for k in CPUID_KEYS} for y in replayed])
            self.assertEqual(len({x["report"]["current_mhz"] for x in records}), 1)

    def test_kinds_of_this_machine(self):
        r = run(OMBRIX, "--kinds")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        kinds = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual(sum(k["count"] for k in kinds), len(os.sched_getaffinity(0)))
        self.assertEqual([list(k) for k in kinds], [["cpus", "count", "report"]] * len(kinds))
        if len(kinds) == 1:  # not a hybrid part: all of the mask in the kernel's list syntax
            with open("/sys/devices/system/cpu/online") as f:
                online = f.read().strip()
            if len(os.sched_getaffinity(0)) == os.cpu_count():
                self.assertEqual(kinds[0]["cpus"], online)

    @unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
    def test_the_clock_is_measured_once_per_run(self):
        dumps = [os.path.join(CPUID, d) for d in ("laptop.aida.txt", "alder-lake.aida.txt", "epyc-kvm.cpuid-r.txt")]
        for args in ([OMBRIX, "--all"], [OMBRIX, "--kinds"], [REPLAY, "--all", *dumps],
                     [REPLAY, "--kinds", *dumps], [REPLAY, *dumps]):
            r, n = sleeps(*args)
            self.assertEqual(r.returncode, 0, (args, r.stderr))
            self.assertGreaterEqual(r.stdout.count("\n"), 1, args)
            self.assertEqual(n, 1, args)
        r, n = sleeps(REPLAY, "--all", "--mhz", "1", *dumps)
        self.assertEqual((r.returncode, n), (0, 0))

    def test_available(self):
        r = run(OMBRIX, "--available")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        available = int(r.stdout)
        self.assertLessEqual(available, len(os.sched_getaffinity(0)))
        self.assertGreaterEqual(available, 1)
        # A narrower mask: the smaller of it and the quota, whose ceiling is
        # the answer above wherever that is below the whole mask.
        two = first_of_the_mask(2)
        if two:
            self.assertEqual(run("taskset", "-c", "%d,%d" % tuple(two), OMBRIX, "--available").stdout,
                             "%d\n" % min(2, available))
            self.assertEqual(run("taskset", "-c", str(two[0]), OMBRIX, "--available").stdout, "1\n")

    def test_available_under_a_real_cpu_quota(self):
        """A child cgroup with a quota of 1.5 processors gives 2."""
        cgroup = quota_cgroup(150000, 100000)
        if isinstance(cgroup, str) and not os.path.isdir(cgroup):
            self.skipTest(cgroup)
        try:
            procs = os.path.join(cgroup, "cgroup.procs")
            r = run("sh", "-c", 'echo $$ > "$1" && exec "$2" --available', "sh", procs, OMBRIX)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            # The new group sits at the top of its hierarchy, outside any
            # group this run was started in.
            want = min(2, len(os.sched_getaffinity(0)))
            self.assertEqual(r.stdout, "%d\n" % want)
        finally:
            os.rmdir(cgroup)

    def test_usable_agrees_with_the_kernel(self):
        # Usable: the processor has it and the kernel's flags line lists it
        # (the kernel lists the AVX family only once it has enabled the
        # state). Where the two differ, --why names the kernel.
        flags = kernel_flags("/proc/cpuinfo")
        for name in run(OMBRIX, "--list").stdout.split():
            has = run(OMBRIX, "--has", name).stdout
            r = run(OMBRIX, "--usable", name)
            self.assertEqual(r.stderr, "", name)
            self.assertLessEqual(int(r.stdout), int(has), name)
            if flags is not None and os.environ.get("LD_PRELOAD", "").find("valgrind") < 0:
                want = "1" if has == "1\n" and KERNEL_SPELLING.get(name, name) in flags else "0"
                self.assertEqual((r.stdout, r.returncode), (want + "\n", 0 if want == "1" else 1), name)
            why = run(OMBRIX, "--why", name)
            self.assertEqual((why.returncode, why.stdout.count("\n")), (r.returncode, 1), name)
            self.assertTrue(why.stdout.startswith(name + ": "), why.stdout)
            if has == "1\n" and r.stdout == "0\n" and "cleared by the kernel" in why.stdout:
                print("note: " + why.stdout.strip(), file=sys.stderr)
        r = run(OMBRIX, "--usable", "sse4_2")
        self.assertEqual((r.stdout, r.returncode), ("-1\n", 2))
        self.assertIn("that is the kernel's name for sse42", r.stderr)
        r = run(OMBRIX, "--why", "SSE4_2")
        self.assertEqual((r.stdout, r.returncode), ("", 2))
        self.assertIn("that is the kernel's name for sse42", r.stderr)

    @unittest.skipIf(os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0, "valgrind answers CPUID itself")
    def test_level_agrees_with_the_loader(self):
        # glibc's loader, the second route: the levels its --help calls
        # supported (glibc 2.33 and later), the highest of them the answer.
        loader = next((p for p in ("/lib64/ld-linux-x86-64.so.2", "/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2")
                       if os.access(p, os.X_OK)), None)
        if loader is None:
            self.skipTest("no x86-64 glibc loader here")
        # GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX512F lowers what the loader uses,
        # not what the processor and the kernel allow: the loader without it.
        env = {k: v for k, v in os.environ.items() if k != "GLIBC_TUNABLES"}
        text = subprocess.run([loader, "--help"], capture_output=True, text=True, env=env).stdout
        if "glibc-hwcaps" not in text:
            self.skipTest("this glibc's loader names no glibc-hwcaps levels")
        supported = re.findall(r"^\s+x86-64-v(\d) \(supported", text, re.M)
        want = "x86-64-v%s" % max(supported) if supported else "x86-64"
        r = run(OMBRIX, "--level")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, want + "\n", ""))
        lines = run(OMBRIX, "--levels").stdout.splitlines()
        self.assertEqual([line.split(":")[0] for line in lines], ["x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"])
        top = ["x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"].index(want)
        for i, line in enumerate(lines):
            self.assertEqual(line.endswith(": supported"), i <= top, line)
            if i > top:
                print("note: " + line, file=sys.stderr)
        # The processor's own level, from a dump of it, is never below.
        replayed = run(REPLAY, "--level", "-", stdin=run(DUMP).stdout).stdout.strip()
        self.assertGreaterEqual(["x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"].index(replayed), top)
        self.assertIn("\nombrix_cpu_x86_64_level %d\n" % (top + 1), run(OMBRIX, "--prometheus").stdout)

    @unittest.skipIf(os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0, "valgrind answers CPUID itself")
    def test_march_agrees_with_clang(self):
        # clang's -march=native names the processor from its own tables. Where
        # the two compilers name one model differently, both are right.
        clang = shutil.which("clang-22")
        if clang is None:
            self.skipTest("no clang-22 here (Debian: apt-get install clang-22)")
        ours = run(OMBRIX, "--march")
        self.assertEqual((ours.returncode, ours.stderr), (0, ""))
        ours = ours.stdout.strip()
        driver = run(clang, "-march=native", "-###", "-c", "-x", "c", os.devnull, "-o", os.devnull).stderr
        theirs = re.search(r'"-target-cpu" "([^"]+)"', driver).group(1)
        also = {"alderlake": {"raptorlake", "meteorlake", "gracemont"}, "sapphirerapids": {"emeraldrapids"},
                "arrowlake-s": {"lunarlake"}, "core2": {"penryn"}}
        if ours.startswith("x86-64"):
            # GCC's tables have no name for it: the level, which clang may better.
            self.assertEqual(ours, run(OMBRIX, "--level").stdout.strip())
            if theirs != ours:
                print("note: GCC's tables have no name here (%s); clang calls it %s" % (ours, theirs),
                      file=sys.stderr)
        elif theirs in also.get(ours, ()):
            print("note: GCC calls this %s, clang %s" % (ours, theirs), file=sys.stderr)
        else:
            self.assertEqual(ours, theirs)
        self.assertEqual(run(REPLAY, "--march", "-", stdin=run(DUMP).stdout).stdout.strip(), ours)

    def test_hypervisor_agrees_with_systemd(self):
        detect = shutil.which("systemd-detect-virt")
        if detect is None:
            self.skipTest("no systemd-detect-virt here (Debian: apt-get install systemd)")
        ours = run(OMBRIX, "--hypervisor")
        self.assertEqual((ours.returncode, ours.stderr), (0, ""))
        ours = ours.stdout.strip()
        r = subprocess.run([detect, "--vm"], capture_output=True, text=True,
                           env=dict(os.environ, SYSTEMD_LOG_LEVEL="debug"))
        theirs = r.stdout.strip()
        words = {"none", "vm-other", "kvm", "microsoft", "vmware", "xen", "qemu", "oracle", "parallels",
                 "bhyve", "acrn", "qnx", "apple", "sre"}
        # systemd also asks DMI, device trees and /proc; only its CPUID answer is ours.
        from_cpuid = "CPUID=" in r.stderr and not re.search(r"^Virtualization \S+ found in DMI", r.stderr, re.M)
        if ours == theirs:
            pass
        elif theirs not in words or not (from_cpuid or theirs == "none"):
            print("note: systemd-detect-virt says %s from other sources than CPUID; ombrix says %s"
                  % (theirs, ours), file=sys.stderr)
        else:
            self.assertEqual(ours, theirs, r.stderr)
        self.assertEqual(run(REPLAY, "--hypervisor", "-", stdin=run(DUMP).stdout).stdout.strip(), ours)

    @unittest.skipIf(NAMESPACE is None, "no private mount namespace can be made here (%s)" % NAMESPACE_WHY)
    def test_usable_differs_from_has_where_the_kernel_clears_a_flag(self):
        # A /proc/cpuinfo whose flags list every feature this processor has
        # but sse2 (which every x86-64 processor has), bind-mounted in a
        # private namespace: --has says 1, --usable 0, --why names the kernel.
        present = [n for n in run(OMBRIX, "--list").stdout.split() if run(OMBRIX, "--has", n).stdout == "1\n"]
        self.assertIn("sse2", present)
        with tempfile.NamedTemporaryFile("w", suffix=".cpuinfo") as f:
            f.write("processor\t: 0\nflags\t\t: %s\n\n" %
                    " ".join(KERNEL_SPELLING.get(n, n) for n in present if n != "sse2"))
            f.flush()
            def inside(*args):
                return run(*NAMESPACE, "sh", "-c", 'mount --bind "$1" /proc/cpuinfo && shift && exec "$@"',
                           "sh", f.name, OMBRIX, *args)
            for args, out, status in ((["--has", "sse2"], "1\n", 0), (["--usable", "sse2"], "0\n", 1),
                                      (["--usable", "sse"], "1\n", 0),
                                      (["--why", "sse2"], "sse2: cleared by the kernel (CPUID sets it, "
                                                          "/proc/cpuinfo's flags do not list sse2)\n", 1),
                                      (["--why", "sse"], "sse: usable\n", 0)):
                r = inside(*args)
                self.assertEqual((r.stdout, r.returncode, r.stderr), (out, status, ""), args)

    @unittest.skipIf(not os.environ.get("OMBRIX_BARE_PROCESSOR"), "the stand-in library was not built")
    def test_absent_features_on_a_bare_processor(self):
        # The library answering for a processor with SSE and SSE2 alone, so
        # the absent case is seen on any build machine.
        env = dict(os.environ, LD_PRELOAD=os.environ["OMBRIX_BARE_PROCESSOR"])
        for args, out, status in ((["--has", "avx2"], "0", 1), (["--has", "sse2"], "1", 0),
                                  (["--has", "x64"], "0", 1), (["--usable", "avx"], "0", 1),
                                  (["--has", "AVX2"], "-1", 2)):
            r = subprocess.run([OMBRIX, *args], capture_output=True, text=True, env=env)
            self.assertEqual((r.stdout, r.returncode), (out + "\n", status), args)
        r = subprocess.run([OMBRIX], capture_output=True, text=True, env=env)
        self.assertEqual(json.loads(r.stdout)["features"], ["sse", "sse2"])


def first_of_the_mask(n):
    """The first n processors this process may run on, or None where taskset
    is missing or the mask is narrower."""
    mask = sorted(os.sched_getaffinity(0))
    return mask[:n] if shutil.which("taskset") and len(mask) >= n else None


def quota_cgroup(quota, period):
    """A fresh child cgroup with a CPU quota, in whichever hierarchy holds the
    cpu controller; its path, or the reason it cannot be made."""
    if os.geteuid() != 0:
        return "making a cgroup needs root"
    name = "ombrix-test-%d" % os.getpid()
    with open("/proc/self/mountinfo") as f:
        mounts = [line.split(" - ")[0].split()[4:5] + line.split(" - ")[1].split() for line in f]
    for point, fstype, _, options in ((m[0], m[1], m[2], m[3]) for m in mounts if len(m) >= 4):
        try:
            if fstype == "cgroup" and "cpu" in options.split(","):
                path = os.path.join(point, name)
                os.mkdir(path)
                with open(os.path.join(path, "cpu.cfs_period_us"), "w") as f:
                    f.write(str(period))
                with open(os.path.join(path, "cpu.cfs_quota_us"), "w") as f:
                    f.write(str(quota))
                return path
        except OSError as e:
            return "cannot make a v1 cpu cgroup: %s" % e
    for point, fstype, _, _ in ((m[0], m[1], m[2], m[3]) for m in mounts if len(m) >= 4):
        if fstype != "cgroup2":
            continue
        try:
            with open(os.path.join(point, "cgroup.subtree_control")) as f:
                if "cpu" not in f.read().split():
                    continue
            path = os.path.join(point, name)
            os.mkdir(path)
            with open(os.path.join(path, "cpu.max"), "w") as f:
                f.write("%d %d" % (quota, period))
            return path
        except OSError as e:
            return "cannot make a v2 cpu cgroup: %s" % e
    return "no cgroup hierarchy holds the cpu controller"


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

    @unittest.skipIf(shutil.which("cpuid") is None, "Debian's cpuid tool is not installed (Debian: apt-get install cpuid)")
    def test_cpuid_tool(self):
        r = run("cpuid", "-r", "-1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_replays_live(r.stdout)

    @unittest.skipIf(shutil.which("cpuid") is None, "Debian's cpuid tool is not installed (Debian: apt-get install cpuid)")
    @unittest.skipIf(os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0, "valgrind answers CPUID itself")
    def test_the_same_leaves_as_the_cpuid_tool(self):
        # Every leaf of the basic and extended ranges, the last of each too.
        def leaves(text):
            found = {int(m, 16) for m in re.findall(r"^\s+0x([0-9a-f]{8}) 0x", text, re.M)}
            return {leaf for leaf in found if leaf < 0x10000000 or 0x80000000 <= leaf < 0x80860000}
        ours, theirs = leaves(run(DUMP).stdout), leaves(run("cpuid", "-r", "-1").stdout)
        self.assertEqual(ours, theirs)
        self.assertIn(max(leaf for leaf in ours if leaf < 0x40000000), ours)

    @unittest.skipIf(shutil.which("cpuid") is None, "Debian's cpuid tool is not installed (Debian: apt-get install cpuid)")
    def test_every_processor_against_the_cpuid_tool(self):
        ours, theirs = run(DUMP, "--all"), run("cpuid", "-r")
        self.assertEqual((ours.returncode, ours.stderr), (0, ""))
        self.assertEqual(theirs.returncode, 0, theirs.stderr)
        # One block per processor this process may run on, with its own APIC
        # ID. cpuid reads every processor through /dev/cpu whatever the mask:
        # of its blocks, those of the mask.
        mask = os.sched_getaffinity(0)
        apic = blocks_of(ours.stdout)
        self.assertEqual(sorted(apic), sorted(mask))
        theirs_text = "".join(b for b in re.split(r"(?m)^(?=CPU \d+:$)", theirs.stdout)
                              if re.match(r"CPU (\d+):", b) and int(re.match(r"CPU (\d+):", b).group(1)) in mask)
        self.assertEqual(apic, blocks_of(theirs_text))
        # Block by block, every field that CPUID decides.
        reports = []
        for text in (ours.stdout, theirs_text):
            r = run(REPLAY, "--all", *FIXED, "-", stdin=text)
            self.assertEqual(r.returncode, 0, r.stderr)
            reports.append([json.loads(line)["report"] for line in r.stdout.splitlines()])
        self.assertEqual(len(reports[0]), len(apic))
        self.assertEqual(reports[0], reports[1])

    @unittest.skipIf(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                     "needs taskset and two processors")
    def test_only_the_processors_it_was_given(self):
        # Never wider than the starting mask, and no note for the others.
        last = max(os.sched_getaffinity(0))
        r = run("taskset", "-c", str(last), DUMP, "--all")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(list(blocks_of(r.stdout)), [last])
        # Blocks are numbered by position: block 0 is that processor, and
        # block 1 does not exist, which the message says in those words.
        self.assertEqual(run(REPLAY, *FIXED, "--cpu", "0", "-", stdin=r.stdout).returncode, 0)
        r = run(REPLAY, *FIXED, "--cpu", "1", "-", stdin=r.stdout)
        self.assertEqual((r.returncode, r.stderr), (2, "ombrix-replay: standard input: no processor block 1: "
                                                       "the dump holds 1 block, numbered from 0 by position\n"))

    @unittest.skipIf(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                     "needs taskset and two processors")
    def test_replay_keeps_the_dumps_processor_numbers(self):
        # The last two processors of the mask: on most machines not 0 and 1.
        cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:])
        dump = run("taskset", "-c", cpus, DUMP, "--all")
        self.assertEqual((dump.returncode, dump.stderr), (0, ""))
        live = [json.loads(line) for line in run("taskset", "-c", cpus, OMBRIX, "--all").stdout.splitlines()]
        for option, key in (("--all", "report"), ("--level", "level"), ("--march", "march")):
            r = run(REPLAY, *FIXED, "--all", option, "-", stdin=dump.stdout) if option != "--all" else \
                run(REPLAY, *FIXED, "--all", "-", stdin=dump.stdout)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([json.loads(line)["cpu"] for line in r.stdout.splitlines()],
                             [record["cpu"] for record in live], option)
        ours = json.loads(run(REPLAY, *FIXED, "--kinds", "-", stdin=dump.stdout).stdout.splitlines()[0])
        theirs = json.loads(run("taskset", "-c", cpus, OMBRIX, "--kinds").stdout.splitlines()[0])
        self.assertEqual(ours["cpus"], theirs["cpus"])
        # Headers without numbers ("CPU:"): the blocks' positions, as before.
        unnumbered = re.sub(r"(?m)^CPU \d+:$", "CPU:", dump.stdout)
        r = run(REPLAY, *FIXED, "--all", "--level", "-", stdin=unnumbered)
        self.assertEqual([json.loads(line)["cpu"] for line in r.stdout.splitlines()], [0, 1])


if __name__ == "__main__":
    unittest.main(verbosity=2)

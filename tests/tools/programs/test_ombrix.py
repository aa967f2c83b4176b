"""ombrix as a user runs it: the report, single answers, --textfile, and the
answers about every processor checked against what the kernel and the
compilers say.

usage: test_ombrix.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import re
import resource
import signal
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

from common import (CPUID, CPUID_KEYS, DUMP, FIXED, KERNEL_SPELLING, NAMESPACE, NAMESPACE_WHY, OMBRIX, REPLAY,
                    cpus_of, first_of_the_mask, kernel_flags, parse_report, quota_cgroup, run, sleeps)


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
                 ("avx512_vnni", "that is the kernel's name for avx512vnni"),
                 ("pclmulqdq", "that is the kernel's name for pclmul"),
                 ("SSE4_1", "that is the kernel's name for sse41"),
                 ("AVX2", "did you mean avx2?"),
                 ("x86-64-v3", "that is an x86-64 level, which --level answers"),
                 ("znver5", "that is a processor's name, which --march answers"),
                 ("Skylake-AVX512", "that is a processor's name, which --march answers"),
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
        # The library's twenty and x64 first, then the compilers' names.
        self.assertEqual(names[:3], ["sse", "sse2", "htt"])
        self.assertEqual(names[19:22], ["avx512f", "x64", "cmov"])
        self.assertEqual(len(names), len(set(names)))
        for name in names:
            self.assertNotEqual(run(OMBRIX, "--has", name).stdout, "-1\n", name)
        # The report lists present features in the same order.
        present = json.loads(run(OMBRIX).stdout)["features"]
        self.assertEqual(present, [n for n in names if n in present])

    def test_single_values(self):
        self.assertEqual(run(OMBRIX, "--cores").stdout, "%d\n" % os.cpu_count())
        self.assertGreater(int(run(OMBRIX, "--mhz").stdout), 0)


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

    @unittest.skipIf(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                     "needs taskset and two processors")
    def test_kinds_under_a_mask_given_out_of_order(self):
        # The last three processors of this process's mask (on most machines
        # not 0, 1 and 2), given to taskset highest first; and their dump with
        # its blocks in that order, replayed. Each kind lists its processors
        # in ascending order, and the kinds cover those processors once each.
        chosen = sorted(os.sched_getaffinity(0))[-3:]
        given = ",".join(str(c) for c in reversed(chosen))
        dump = run("taskset", "-c", given, DUMP, "--all")
        self.assertEqual((dump.returncode, dump.stderr), (0, ""))
        blocks = [b for b in re.split(r"(?m)^(?=CPU \d+:$)", dump.stdout) if b]
        self.assertEqual(len(blocks), len(chosen))
        backwards = "".join(reversed(blocks))
        self.assertEqual([int(n) for n in re.findall(r"(?m)^CPU (\d+):$", backwards)], list(reversed(chosen)))
        listed = {}
        for how, r in (("live", run("taskset", "-c", given, OMBRIX, "--kinds")),
                       ("replayed", run(REPLAY, *FIXED, "--kinds", "-", stdin=backwards))):
            self.assertEqual((r.returncode, r.stderr), (0, ""), how)
            kinds = [json.loads(line) for line in r.stdout.splitlines()]
            for kind in kinds:
                cpus = cpus_of(kind["cpus"])
                self.assertEqual(cpus, sorted(cpus), (how, kind["cpus"]))
                self.assertEqual(kind["count"], len(cpus), how)
            self.assertEqual(sorted(c for k in kinds for c in cpus_of(k["cpus"])), chosen, how)
            listed[how] = sorted(k["cpus"] for k in kinds)
        if os.environ.get("LD_PRELOAD", "").find("valgrind") < 0:
            self.assertEqual(listed["replayed"], listed["live"])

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
        # The library's names here (their kernel spellings are this test's);
        # every name's flag in tests/tools/programs/test_features.py.
        flags = kernel_flags("/proc/cpuinfo")
        for i, name in enumerate(run(OMBRIX, "--list").stdout.split()):
            has = run(OMBRIX, "--has", name).stdout
            r = run(OMBRIX, "--usable", name)
            self.assertEqual(r.stderr, "", name)
            self.assertLessEqual(int(r.stdout), int(has), name)
            if i < 21 and flags is not None and os.environ.get("LD_PRELOAD", "").find("valgrind") < 0:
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

    def test_usable_lists_instruction_sets_only(self):
        # The fact's list and the usable series take every name of --list
        # that --usable answers 1 for, asked one by one, but the hypervisor
        # bit, which is no instruction set; --usable still answers for it,
        # as --has does.
        names = run(OMBRIX, "--list").stdout.split()
        self.assertIn("hypervisor", names)
        answers = {n: run(OMBRIX, "--usable", n).stdout.strip() for n in names}
        self.assertEqual(answers["hypervisor"], run(OMBRIX, "--has", "hypervisor").stdout.strip())
        fact = json.loads(run(OMBRIX, "--fact").stdout)
        self.assertEqual(fact["usable"], [n for n in names if n != "hypervisor" and answers[n] == "1"])
        series = dict(line.rsplit(" ", 1) for line in run(OMBRIX, "--prometheus").stdout.splitlines()
                      if line.startswith("ombrix_cpu_feature_usable{"))
        self.assertEqual(series, {'ombrix_cpu_feature_usable{name="%s"}' % n: answers[n]
                                  for n in names if n != "hypervisor"})

    @unittest.skipIf(os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0, "valgrind answers CPUID itself")
    def test_answers_are_the_options_answers(self):
        # --answers is one document of what single options answer, each
        # member the same as its option's; a spelling stands for the listed
        # name whose answers it gets.
        r = run(OMBRIX, "--answers")
        self.assertEqual((r.returncode, r.stderr, r.stdout.count("\n")), (0, "", 1))
        doc = json.loads(r.stdout)
        names = run(OMBRIX, "--list").stdout.split()
        self.assertEqual(doc["names"], names)
        self.assertEqual(doc["has"], run(OMBRIX, "--features").stdout.split())
        self.assertEqual(doc["usable"], [n for n in names if run(OMBRIX, "--usable", n).returncode == 0])
        for option in ("level", "march", "hypervisor"):
            self.assertEqual(doc[option], run(OMBRIX, "--" + option).stdout.strip(), option)
        self.assertEqual(doc["caches"], [json.loads(line) for line in run(OMBRIX, "--caches").stdout.splitlines()])
        self.assertLessEqual({"sse4.1", "cx16", "lm", "avx10.1-512"}, doc["spellings"].keys())
        for spelling, name in doc["spellings"].items():
            self.assertIn(name, names, spelling)
            self.assertNotIn(spelling, names, spelling)
            self.assertEqual(run(OMBRIX, "--has", spelling).stdout, run(OMBRIX, "--has", name).stdout, spelling)

    @unittest.skipIf(shutil.which("strace") is None, "strace is not installed")
    def test_answers_measure_no_clock(self):
        r, n = sleeps(OMBRIX, "--answers")
        self.assertEqual((r.returncode, n), (0, 0), r.stderr)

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

    @unittest.skipIf(not os.environ.get("OMBRIX_BARE_PROCESSOR"), "the stand-in library was not built")
    def test_help_gives_the_exit_statuses_that_has_usable_and_why_give(self):
        # Each line of --help for a question about one name says which exit
        # status means what, or that it answers as another; the bare
        # processor shows every case on any build machine.
        env = dict(os.environ, LD_PRELOAD=os.environ["OMBRIX_BARE_PROCESSOR"])
        lines = {line.split()[0]: line for line in run(OMBRIX, "--help").stdout.splitlines()
                 if line.startswith("  --")}
        said = {}
        for option in ("--has", "--usable", "--why"):
            m = re.search(r"\(exit 0[^,]*, 1 ([^,]+), 2 ([^)]+)\)|as (--\w+)", lines[option])
            self.assertIsNotNone(m, lines[option])
            said[option] = said[m.group(3)] if m.group(3) else ("0", "1", "2")
        for option in said:
            statuses = tuple(str(subprocess.run([OMBRIX, option, name], capture_output=True, text=True,
                                                env=env).returncode) for name in ("sse2", "avx2", "AVX2"))
            self.assertEqual(statuses, said[option], option)
        self.assertIn("1 not usable", lines["--why"])


if __name__ == "__main__":
    unittest.main(verbosity=2)

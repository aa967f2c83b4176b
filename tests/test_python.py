"""The Python binding over the built shared object.

usage: test_python.py BUILD_DIR VERSION; the built module on sys.path.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

BUILD, VERSION = sys.argv.pop(1), sys.argv.pop(1)
OMBRIX = os.path.join(BUILD, "ombrix")

import ombrix  # noqa: E402

KEYS = ["vendor", "brand", "family", "model", "stepping", "physical_cores", "logical_cores",
        "l1d_kb", "l1i_kb", "l2_kb", "l3_kb", "base_mhz", "max_mhz", "current_mhz",
        "features", "hypervisor", "x64"]


def run(*args):
    env = dict(os.environ, LD_LIBRARY_PATH=BUILD)
    return subprocess.run(args, capture_output=True, text=True, env=env)


class Binding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = ombrix.load(os.path.join(BUILD, "libombrix.so.1"))

    def test_module_functions(self):
        self.assertEqual(ombrix.__version__, VERSION)
        self.assertEqual(ombrix.version(), VERSION)
        self.assertEqual(ombrix.last_error(), "")
        self.assertEqual(ombrix.logical_cores(), os.cpu_count())
        self.assertGreater(ombrix.current_mhz(), 0)

    def test_every_public_function_says_what_it_does(self):
        for name in ombrix.__all__:
            obj = getattr(ombrix, name)
            if callable(obj):
                self.assertTrue(obj.__doc__ and obj.__doc__.strip(), name)
        for name in ("version", "has_feature", "report", "current_mhz"):
            self.assertTrue(getattr(ombrix.Library, name).__doc__, name)

    def test_has_feature(self):
        self.assertIs(ombrix.has_feature("x64"), True)
        self.assertIs(ombrix.has_feature(b"sse2"), True)
        report = ombrix.report()
        for name in ombrix.FEATURES:
            present = name in report["features"] or report.get(name) == 1
            self.assertIs(ombrix.has_feature(name), present, name)
        cases = [("sse4_2", "'sse4_2': that is the kernel's name for sse42"),
                 ("SSE4_2", "'SSE4_2': that is the kernel's name for sse42"),
                 ("Sha_Ni", "'Sha_Ni': that is the kernel's name for sha"),
                 ("AVX2", "'AVX2': did you mean avx2?"), ("avx512_vnni", "'avx512_vnni' (see"),
                 ("amx", "'amx' (see"), ("", "'' (see"), ("sse2\0", "unknown feature name"),
                 (b"x64\0junk", "unknown feature name"), ("sse\udcff", "unknown feature name")]
        for bad, message in cases:
            with self.assertRaises(ValueError, msg=repr(bad)) as caught:
                ombrix.has_feature(bad)
            self.assertIn(message, str(caught.exception))
        for wrong in (None, 5, 2.0, bytearray(b"sse2"), ["sse2"], object()):
            with self.assertRaises(TypeError, msg=repr(wrong)):
                ombrix.has_feature(wrong)  # type: ignore[arg-type]

    def test_report_has_the_reports_types(self):
        r = ombrix.report()
        types = {k: str for k in ("vendor", "brand")}
        types["features"] = list
        for key in KEYS:
            self.assertIs(type(r[key]), types.get(key, int), key)
        self.assertTrue(all(type(f) is str for f in r["features"]))
        self.assertEqual(list(ombrix.Report.__annotations__), KEYS)

    def test_a_fork_while_another_thread_reports(self):
        # A thread holds the module's lock inside report() when the process
        # forks; the child's own report() must not wait for it.
        inside, release = threading.Event(), threading.Event()

        class Slow:
            def ombrix_get_json(self):
                inside.set()
                release.wait(10)
                return json.dumps({"slow": 1}).encode()

        slow = ombrix.Library(os.path.join(BUILD, "libombrix.so.1"))
        slow._lib = Slow()
        thread = threading.Thread(target=slow.report_text)
        thread.start()
        try:
            self.assertTrue(inside.wait(10))
            pid = os.fork()
            if pid == 0:  # the child: a report within a second, or SIGALRM ends it
                signal.alarm(1)
                try:
                    ok = list(ombrix.report()) == KEYS
                finally:
                    os._exit(0 if ok else 3)
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        finally:
            release.set()
            thread.join()

    def test_feature_names_match_the_library(self):
        self.assertEqual(list(ombrix.FEATURES), run(OMBRIX, "--list").stdout.split())
        for name in ombrix.FEATURES:
            self.assertNotEqual(ombrix.has_feature(name), -1, name)

    def test_report(self):
        r = ombrix.report()
        self.assertEqual(list(r), KEYS)
        self.assertEqual(r["logical_cores"], ombrix.logical_cores())
        self.assertEqual(r["x64"], 1)
        for name in r["features"]:
            self.assertEqual(ombrix.has_feature(name), 1, name)
        self.assertEqual(ombrix.last_error(), "")

    def test_reports_from_many_threads(self):
        # Unserialised, overlapping calls would tear the one buffer mid-write.
        results, errors = [], []

        def worker():
            try:
                for _ in range(3):
                    results.append(ombrix.report())
            except Exception as e:  # noqa: BLE001 - any failure is the finding
                errors.append(e)

        threads = [threading.Thread(target=worker) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(results), 24)
        self.assertTrue(all(list(r) == KEYS for r in results))

    def test_one_report_at_a_time_into_the_library(self):
        # A stand-in for the loaded library that records overlapping calls of
        # ombrix_get_json and gives each call a report of its own, so that a
        # torn or shared buffer would show.
        class StandIn:
            def __init__(self):
                self.inside, self.most, self.calls = 0, 0, 0
                self.guard = threading.Lock()

            def ombrix_get_json(self):
                with self.guard:
                    self.inside += 1
                    self.most = max(self.most, self.inside)
                    self.calls += 1
                    n = self.calls
                time.sleep(0.001)
                with self.guard:
                    self.inside -= 1
                return json.dumps({"call": n}).encode()

        lib = ombrix.Library(os.path.join(BUILD, "libombrix.so.1"))
        lib._lib = stand_in = StandIn()
        seen, errors = [], []

        def worker(i):
            try:
                for _ in range(10):
                    seen.append(lib.report()["call"] if i % 2 else json.loads(lib.report_text())["call"])
            except Exception as e:  # noqa: BLE001 - any failure is the finding
                errors.append(e)

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(stand_in.most, 1)
        self.assertEqual(sorted(seen), list(range(1, 81)))

    def test_explicit_library(self):
        other = ombrix.Library(os.path.join(BUILD, "libombrix.so.1"))
        self.assertEqual(other.version(), VERSION)
        with self.assertRaises(OSError):
            ombrix.Library(os.path.join(BUILD, "no-such-library.so"))


class AvailableCores(unittest.TestCase):
    def test_quota_from_every_hierarchy_layout(self):
        # The fixture trees the C tool's reader is tested on, with the same
        # expected limits.
        fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "cgroup")
        with open(os.path.join(fixtures, "limits.json")) as f:
            limits = json.load(f)
        self.assertGreater(len(limits), 10)
        for name, limit in limits.items():
            root = os.path.join(fixtures, name)
            self.assertEqual(ombrix._cgroup_cpu_limit(root), limit, name)
            # Never above the mask: the smaller of the two.
            self.assertEqual(ombrix._available(8, root), limit if 0 < limit < 8 else 8, name)
        self.assertEqual(ombrix._available(1, os.path.join(fixtures, "v2-quota")), 1)  # the mask is lower
        self.assertEqual(ombrix._available(0, "/no/such/root"), 1)

    def test_same_answer_as_the_tool(self):
        available = int(run(OMBRIX, "--available").stdout)
        self.assertEqual(ombrix.available_cores(), available)
        mask = sorted(os.sched_getaffinity(0))
        if shutil.which("taskset") and len(mask) > 1:
            r = run("taskset", "-c", "%d,%d" % tuple(mask[:2]), sys.executable, "-c",
                    "import ombrix; print(ombrix.available_cores())")
            self.assertEqual(r.stdout, "%d\n" % min(2, available), r.stderr)


def masked(text):
    return re.sub(r'"current_mhz": ?-?\d+', '"current_mhz":0', text)


def first_line(text):
    return text.split("\n", 1)[0]


class RunAsModule(unittest.TestCase):
    """python3 -m ombrix answers as the ombrix command does."""

    def test_same_as_the_command(self):
        cases = [[], ["--pretty"], ["--list"], ["--has", "sse2"], ["--has=sse2"], ["--has", "avx512f"],
                 ["--has", "x64"], ["--has", "AVX2"], ["--has", "sse4_2"], ["--has", ""], ["--cores"],
                 ["--available"], ["--has"], ["--bogus"], ["--bogus=1"], ["-x"], ["--list", "--pretty"],
                 ["extra"], ["--has", "sse2", "--has", "avx"], ["--has=sse2", "--has=sse2"],
                 ["--pretty=yes"], ["--ver"], ["--version"], ["--pre"], ["--", "--list"], ["--bogus", "-h"],
                 ["--list", "--", "x"], ["--has", "--list"], ["--cores", "--cores"]]
        for args in cases:
            ours = run(sys.executable, "-m", "ombrix", *args)
            theirs = run(OMBRIX, *args)
            self.assertEqual((ours.returncode, masked(ours.stdout), first_line(ours.stderr)),
                             (theirs.returncode, masked(theirs.stdout), first_line(theirs.stderr)), args)
        self.assertEqual(json.loads(run(sys.executable, "-m", "ombrix").stdout)["x64"], 1)

    def test_help_lists_the_commands_options_it_shares(self):
        ours = run(sys.executable, "-m", "ombrix", "--help")
        theirs = run(OMBRIX, "--help")
        self.assertEqual((ours.returncode, ours.stderr), (0, ""))
        ours_lines, theirs_lines = ours.stdout.splitlines(), theirs.stdout.splitlines()
        self.assertEqual(ours_lines[:3], theirs_lines[:3])  # usage, summary, blank
        shared = [" ".join(line.split()) for line in theirs_lines[3:]]
        rows = [" ".join(line.split()) for line in ours_lines[3:]]
        self.assertEqual(rows, [line for line in shared if line in rows])
        self.assertGreaterEqual(len(rows), 8)

    def test_list_without_the_library(self):
        env = dict(os.environ, LD_LIBRARY_PATH="/nonexistent")
        with tempfile.TemporaryDirectory() as empty:
            # A copy of the package that cannot find any library.
            shutil.copytree(os.path.dirname(ombrix.__file__), os.path.join(empty, "ombrix"))
            env["PYTHONPATH"] = empty
            r = subprocess.run([sys.executable, "-m", "ombrix", "--list"], capture_output=True, text=True,
                               env=env)
            self.assertEqual((r.returncode, r.stdout), (0, "\n".join(ombrix.FEATURES) + "\n"), r.stderr)
            r = subprocess.run([sys.executable, "-m", "ombrix", "--has", "sse2"], capture_output=True,
                               text=True, env=env)
            if not os.path.exists("/usr/lib/x86_64-linux-gnu/libombrix.so.1"):
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.startswith("ombrix: cannot load libombrix.so.1"), r.stderr)

    def test_full_disk(self):
        with open("/dev/full", "w") as full:
            r = subprocess.run([sys.executable, "-m", "ombrix", "--list"], stdout=full,
                               stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, LD_LIBRARY_PATH=BUILD))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertIn("cannot write standard output", r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

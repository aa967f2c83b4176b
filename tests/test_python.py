"""The Python binding over the built shared object.

usage: test_python.py BUILD_DIR VERSION; the built module on sys.path.
"""
import json
import os
import re
import shutil
import subprocess
import sys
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
        self.assertEqual(ombrix.has_feature("x64"), 1)
        self.assertEqual(ombrix.has_feature(b"sse2"), 1)
        for bad in ("", "AVX", "avx51", None, "sse2\0", b"x64\0junk", "sse\udcff"):
            self.assertEqual(ombrix.has_feature(bad), -1, bad)
        for wrong in (5, 2.0, bytearray(b"sse2"), ["sse2"], object()):
            with self.assertRaises(TypeError, msg=repr(wrong)):
                ombrix.has_feature(wrong)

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
            self.assertEqual(ombrix._cgroup_cpu_limit(os.path.join(fixtures, name)), limit, name)

    def test_same_answer_as_the_tool(self):
        self.assertEqual(ombrix.available_cores(), int(run(OMBRIX, "--available").stdout))
        if shutil.which("taskset") and os.cpu_count() > 1:
            r = run("taskset", "-c", "0,1", sys.executable, "-c", "import ombrix; print(ombrix.available_cores())")
            self.assertEqual(r.stdout, "2\n", r.stderr)


def masked(text):
    return re.sub(r'"current_mhz": ?-?\d+', '"current_mhz":0', text)


class RunAsModule(unittest.TestCase):
    """python3 -m ombrix answers as the ombrix command does."""

    def test_same_as_the_command(self):
        cases = [[], ["--pretty"], ["--list"], ["--has", "sse2"], ["--has=sse2"], ["--has", "avx512f"],
                 ["--has", "x64"], ["--has", "AVX2"], ["--has", "sse4_2"], ["--has", ""],
                 ["--has"], ["--bogus"], ["--list", "--pretty"], ["extra"], ["--available"]]
        for args in cases:
            ours = run(sys.executable, "-m", "ombrix", *args)
            theirs = run(OMBRIX, *args)
            self.assertEqual(ours.returncode, theirs.returncode, (args, ours.stderr))
            self.assertEqual(masked(ours.stdout), masked(theirs.stdout), args)
            if theirs.returncode != 2 or args[:1] == ["--has"] and len(args) == 2:
                self.assertEqual(ours.stderr, theirs.stderr, args)
            else:  # usage errors: one line each, worded by each parser
                self.assertEqual(ours.stderr.count("\n"), 1, (args, ours.stderr))
                self.assertTrue(ours.stderr.startswith("ombrix: "), ours.stderr)
                self.assertTrue(ours.stderr.endswith("(try 'ombrix --help')\n"), ours.stderr)
        self.assertEqual(json.loads(run(sys.executable, "-m", "ombrix").stdout)["x64"], 1)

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

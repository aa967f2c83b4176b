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
import textwrap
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
        # The library's names lead --list; the compilers' follow.
        listed = run(OMBRIX, "--list").stdout.split()
        self.assertEqual(list(ombrix.FEATURES), listed[:len(ombrix.FEATURES)])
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

    def test_a_library_that_cannot_be_loaded(self):
        # The default route (the module's own copy, else the soname by the
        # loader's search) finding nothing, in a fresh interpreter: one
        # OSError that names the library and the ways to have it found; a
        # name of the wrong type is a TypeError all the same.
        code = textwrap.dedent("""
            import ombrix, sys
            ombrix._OWN_LIBRARY = None
            ombrix.SONAME = "libombrix-not-here.so.1"
            try:
                ombrix.has_feature(3)
            except TypeError as e:
                print("TypeError:", e)
            for call in (ombrix.report, lambda: ombrix.has_feature("sse2")):
                try:
                    call()
                except OSError as e:
                    print(type(e).__name__ + ":", e)
                    print("chained:", e.__cause__ is not None or not e.__suppress_context__)
            """)
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env=dict(os.environ, LD_LIBRARY_PATH=""))
        lines = r.stdout.splitlines()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(lines[0], "TypeError: feature name must be str or bytes, not int")
        for line in (lines[1], lines[3]):
            self.assertTrue(line.startswith("OSError: cannot load libombrix-not-here.so.1 (libombrix-not-here.so.1: "
                                            "cannot open shared object file"), line)
            for way in ("apt-get install libombrix1", "pip install ombrix", "LD_LIBRARY_PATH", "ombrix.load()"):
                self.assertIn(way, line)
        self.assertEqual((lines[2], lines[4]), ("chained: False", "chained: False"))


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
    """python3 -m ombrix is the ombrix command itself."""

    def test_same_as_the_command(self):
        cases = [[], ["--pretty"], ["--list"], ["--has", "sse2"], ["--has=sse2"], ["--has", "avx512f"],
                 ["--has", "x64"], ["--has", "AVX2"], ["--has", "sse4_2"], ["--has", ""], ["--cores"],
                 ["--available"], ["--has"], ["--bogus"], ["--bogus=1"], ["-x"], ["--list", "--pretty"],
                 ["extra"], ["--has", "sse2", "--has", "avx"], ["--has=sse2", "--has=sse2"],
                 ["--pretty=yes"], ["--ver"], ["--version"], ["--pre"], ["--", "--list"], ["--bogus", "-h"],
                 ["--list", "--", "x"], ["--has", "--list"], ["--cores", "--cores"], ["--help"],
                 ["--usable", "avx2"], ["--why", "rdseed"], ["--level"], ["--levels"], ["--kinds"],
                 ["--prometheus"], ["--fact"], ["--march"], ["--hypervisor"]]
        for args in cases:
            ours = run(sys.executable, "-m", "ombrix", *args)
            theirs = run(OMBRIX, *args)
            self.assertEqual((ours.returncode, masked(ours.stdout), ours.stderr),
                             (theirs.returncode, masked(theirs.stdout), theirs.stderr), args)
        self.assertEqual(json.loads(run(sys.executable, "-m", "ombrix").stdout)["x64"], 1)

    def without_programs(self, path):
        """A copy of the package that came with no programs, run with PATH."""
        with tempfile.TemporaryDirectory() as d:
            shutil.copytree(os.path.dirname(ombrix.__file__), os.path.join(d, "ombrix"))
            init = os.path.join(d, "ombrix", "__init__.py")
            with open(init) as f:
                text = f.read()
            text = re.sub(r"^_OWN_PROGRAMS: (.*) = .*$", r"_OWN_PROGRAMS: \1 = None", text, flags=re.M)
            with open(init, "w") as f:
                f.write(text)
            env = dict(os.environ, PYTHONPATH=d, PATH=path, LD_LIBRARY_PATH=BUILD)
            return subprocess.run([sys.executable, "-m", "ombrix", "--list"], capture_output=True, text=True,
                                  env=env)

    def test_without_the_programs(self):
        # Where the module came alone (python3-ombrix without ombrix): the one
        # on PATH, or one line naming the package that brings it.
        with tempfile.TemporaryDirectory() as empty:
            r = self.without_programs(empty)
            self.assertEqual((r.returncode, r.stdout), (2, ""))
            self.assertEqual(r.stderr, "ombrix: the ombrix command is not installed (Debian: apt-get install "
                                       "ombrix; pip: pip install ombrix brings it)\n")
            os.symlink(os.path.abspath(OMBRIX), os.path.join(empty, "ombrix"))
            r = self.without_programs(empty)
            self.assertEqual((r.returncode, r.stdout), (0, run(OMBRIX, "--list").stdout), r.stderr)

    def test_full_disk(self):
        with open("/dev/full", "w") as full:
            r = subprocess.run([sys.executable, "-m", "ombrix", "--list"], stdout=full,
                               stderr=subprocess.PIPE, text=True,
                               env=dict(os.environ, LD_LIBRARY_PATH=BUILD))
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
        self.assertIn("cannot write standard output", r.stderr)


class UsableAndLevel(unittest.TestCase):
    """usable(), level(), march() and hypervisor() are the program's answers,
    as bool and str."""

    def test_usable_as_the_command_answers(self):
        for name in ombrix.FEATURES:
            r = run(OMBRIX, "--usable", name)
            self.assertIs(ombrix.usable(name), r.returncode == 0, name)
            self.assertIs(ombrix.usable(name.encode()), r.returncode == 0, name)
            if not ombrix.has_feature(name):
                self.assertIs(ombrix.usable(name), False, name)
        for bad, message in (("SSE4_2", "'SSE4_2': that is the kernel's name for sse42"),
                             ("AVX2", "'AVX2': did you mean avx2?"), ("", "unknown feature name ''"),
                             ("--list", "unknown feature name '--list'"), ("sse2\0", "unknown feature name")):
            with self.assertRaises(ValueError, msg=repr(bad)) as caught:
                ombrix.usable(bad)
            self.assertIn(message, str(caught.exception))
        for wrong in (None, 5, ["sse2"]):
            with self.assertRaises(TypeError, msg=repr(wrong)):
                ombrix.usable(wrong)  # type: ignore[arg-type]

    def test_level_as_the_command_answers(self):
        want = run(OMBRIX, "--level").stdout.strip()
        self.assertEqual(ombrix.level(), want)
        self.assertIn(want, ("x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"))

    def test_march_and_hypervisor_as_the_command_answers(self):
        for function, option in ((ombrix.march, "--march"), (ombrix.hypervisor, "--hypervisor")):
            want = run(OMBRIX, option).stdout
            self.assertRegex(want, r"^[a-z0-9][a-z0-9.-]*\n$", option)
            self.assertEqual(function(), want.strip(), option)


if __name__ == "__main__":
    unittest.main(verbosity=2)

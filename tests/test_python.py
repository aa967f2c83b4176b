"""The Python binding over the built shared object.

usage: test_python.py BUILD_DIR VERSION; the built module on sys.path.
"""
import json
import os
import pathlib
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
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

import ombrix  # noqa: E402
from cpu_quota import quota_cgroup  # noqa: E402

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
                 ("AVX2", "'AVX2': did you mean avx2?"), ("avx512_vnni", "'avx512_vnni': that is the kernel's name for avx512vnni"),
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

    def test_every_listed_name(self):
        # The library's names from the library, the compilers' from the
        # program: each as `ombrix --has` and `ombrix --usable` answer.
        present = ombrix.features()
        self.assertIsInstance(present, frozenset)
        self.assertEqual(present, frozenset(run(OMBRIX, "--features").stdout.split()))
        self.assertLessEqual(set(ombrix.FEATURES) & present, set(ombrix.report()["features"]) | {"x64", "hypervisor"})
        for name in run(OMBRIX, "--list").stdout.split():
            self.assertIs(ombrix.has_feature(name), name in present, name)
        for name in ("avx512vl", "amx-tile", "apxf", "cx16", "sse4.1", "lm"):  # spellings too
            self.assertIs(ombrix.has_feature(name), run(OMBRIX, "--has", name).returncode == 0, name)
            self.assertIs(ombrix.usable(name), run(OMBRIX, "--usable", name).returncode == 0, name)
        with self.assertRaisesRegex(ValueError, "'pclmulqdq': that is the kernel's name for pclmul"):
            ombrix.usable("pclmulqdq")

    def test_request_amx(self):
        # The kernel's own answer is the second route: where it offers the
        # tile state (ARCH_GET_XCOMP_SUPP), the request is granted and the
        # permission (ARCH_GET_XCOMP_PERM) then holds it; elsewhere the
        # request is refused with the kernel's errno.
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        def xcomp(code):
            mask = ctypes.c_ulong(0)
            ok = libc.syscall(ctypes.c_long(158), ctypes.c_long(code), ctypes.byref(mask)) == 0
            return mask.value if ok else None
        offered = xcomp(0x1021)
        code = "import ombrix\ntry:\n    ombrix.request_amx()\n    print('granted')\nexcept OSError as e:\n" \
               "    print(e.errno, e.strerror)\n"
        # In a child, so that this process's permission stays as it was.
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env=dict(os.environ, LD_LIBRARY_PATH=BUILD))
        if offered is not None and offered & (1 << 18):
            self.assertEqual(r.stdout, "granted\n", r.stderr)
        else:
            import errno
            number = int(r.stdout.split()[0])
            self.assertIn(number, (errno.EOPNOTSUPP, errno.EINVAL), r.stdout)
            self.assertIn("the kernel refuses AMX's tile state", r.stdout)
        self.assertEqual(xcomp(0x1022) is not None and bool(xcomp(0x1022) & (1 << 18)), False)  # this process: untouched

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
            ombrix._library._OWN_LIBRARY = None
            ombrix._library.SONAME = "libombrix-not-here.so.1"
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
    """available_cores() is the program's answer: the mask, lowered to the
    ceiling of a quota on the cgroup."""

    def test_same_answer_as_the_tool(self):
        available = int(run(OMBRIX, "--available").stdout)
        self.assertEqual(ombrix.available_cores(), available)
        self.assertLessEqual(available, len(os.sched_getaffinity(0)))
        mask = sorted(os.sched_getaffinity(0))
        if shutil.which("taskset") and len(mask) > 1:
            for cpus in (mask[:1], mask[:2]):
                r = run("taskset", "-c", ",".join(map(str, cpus)), sys.executable, "-c",
                        "import ombrix; print(ombrix.available_cores())")
                self.assertEqual(r.stdout, "%d\n" % min(len(cpus), available), (cpus, r.stderr))

    def test_under_a_cpu_quota(self):
        # A quota of its own on a cgroup at the top of the hierarchy (so no
        # group above it limits more), over the whole mask or a part of it:
        # the smaller of the quota's ceiling and the mask, as the program says.
        mask = sorted(os.sched_getaffinity(0))
        taskset = shutil.which("taskset")
        # sh joins the group, then runs the program and Python in it, pinned
        # to cpus by taskset where they are not the whole mask.
        script = 'echo $$ > "$1" && p="$2" c="$3" && shift 3 && "$@" "$0" --available && exec "$@" "$p" -c "$c"'
        for quota, period, cpus in ((150000, 100000, mask), (50000, 100000, mask), (100000, 100000, mask),
                                    (250000, 100000, mask[:2]), (150000, 100000, mask[:1])):
            pin = ["taskset", "-c", ",".join(map(str, cpus))] if cpus != mask else ["env"]
            if cpus != mask and not taskset:
                continue
            cgroup = quota_cgroup(quota, period)
            if not os.path.isdir(cgroup):
                self.skipTest(cgroup)
            try:
                r = run("sh", "-c", script, OMBRIX, os.path.join(cgroup, "cgroup.procs"), sys.executable,
                        "import ombrix; print(ombrix.available_cores())", *pin)
            finally:
                os.rmdir(cgroup)
            want = min(-(-quota // period), len(cpus))
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "%d\n%d\n" % (want, want), ""),
                             (quota, period, cpus))

    def test_a_program_that_answers_wrong(self):
        # Whatever the program prints that is not a count is an OSError with
        # its words, never a number made up.
        with tempfile.TemporaryDirectory() as d:
            for out, status in (("", 0), ("0", 0), ("-1", 0), ("many", 0), ("3 4", 0), ("", 2)):
                fake = os.path.join(d, "ombrix")
                with open(fake, "w") as f:
                    f.write("#!/bin/sh\necho '%s'\necho 'ombrix: broken' >&2\nexit %d\n" % (out, status))
                os.chmod(fake, 0o755)
                r = without_own_programs(d, "-c", "import ombrix\ntry:\n    print(ombrix.available_cores())\n"
                                         "except OSError as e:\n    print('OSError:', e)")
                self.assertTrue(r.stdout.startswith("OSError: ombrix --available "), (out, status, r.stdout))
                self.assertEqual(r.stdout.count("\n"), 1, r.stdout)


def without_own_programs(path, *argv):
    """python3 ARGV with a copy of the package as one that came with no
    programs (the module alone), and PATH."""
    with tempfile.TemporaryDirectory() as d:
        package = os.path.join(d, "ombrix")
        shutil.copytree(os.path.dirname(ombrix.__file__), package, ignore=shutil.ignore_patterns("__pycache__"))
        program = os.path.join(package, "_program.py")
        with open(program) as f:
            text, n = re.subn(r"^_OWN_PROGRAMS: (.*) = .*$", r"_OWN_PROGRAMS: \1 = None", f.read(), flags=re.M)
        assert n == 1, "no _OWN_PROGRAMS line in " + program
        with open(program, "w") as f:
            f.write(text)
        env = dict(os.environ, PYTHONPATH=d, PATH=path, LD_LIBRARY_PATH=BUILD)
        return subprocess.run([sys.executable, *argv], capture_output=True, text=True, env=env)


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
                 ["--prometheus"], ["--fact"], ["--march"], ["--hypervisor"], ["--version", "extra"],
                 ["--help", "extra"], ["--level", "-"], ["--caches"], ["--caches", "--pretty"], ["--pretty", "--kinds"]]
        for args in cases:
            ours = run(sys.executable, "-m", "ombrix", *args)
            theirs = run(OMBRIX, *args)
            self.assertEqual((ours.returncode, masked(ours.stdout), ours.stderr),
                             (theirs.returncode, masked(theirs.stdout), theirs.stderr), args)
        self.assertEqual(json.loads(run(sys.executable, "-m", "ombrix").stdout)["x64"], 1)

    def test_an_operand_is_a_usage_error(self):
        # The program takes no operand, wherever it stands: one line naming
        # it, the way to help, exit 2, nothing on standard output.
        for args, operand in ((["extra"], "extra"), (["--list", "extra"], "extra"), (["--", "--list"], "--list"),
                              (["--has", "sse2", "x"], "x"), (["--level", "-"], "-"),
                              (["--version", "extra"], "extra"), (["--help", "extra"], "extra")):
            r = run(sys.executable, "-m", "ombrix", *args)
            self.assertEqual((r.returncode, r.stdout, r.stderr.count("\n")), (2, "", 1), (args, r.stderr))
            self.assertRegex(r.stderr, r"^ombrix: .*'%s'.* \(try 'ombrix --help'\)\n$" % re.escape(operand), args)

    def test_without_the_programs(self):
        # Where the module came alone (python3-ombrix without ombrix): the one
        # on PATH, or one line naming the package that brings it.
        with tempfile.TemporaryDirectory() as empty:
            r = without_own_programs(empty, "-m", "ombrix", "--list")
            self.assertEqual((r.returncode, r.stdout), (2, ""))
            self.assertEqual(r.stderr, "ombrix: the ombrix command is not installed (Debian: apt-get install "
                                       "ombrix; pip: pip install ombrix brings it)\n")
            os.symlink(os.path.abspath(OMBRIX), os.path.join(empty, "ombrix"))
            r = without_own_programs(empty, "-m", "ombrix", "--list")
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

    def test_without_the_program(self):
        # Where the module came alone: each question is the one-line
        # FileNotFoundError that names the package; the library's own
        # answers stand, and a name it does not know is one only the
        # program can judge (the compilers' names are the program's).
        code = textwrap.dedent("""
            import ombrix
            print(ombrix.has_feature("sse2") == (ombrix.Library().feature_answer("sse2") == 1))
            for call in (lambda: ombrix.has_feature("sse4_2"), lambda: ombrix.usable("sse2"), ombrix.level,
                         ombrix.march, ombrix.hypervisor, ombrix.available_cores, ombrix.caches):
                try:
                    print(call())
                except (ValueError, OSError) as e:
                    print(type(e).__name__ + ":", e)
            """)
        with tempfile.TemporaryDirectory() as empty:
            r = without_own_programs(empty, "-c", code)
        missing = ("FileNotFoundError: the ombrix command is not installed (Debian: apt-get install ombrix; "
                   "pip: pip install ombrix brings it)")
        self.assertEqual(r.stdout.splitlines(),
                         ["True"] + [missing] * 7,
                         r.stderr)

    def test_level_as_the_command_answers(self):
        want = run(OMBRIX, "--level").stdout.strip()
        self.assertEqual(ombrix.level(), want)
        self.assertIn(want, ("x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"))

    def test_march_and_hypervisor_as_the_command_answers(self):
        for function, option in ((ombrix.march, "--march"), (ombrix.hypervisor, "--hypervisor")):
            want = run(OMBRIX, option).stdout
            self.assertRegex(want, r"^[a-z0-9][a-z0-9.-]*\n$", option)
            self.assertEqual(function(), want.strip(), option)


class Caches(unittest.TestCase):
    """caches() is `ombrix --caches` as typed records."""

    def test_records_as_the_command_lists_them(self):
        lines = [json.loads(line) for line in run(OMBRIX, "--caches").stdout.splitlines()]
        caches = ombrix.caches()
        self.assertTrue(caches)
        self.assertEqual(len(caches), len(lines))
        for cache, line in zip(caches, lines):
            self.assertIsInstance(cache, ombrix.Cache)
            self.assertEqual(cache._asdict().keys(), line.keys())
            self.assertEqual(cache[:6], tuple(line[k] for k in ("level", "type", "size_kb", "ways", "sets", "line")))
            self.assertIs(type(cache.cpus), tuple)
            # The kernel's list syntax, spelled out: "0-2,5" is (0, 1, 2, 5).
            runs = [[int(n) for n in part.split("-")] for part in line["cpus"].split(",")]
            self.assertEqual(cache.cpus, tuple(c for r in runs for c in range(r[0], r[-1] + 1)))
        self.assertEqual(sorted({c for cache in caches if cache.level == 1 for c in cache.cpus}),
                         sorted(os.sched_getaffinity(0)))

    def test_a_program_that_answers_wrong(self):
        with tempfile.TemporaryDirectory() as d:
            for out, status in (("", 2), ('{"level":1}', 0), ("[]", 0), ('{"level":1,"type":"data","size_kb":1,'
                                                                         '"ways":1,"sets":1,"line":64,"cpus":"x"}', 0)):
                fake = os.path.join(d, "ombrix")
                with open(fake, "w") as f:
                    f.write("#!/bin/sh\necho '%s'\necho 'ombrix: broken' >&2\nexit %d\n" % (out, status))
                os.chmod(fake, 0o755)
                r = without_own_programs(d, "-c", "import ombrix\ntry:\n    print(ombrix.caches())\n"
                                         "except OSError as e:\n    print('OSError:', e)")
                self.assertTrue(r.stdout.startswith("OSError: ombrix --caches "), (out, status, r.stdout + r.stderr))


class Topology(unittest.TestCase):
    """topology() is `ombrix --topology` as typed records."""

    def test_records_as_the_command_lists_them(self):
        lines = [json.loads(line) for line in run(OMBRIX, "--topology").stdout.splitlines()]
        places = ombrix.topology()
        self.assertEqual(len(places), len(lines))
        for place, line in zip(places, lines):
            self.assertIsInstance(place, ombrix.Place)
            record = {k: v for k, v in place._asdict().items() if v is not None}
            self.assertEqual(record, line)
        self.assertEqual([p.cpu for p in places], sorted(os.sched_getaffinity(0)))

    def test_a_program_that_answers_wrong(self):
        with tempfile.TemporaryDirectory() as d:
            for out, status in (("", 2), ('{"cpu":1}', 0), ("[]", 0), ("not json", 0)):
                fake = os.path.join(d, "ombrix")
                with open(fake, "w") as f:
                    f.write("#!/bin/sh\necho '%s'\necho 'ombrix: broken' >&2\nexit %d\n" % (out, status))
                os.chmod(fake, 0o755)
                r = without_own_programs(d, "-c", "import ombrix\ntry:\n    print(ombrix.topology())\n"
                                         "except OSError as e:\n    print('OSError:', e)")
                self.assertTrue(r.stdout.startswith("OSError: ombrix --topology "), (out, status, r.stdout + r.stderr))


def counting_program(d, delay="0"):
    """An ombrix in d that notes each run's arguments in d/runs, waits delay
    seconds, then is the built program."""
    fake = os.path.join(d, "ombrix")
    with open(fake, "w") as f:
        f.write('#!/bin/sh\necho "$*" >> %s/runs\n/bin/sleep %s\nexec %s "$@"\n' % (d, delay, OMBRIX))
    os.chmod(fake, 0o755)


def runs(d):
    with open(os.path.join(d, "runs")) as f:
        return f.read().splitlines()


class AskedOnce(unittest.TestCase):
    """What the processor and its kernel answer is one run of the program for
    the process, however many threads ask at once; cflags() one run a
    compiler; available_cores() one run a call."""

    def test_one_run_for_many_threads(self):
        code = textwrap.dedent("""
            import threading, ombrix
            questions = [ombrix.level, ombrix.march, ombrix.hypervisor, ombrix.features, ombrix.caches,
                         lambda: ombrix.usable("avx2"), lambda: ombrix.has_feature("avx512vl"),
                         lambda: ombrix.usable("sse4.1"), lambda: ombrix.has_feature("cx16")]
            def ask_all(questions, threads=24):
                start, answers = threading.Barrier(threads), [None] * threads
                def one(i):
                    start.wait()
                    answers[i] = questions[i % len(questions)]()
                ts = [threading.Thread(target=one, args=(i,)) for i in range(threads)]
                for t in ts: t.start()
                for t in ts: t.join()
                return answers
            first = ask_all(questions)
            print(first[:len(questions)] == [q() for q in questions])
            print(len(set(map(str, ask_all([ombrix.level]))))) # one answer for all
            ask_all([lambda: ombrix.cflags("gcc-12"), ombrix.cflags, lambda: ombrix.cflags("gcc-12.2.0")])
            ombrix.available_cores(); ombrix.available_cores()
            print(ombrix.level(), ombrix.cflags("gcc-12"))
            """)
        with tempfile.TemporaryDirectory() as d:
            counting_program(d, "0.3")
            r = without_own_programs(d, "-c", code)
            self.assertEqual(r.returncode, 0, r.stderr)
            out = r.stdout.splitlines()
            self.assertEqual(out[:2], ["True", "1"], r.stdout)
            self.assertEqual(out[2], run(OMBRIX, "--level").stdout.strip() + " " +
                             run(OMBRIX, "--cflags", "gcc-12").stdout.strip())
            # cflags() of the compiler in use ($CC) is asked by each of its 8 threads
            self.assertEqual(sorted(runs(d)), ["--answers", "--available", "--available"] + ["--cflags"] * 8 +
                             ["--cflags=gcc-12", "--cflags=gcc-12.2.0"])

    def test_right_after_fork(self):
        # The parent forks while one of its threads holds the lock, waiting
        # for the program: the child asks for itself, at once. A child made
        # once the answers are kept asks nothing.
        code = textwrap.dedent("""
            import os, signal, sys, threading, time, ombrix
            runs = os.path.join(sys.argv[1], "runs")
            asking = threading.Thread(target=ombrix.level)
            asking.start()
            while not os.path.exists(runs):
                time.sleep(0.01)
            def child():
                pid = os.fork()
                if pid == 0:
                    signal.alarm(5)  # a lock held for ever ends the child
                    try:
                        print(ombrix.level(), ombrix.usable("sse2"), flush=True)
                    finally:
                        os._exit(0)
                return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
            print(child(), flush=True)
            asking.join()
            print(child(), flush=True)
            """)
        with tempfile.TemporaryDirectory() as d:
            counting_program(d, "1")
            r = without_own_programs(d, "-c", code, d)
            level = run(OMBRIX, "--level").stdout.strip()
            usable = str(run(OMBRIX, "--usable", "sse2").returncode == 0)
            self.assertEqual(r.stdout.splitlines(), [level + " " + usable, "0", level + " " + usable, "0"],
                             r.stderr)
            self.assertEqual(runs(d), ["--answers", "--answers"])  # the parent's, the first child's

    def test_a_program_without_the_answers(self):
        # An older ombrix, or a broken one, gives no document: each question
        # is then its own option, as the command answers it.
        with tempfile.TemporaryDirectory() as d:
            fake = os.path.join(d, "ombrix")
            with open(fake, "w") as f:
                f.write('#!/bin/sh\necho "$*" >> %s/runs\n[ "$1" = --answers ] && { echo \'{"names":1}\'; '
                        'exit 0; }\nexec %s "$@"\n' % (d, OMBRIX))
            os.chmod(fake, 0o755)
            r = without_own_programs(d, "-c", "import ombrix\nprint(ombrix.level(), ombrix.level(), "
                                     "ombrix.has_feature('avx512vl'))")
            want = run(OMBRIX, "--level").stdout.strip()
            has = str(run(OMBRIX, "--has", "avx512vl").returncode == 0)
            self.assertEqual(r.stdout.split(), [want, want, has], r.stderr)
            self.assertEqual(runs(d), ["--answers", "--level", "--level", "--has=avx512vl"])


class Errors(unittest.TestCase):
    """A ValueError is the program's line, in Python's words: its hint kept,
    its pointer to the program's options turned into Python's, and any word
    the user gave shown escaped, on one line."""

    NAMES = "(see ombrix.FEATURES and help(ombrix.has_feature))"

    def routes(self):
        lib = ombrix.Library(os.path.join(BUILD, "libombrix.so.1"))
        return [(ombrix.has_feature, self.NAMES), (ombrix.usable, self.NAMES),
                (lib.has_feature, "(see ombrix.FEATURES)")]

    def message(self, call, *args):
        with self.assertRaises(ValueError, msg=repr(args)) as caught:
            call(*args)
        return str(caught.exception)

    def program_line(self, *args):
        """The ombrix program's error line for args, without its name."""
        r = run(OMBRIX, *args)
        self.assertEqual(r.returncode, 2, args)
        self.assertTrue(r.stderr.startswith("ombrix: ") and r.stderr.count("\n") == 1, r.stderr)
        return r.stderr[len("ombrix: "):-1]

    def test_a_kernels_spelling_carries_the_programs_hint(self):
        for kernel, ours in (("sse4_2", "sse42"), ("SSE4_2", "sse42"), ("sha_ni", "sha"), ("pni", "sse3"),
                             ("avx512_vnni", "avx512vnni")):
            hinted = "unknown feature name '%s': that is the kernel's name for %s" % (kernel, ours)
            self.assertEqual(self.program_line("--has", kernel), hinted + " (see 'ombrix --list')")
            for call, pointer in self.routes():
                self.assertEqual(self.message(call, kernel), hinted + " " + pointer, (call, kernel))
                self.assertEqual(self.message(call, kernel.encode()), hinted + " " + pointer, (call, kernel))

    def test_pythons_pointers_in_place_of_the_programs(self):
        # Every hint the program gives stays word for word; only the pointer
        # at the end is Python's.
        for name in ("AVX2", "x86-64-v3", "znver4", "amx", "--list"):
            line = self.program_line("--has=" + name)
            self.assertTrue(line.endswith(" (see 'ombrix --list')"), line)
            for call, pointer in self.routes():
                self.assertEqual(self.message(call, name), line[:-len("(see 'ombrix --list')")] + pointer,
                                 (call, name))
        for compiler in ("gcc-10", "icc-2024", ""):
            line = self.program_line("--cflags=" + compiler)
            self.assertTrue(line.endswith(" (try 'ombrix --help')"), line)
            self.assertEqual(self.message(ombrix.cflags, compiler),
                             line[:-len("(try 'ombrix --help')")] + "(try help(ombrix.cflags))", compiler)
        self.assertEqual(self.message(ombrix.cflags, "gcc-12\0"),
                         "unknown compiler 'gcc-12\\u0000' (try help(ombrix.cflags))")

    def test_a_word_is_shown_escaped_on_one_line(self):
        # The same words as the programs' test: as given, and as every line
        # shows them ("\udcff" is the lone byte 0xff in a str, b"\xff" in bytes).
        words = [("avx2\n", "avx2\\u000a"), ("a\tb", "a\\u0009b"), ("\x1b[31mavx2", "\\u001b[31mavx2"),
                 ("avx2\x7f", "avx2\\u007f"), ("avx2\udcff", "avx2\\ufffd"), (b"avx2\xff", "avx2\\ufffd"),
                 ("", ""), ("sse2\0", "sse2\\u0000"), ("\\u000a", "\\\\u000a"), ("\x85", "\\u0085")]
        for word, escaped in words:
            for call, pointer in self.routes():
                self.assertEqual(self.message(call, word), "unknown feature name '%s' %s" % (escaped, pointer),
                                 (call, word))
            self.assertEqual(ombrix._program.shown(word), escaped, word)
            if isinstance(word, str) and "\0" not in word:
                self.assertTrue(self.message(ombrix.cflags, word).startswith("unknown compiler '%s'" % escaped))
        # Without the program, the module words the line itself: the same line.
        code = textwrap.dedent("""
            import ombrix
            for word in %r:
                try:
                    ombrix.Library().has_feature(word)
                except ValueError as e:
                    print(str(e).encode("unicode_escape").decode())
            """ % [w for w, _ in words])
        with tempfile.TemporaryDirectory() as empty:
            r = without_own_programs(empty, "-c", code)
        self.assertEqual(r.stdout.encode().decode("unicode_escape").splitlines(),
                         ["unknown feature name '%s' (see ombrix.FEATURES)" % escaped for _, escaped in words],
                         r.stderr)


class Cflags(unittest.TestCase):
    """cflags() is the program's answer, as one str."""

    def test_as_the_command_answers(self):
        for compiler, args in ((None, ["--cflags"]), ("gcc-12", ["--cflags", "gcc-12"]),
                               ("clang-22.1.8", ["--cflags=clang-22"])):
            want = run(OMBRIX, *args).stdout
            self.assertRegex(want, r"^-march=\S+( -m\S+)*\n$", compiler)
            self.assertEqual(ombrix.cflags(compiler), want.strip(), compiler)

    def test_without_one_the_compiler_in_use(self):
        """os.environ["CC"] is the program's $CC: a fake clang 16 there gives
        clang 16's flags; none to ask, the newest GCC's with a UserWarning;
        another compiler, ValueError naming it."""
        import warnings
        with tempfile.TemporaryDirectory() as d:
            def fake(name, dumpversion, version):
                path = os.path.join(d, name)
                with open(path, "w") as f:
                    f.write("#!/bin/sh\ncase \"$1\" in\n-dumpversion) echo '%s';;\n--version) echo '%s';;\n"
                            "*) exit 1;;\nesac\n" % (dumpversion, version))
                os.chmod(path, 0o755)
                return path
            clang = fake("clang", "16.0.6", "Debian clang version 16.0.6 (15~deb12u1)")
            tcc = fake("tcc", "", "tcc version 0.9.27 (x86_64 Linux)")
            saved = os.environ.get("CC")
            try:
                os.environ["CC"] = clang
                self.assertEqual(ombrix.cflags(), ombrix.cflags("clang-16"))
                os.environ["CC"] = os.path.join(d, "gone")
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    self.assertEqual(ombrix.cflags(), ombrix.cflags("gcc-15"))
                self.assertEqual([w.category for w in caught], [UserWarning])
                self.assertIn("no compiler to ask", str(caught[0].message))
                self.assertIn("the flags are for gcc-15", str(caught[0].message))
                os.environ["CC"] = tcc
                with self.assertRaises(ValueError) as error:
                    ombrix.cflags()
                self.assertIn("tcc version 0.9.27", str(error.exception))
                self.assertIn("gcc-11 to gcc-15, clang-14 to clang-22", str(error.exception))
            finally:
                if saved is None:
                    os.environ.pop("CC", None)
                else:
                    os.environ["CC"] = saved

    def test_unknown_compilers(self):
        for bad in ("gcc-10", "icc-2024", "", "gcc-12\0", "--march"):
            with self.assertRaises(ValueError, msg=repr(bad)) as caught:
                ombrix.cflags(bad)
            self.assertIn("unknown compiler", str(caught.exception))
        with self.assertRaises(ValueError) as caught:
            ombrix.cflags("gcc-10")
        self.assertIn("gcc-11 to gcc-15, clang-14 to clang-22", str(caught.exception))
        with self.assertRaises(TypeError):
            ombrix.cflags(12)  # type: ignore[arg-type]

    def test_the_common_flags_of_dumps(self):
        replay = os.path.join(BUILD, "ombrix-replay")
        dumps = [os.path.join(FIXTURES, "cpuid", n) for n in ("epyc-kvm.cpuid-r.txt", "epyc-kvm-15.cpuid-r.txt")]
        want = run(replay, "--cflags", "gcc-12", "--common", "--all", *dumps).stdout
        self.assertRegex(want, r"^-march=\S+( -m\S+)*\n$")
        self.assertEqual(ombrix.cflags("gcc-12", dumps=dumps, common=True), want.strip())
        self.assertEqual(ombrix.cflags("gcc-12", dumps=[pathlib.Path(d) for d in dumps], common=True), want.strip())
        self.assertEqual(ombrix.cflags("clang-22", dumps=dumps[1:]), run(replay, "--cflags", "clang-22", dumps[1]).stdout.strip())

    def test_dumps_it_cannot_use(self):
        good = os.path.join(FIXTURES, "cpuid", "epyc-kvm.cpuid-r.txt")
        bad = os.path.join(FIXTURES, "cpuid", "bad-malformed.txt")
        missing = os.path.join(FIXTURES, "cpuid", "no-such.txt")
        for dumps, error, words in (([good, bad], ValueError, bad + ":3: "), ([good, missing], OSError, "cannot read " + missing)):
            with self.assertRaises(error) as caught:
                ombrix.cflags("gcc-12", dumps=dumps, common=True)
            self.assertIn(words, str(caught.exception))
            self.assertIn("mend it or leave it out", str(caught.exception))
        with self.assertRaises(ValueError) as caught:
            ombrix.cflags("gcc-10", dumps=[good], common=True)
        self.assertTrue(str(caught.exception).endswith("(try help(ombrix.cflags))"), caught.exception)
        for args, error in (({"common": True}, ValueError), ({"dumps": [good, good]}, ValueError),
                            ({"dumps": []}, ValueError), ({"dumps": good}, TypeError),
                            ({"dumps": [good], "common": 1}, TypeError)):
            with self.subTest(args=args):
                with self.assertRaises(error):
                    ombrix.cflags("gcc-12", **args)  # type: ignore[arg-type]


if __name__ == "__main__":
    unittest.main(verbosity=2)

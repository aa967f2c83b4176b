"""Every feature name the compilers take: ombrix --has against the compilers'
own __builtin_cpu_supports on this machine, --usable and --why under a
/proc/cpuinfo that lacks flags, and ombrix-replay --features on the recorded
processors.

usage: test_features.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from common import CPUID, NAMESPACE, NAMESPACE_WHY, OMBRIX, REPLAY, kernel_flags, run

# The compilers' other spellings, which --list does not print (it shows GCC's).
OTHER_SPELLINGS = ["sse4.1", "sse4.2", "bmi", "rdrnd", "lm", "64bit", "cx16", "sahf", "avx10.1-256"]
COMPILERS = [c for c in ("gcc", "clang-22") if shutil.which(c)]
VALGRIND = os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0


def known_to(compiler, names, d):
    """The names compiler's __builtin_cpu_supports takes: a line each in one
    file, and the lines it reports an error on are the ones it does not know
    (clang only warns on an unknown name, hence -Werror)."""
    src = os.path.join(d, "names.c")
    with open(src, "w") as f:
        for i, name in enumerate(names):
            f.write('int f%d(void) { return __builtin_cpu_supports("%s"); }\n' % (i, name))
    r = subprocess.run([compiler, "-Werror", "-fsyntax-only", src]
                       + (["-ferror-limit=0"] if "clang" in compiler else ["-fmax-errors=0"]),
                       capture_output=True, text=True)
    bad = set()
    for line in r.stderr.splitlines():
        if line.startswith(src + ":") and (": error:" in line):
            bad.add(int(line.split(":")[1]) - 1)
    return [n for i, n in enumerate(names) if i not in bad]


def compiler_answers(compiler, names, d):
    """{name: 0 or 1} as a program compiled by compiler answers on this machine."""
    src, exe = os.path.join(d, "answers.c"), os.path.join(d, "answers-" + compiler)
    with open(src, "w") as f:
        f.write("#include <stdio.h>\nint main(void) {\n  __builtin_cpu_init();\n")
        for name in names:
            f.write('  printf("%%s %%d\\n", "%s", __builtin_cpu_supports("%s") != 0);\n' % (name, name))
        f.write("  return 0;\n}\n")
    build = subprocess.run([compiler, "-O0", "-o", exe, src], capture_output=True, text=True)
    if build.returncode != 0:
        raise AssertionError("%s cannot build the comparison: %s" % (compiler, build.stderr))
    out = subprocess.run([exe], capture_output=True, text=True, check=True).stdout
    return {line.split()[0]: int(line.split()[1]) for line in out.splitlines()}


class TheCompilers(unittest.TestCase):
    @unittest.skipIf(not COMPILERS, "neither gcc nor clang-22 is installed")
    @unittest.skipIf(VALGRIND, "valgrind answers CPUID itself")
    def test_has_agrees_with_builtin_cpu_supports(self):
        # The compilers also ask XCR0 for a feature whose state the kernel
        # has not enabled; --has asks CPUID alone. Where --why says the state
        # is off, the compilers' 0 is theirs to give and is not compared.
        names = run(OMBRIX, "--list").stdout.split() + OTHER_SPELLINGS
        ours = {n: run(OMBRIX, "--has", n).stdout.strip() for n in names}
        self.assertNotIn("-1", ours.values(), [n for n, v in ours.items() if v == "-1"])
        state_off = {n for n in names if "state not enabled" in run(OMBRIX, "--why", n).stdout}
        answers = {}
        with tempfile.TemporaryDirectory() as d:
            for compiler in COMPILERS:
                known = known_to(compiler, names, d)
                self.assertIn("sse2", known, compiler)  # the probe itself works
                answers[compiler] = compiler_answers(compiler, known, d)
                print("note: %s takes %d of the %d names" % (compiler, len(known), len(names)), file=sys.stderr)
        # clang 22 knows every name the table says both compilers have; a few
        # of them, the newest, GCC 12 does not.
        if "clang-22" in answers:
            for name in ("avx512vl", "amx-tile", "apxf", "avx10.2", "movrs", "cx16", "sahf", "64bit"):
                self.assertIn(name, answers["clang-22"], name)
            for name in ("3dnow", "osxsave", "amx-transpose", "avx10.1-256", "lm", "cmpxchg16b"):
                self.assertNotIn(name, answers["clang-22"], "%s is GCC's alone" % name)
        compared = 0
        for name in names:
            theirs = {c: a[name] for c, a in answers.items() if name in a}
            if not theirs or name in state_off:
                continue
            if len(set(theirs.values())) > 1:
                print("note: the compilers disagree on %s: %s; ombrix --has says %s" % (name, theirs, ours[name]),
                      file=sys.stderr)
                self.assertIn(int(ours[name]), theirs.values(), name)
                continue
            compared += 1
            self.assertEqual(int(ours[name]), next(iter(theirs.values())), "%s: ombrix %s, %s" % (
                name, ours[name], theirs))
        print("note: %d names compared with %s, all agreeing" % (compared, " and ".join(answers)), file=sys.stderr)
        self.assertGreater(compared, 50)


@unittest.skipIf(NAMESPACE is None, "no private mount namespace can be made here (%s)" % NAMESPACE_WHY)
class TheKernelsFlags(unittest.TestCase):
    def test_usable_and_why_where_the_flags_line_lacks_one(self):
        # This machine's own flags line without cmov (every x86-64 processor
        # has it) and cx16, bind-mounted in a private namespace over
        # /proc/cpuinfo: --has stays 1, --usable and --why name the kernel,
        # under the kernel's spelling; a feature Linux shows no flag for
        # (osxsave) is not judged by the line.
        flags = kernel_flags("/proc/cpuinfo")
        if flags is None:
            self.skipTest("this /proc/cpuinfo has no flags line")
        present = run(OMBRIX, "--features").stdout.split()
        self.assertIn("cmov", present)
        with tempfile.NamedTemporaryFile("w", suffix=".cpuinfo") as f:
            f.write("processor\t: 0\nflags\t\t: %s\n\n" % " ".join(w for w in flags if w not in ("cmov", "cx16")))
            f.flush()

            def inside(*args):
                return run(*NAMESPACE, "sh", "-c", 'mount --bind "$1" /proc/cpuinfo && shift && exec "$@"',
                           "sh", f.name, OMBRIX, *args)

            cases = [(["--has", "cmov"], "1\n", 0), (["--usable", "cmov"], "0\n", 1),
                     (["--why", "cmov"], "cmov: cleared by the kernel (CPUID sets it, /proc/cpuinfo's flags do "
                                         "not list cmov)\n", 1)]
            if "cmpxchg16b" in present:
                cases += [(["--usable", "cmpxchg16b"], "0\n", 1), (["--usable", "cx16"], "0\n", 1),
                          (["--why", "cx16"], "cx16: cleared by the kernel (CPUID sets it, /proc/cpuinfo's flags "
                                              "do not list cx16)\n", 1)]
            if "osxsave" in present:
                cases += [(["--usable", "osxsave"], "1\n", 0), (["--why", "osxsave"], "osxsave: usable\n", 0)]
            for args, out, status in cases:
                r = inside(*args)
                self.assertEqual((r.stdout, r.returncode, r.stderr), (out, status, ""), args)
            # The fact and the exposition say the same under that kernel.
            fact = json.loads(inside("--fact").stdout)
            self.assertIn("cmov", fact["has"])
            self.assertNotIn("cmov", fact["usable"])
            self.assertIn('ombrix_cpu_feature_usable{name="cmov"} 0\n', inside("--prometheus").stdout)



class EveryName(unittest.TestCase):
    def test_usable_never_exceeds_has(self):
        for name in run(OMBRIX, "--list").stdout.split():
            has, usable = run(OMBRIX, "--has", name), run(OMBRIX, "--usable", name)
            why = run(OMBRIX, "--why", name)
            self.assertLessEqual(int(usable.stdout), int(has.stdout), name)
            self.assertEqual(why.returncode, usable.returncode, name)
            if has.returncode == 0 and usable.returncode == 1:
                print("note: " + why.stdout.strip(), file=sys.stderr)
            if name.startswith("amx-") and usable.returncode == 0:
                self.assertIn("ARCH_REQ_XCOMP_PERM", why.stdout)


class AskingForAmx(unittest.TestCase):
    @unittest.skipIf(not COMPILERS, "neither gcc nor clang-22 is installed")
    def test_the_c_lines_in_the_docs_ask_as_the_kernel_offers(self):
        # docs/tools.md's C, compiled and run: the kernel grants the tile
        # state where ARCH_GET_XCOMP_SUPP offers it, and refuses elsewhere.
        with open(os.path.join(os.path.dirname(CPUID), "..", "..", "docs", "tools.md")) as f:
            page = f.read()
        code = re.search(r"```c\n(.*?ask_for_amx.*?)```", page, re.S).group(1)
        main = textwrap.dedent('''
            #include <stdint.h>
            int main(void) {
              uint64_t offered = 0;
              int known = syscall(SYS_arch_prctl, 0x1021, &offered) == 0; /* ARCH_GET_XCOMP_SUPP */
              printf("%d %d\\n", known && (offered >> 18) & 1, ask_for_amx());
              return 0;
            }
            ''')
        with tempfile.TemporaryDirectory() as d:
            src, exe = os.path.join(d, "amx.c"), os.path.join(d, "amx")
            with open(src, "w") as f:
                f.write(code + main)
            build = subprocess.run([COMPILERS[0], "-Wall", "-Werror", "-o", exe, src], capture_output=True, text=True)
            self.assertEqual(build.returncode, 0, build.stderr)
            r = subprocess.run([exe], capture_output=True, text=True)
        offered, granted = r.stdout.split()
        self.assertEqual(granted, offered, r.stderr)
        if granted == "0":
            self.assertIn("arch_prctl(ARCH_REQ_XCOMP_PERM)", r.stderr)
        # --usable says the same of the kernel's offer, where the processor has AMX.
        if run(OMBRIX, "--has", "amx-tile").returncode == 0 and offered == "0":
            self.assertIn("not offered", run(OMBRIX, "--why", "amx-tile").stdout)


class RecordedProcessors(unittest.TestCase):
    # From the vendors' documentation of each processor, not from the table:
    # AMD's family 10h guide (SSE4a, ABM, 3DNow! and its extensions, no
    # SSSE3, no XSAVE); Zen 3 (VAES and VPCLMULQDQ, CLZERO, WBNOINVD, PKU and
    # shadow stacks; no AVX-512, and FMA4, XOP and 3DNow! gone since Zen);
    # Tiger Lake (AVX-512 with VP2INTERSECT, its only client part with it,
    # GFNI, MOVDIRI; no AMX, no AVX-VNNI, no SSE4a); Alder Lake (AVX-512
    # fused off; GFNI, VAES, SERIALIZE, WAITPKG, PCONFIG).
    CASES = [
        ("phenom-ii.cpuid-r.txt", ["sse4a", "3dnow", "3dnowp", "abm", "lzcnt", "prfchw", "lahf_lm", "cmpxchg16b",
                                   "popcnt"],
         ["ssse3", "sse41", "xsave", "avx", "pclmul", "fma4", "xop"]),
        ("epyc-kvm.cpuid-r.txt", ["vaes", "vpclmulqdq", "clzero", "wbnoinvd", "sse4a", "pku", "shstk", "xsaves"],
         ["avx512f", "avx512vl", "fma4", "xop", "3dnow", "amx-tile", "gfni"]),
        ("laptop.aida.txt", ["avx512vl", "avx512bw", "avx512vp2intersect", "avx512vnni", "avx512vbmi2", "gfni",
                             "movdiri", "movdir64b", "vaes"],
         ["amx-tile", "avxvnni", "sse4a", "3dnow", "avx512fp16", "apxf", "avx10.1"]),
        ("alder-lake.aida.txt", ["gfni", "vaes", "vpclmulqdq", "serialize", "waitpkg", "pconfig", "movdiri"],
         ["avx512f", "avx512vl", "sse4a", "amx-tile", "avx10.1"]),
    ]

    def test_features_of_each_recorded_processor(self):
        listed = run(OMBRIX, "--list").stdout.split()
        for dump, present, absent in self.CASES:
            r = run(REPLAY, "--features", dump, cwd=CPUID)
            self.assertEqual((r.returncode, r.stderr), (0, ""), dump)
            names = r.stdout.split("\n")[:-1]
            self.assertEqual(names, [n for n in listed if n in names], dump)  # --list's order
            for name in present:
                self.assertIn(name, names, dump)
            for name in absent:
                self.assertNotIn(name, names, dump)
            # The library's own names among them are the report's.
            report = json.loads(run(REPLAY, "--mhz", "0", dump, cwd=CPUID).stdout)
            self.assertEqual([n for n in names if n in report["features"]], report["features"], dump)

    def test_several_dumps_and_all_give_json_lines(self):
        dumps = [c[0] for c in self.CASES]
        r = run(REPLAY, "--features", *dumps, cwd=CPUID)
        self.assertEqual(r.returncode, 0, r.stderr)
        records = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([(x["dump"], x["cpu"]) for x in records], [(d, 0) for d in dumps])
        self.assertEqual([list(x) for x in records], [["dump", "cpu", "features"]] * len(dumps))
        for x in records:
            one = run(REPLAY, "--features", x["dump"], cwd=CPUID).stdout.split()
            self.assertEqual(x["features"], one, x["dump"])
        # An Alder Lake's P-core and E-core both, numbered as the dump numbers them.
        r = run(REPLAY, "--features", "--all", "alder-lake.aida.txt", cwd=CPUID)
        records = [json.loads(line) for line in r.stdout.splitlines()]
        self.assertEqual([x["cpu"] for x in records], [0, 16])
        for x in records:
            self.assertIn("avx2", x["features"])
        for args, why in ((["--features", "--level"], "--level and --features exclude each other"),
                          (["--features", "--kinds"], "--features and --kinds exclude each other")):
            r = run(REPLAY, *args, "phenom-ii.cpuid-r.txt", cwd=CPUID)
            self.assertEqual(r.returncode, 2, args)
            self.assertIn(why, r.stderr)

    def test_live_features_are_the_names_has_gives(self):
        listed = run(OMBRIX, "--list").stdout.split()
        present = run(OMBRIX, "--features").stdout.split()
        self.assertEqual(present, [n for n in listed if run(OMBRIX, "--has", n).returncode == 0])
        self.assertEqual(json.loads(run(OMBRIX, "--fact").stdout)["has"], present)
        # A dump of this machine gives the same names.
        self.assertEqual(run(REPLAY, "--features", "-", stdin=run(os.path.join(os.path.dirname(OMBRIX),
                                                                                "ombrix-dump")).stdout).stdout.split(),
                         present)


if __name__ == "__main__":
    unittest.main(verbosity=2)

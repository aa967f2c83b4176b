"""ombrix --cflags and ombrix-replay --cflags against the compilers installed
here (GCC 11 to 15, clang 14 to 22, as /usr/bin/gcc-N and clang-N): the
compilers own the facts the tables hold.

usage: test_cflags.py BUILD_DIR PRINT_COMPILER_TABLE FIXTURES_DIR
"""
import glob
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD, TABLE, FIXTURES = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
OMBRIX = os.path.join(BUILD, "ombrix")
REPLAY = os.path.join(BUILD, "ombrix-replay")
DUMPS = sorted(glob.glob(os.path.join(FIXTURES, "cpuid", "*.txt")))
DUMPS = [d for d in DUMPS if not os.path.basename(d).startswith("bad-")]
RELEASES = ["gcc-%d" % n for n in range(11, 16)] + ["clang-%d" % n for n in range(14, 23)]
INSTALLED = [c for c in RELEASES if shutil.which(c)]

# Macros a compiler derives from others rather than from a set of its own:
# clang 18 and 19 say which vector lengths AVX-512 may use, APX's parts follow
# -mapxf, and clang 21's AVX10 512-bit macros follow its version. They are
# left out on both sides.
DERIVED = {"__EVEX256__", "__EVEX512__", "__EGPR__", "__PUSH2POP2__", "__PPX__", "__NDD__",
           "__CCMP__", "__NF__", "__CF__", "__ZU__", "__AVX10_1_512__", "__AVX10_2_512__"}


def run(*args, cwd=None, env=None):
    # The C locale: GCC quotes its messages with the locale's quotation marks.
    env = dict(os.environ, **(env or {}), LC_ALL="C")
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, cwd=cwd)


def macros(cc, *flags):
    """Every macro the compiler predefines with flags, for C."""
    r = run(cc, *flags, "-dM", "-E", "-x", "c", os.devnull)
    if r.returncode != 0:
        return None
    return {line.split()[1] for line in r.stdout.splitlines() if line.startswith("#define ")}


def feature_macros(found):
    """The instruction sets' macros: upper case between double underscores
    (3DNow!'s with its small d), with cx16's own spelling, not _Float16's
    limits. The lower-case ones
    (__znver3__, __tune_znver3__) name the -march= and -mtune= given and are
    left out: where a release has no name for the processor, -march=native
    picks a guess of its own (GCC's driver the nearest family it knows, clang
    its own table's), while --cflags gives the name whose sets the processor
    all has and tunes only for the processor's own name."""
    return {m for m in found
            if (re.fullmatch(r"__[A-Z0-9_]+__", m.replace("3dNOW", "3DNOW")) and not m.startswith("__FLT16_"))
            or m == "__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16"}


def normal(macro):
    """clang 14 and 15 spell AMX's macros without the inner underscore."""
    return macro.replace("_", "")


def table(release):
    flags, names, _ = table_with_32bit(release)
    return flags, names


def table_with_32bit(release):
    """The release's -m flags, its 64-bit names with their macros, and the
    names it takes only with -m32 with the names of their sets."""
    r = run(TABLE, release)
    assert r.returncode == 0, r.stderr
    flags, names, names32 = {}, {}, {}
    for line in r.stdout.splitlines():
        kind, name, *rest = line.split()
        if kind == "flag":
            flags[name] = None if rest == ["-"] else rest[0]
        elif kind == "march32":
            names32[name] = set(rest)
        else:
            names[name] = {normal(m) for m in rest if m not in DERIVED}
    return flags, names, names32


def assembly(cc, flags, source):
    """The instructions the compiler makes of a C source at -O2, one a line."""
    r = subprocess.run([cc, "-O2", *flags, "-S", "-o", "-", "-x", "c", "-"], input=source, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, env=dict(os.environ, LC_ALL="C"))
    assert r.returncode == 0, r.stderr
    return [line.split()[0] for line in r.stdout.splitlines() if line.startswith("\t") and not line.startswith("\t.")]


def compiles(cc, flags):
    """Whether the compiler takes the flags: an empty file compiled with them,
    warnings as errors."""
    return run(cc, "-Werror", *flags, "-c", "-x", "c", os.devnull, "-o", os.devnull)


def dump_text(leaves):
    """A one-processor dump in the cpuid -r layout from {(leaf, subleaf): (eax, ebx, ecx, edx)}."""
    lines = ["CPU:"]
    for (leaf, sub), regs in sorted(leaves.items()):
        lines.append("   0x%08x 0x%02x: eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x" % ((leaf, sub) + tuple(regs)))
    return "\n".join(lines) + "\n"


def read_dump(path):
    """The first block of a cpuid -r dump as {(leaf, subleaf): [eax, ebx, ecx, edx]}."""
    leaves = {}
    with open(path) as f:
        lines = f.read().splitlines()
    for line in lines:
        m = re.match(r"\s+0x(\w{8}) 0x(\w{2}): eax=0x(\w{8}) ebx=0x(\w{8}) ecx=0x(\w{8}) edx=0x(\w{8})", line)
        if not m:
            continue
        key = (int(m.group(1), 16), int(m.group(2), 16))
        if key in leaves:
            break  # the next processor
        leaves[key] = [int(g, 16) for g in m.groups()[2:]]
    return leaves


def vendor_regs(vendor):
    """Leaf 0's ebx, ecx, edx for a twelve-byte vendor."""
    b = vendor.encode()
    ebx, edx, ecx = (int.from_bytes(b[i:i + 4], "little") for i in (0, 4, 8))
    return ebx, ecx, edx


# Processors without long mode, one for each of GCC's driver's 32-bit names:
# vendor, leaf 1 eax, ecx, edx, leaf 0x80000001 edx, leaf 0x80000002 eax.
FPU, CX8, CMOV, MMX, FXSR, SSE, SSE2 = 1, 1 << 8, 1 << 15, 1 << 23, 1 << 24, 1 << 25, 1 << 26
THREEDNOW, THREEDNOWEXT = 1 << 31, 1 << 30
OLD_PROCESSORS = [
    ("Cyrix MediaGX", "CyrixInstead", 0x440, 0, FPU, 0, 0, "i386"),
    ("486 DX4", "GenuineIntel", 0x480, 0, FPU, 0, 0, "i486"),
    ("Pentium", "GenuineIntel", 0x525, 0, FPU | CX8, 0, 0, "pentium"),
    ("Transmeta Crusoe", "GenuineTMx86", 0x543, 0, FPU | CX8 | CMOV | MMX, 0, 0, "pentium-mmx"),
    ("Pentium Pro", "GenuineIntel", 0x619, 0, FPU | CX8 | CMOV, 0, 0, "pentiumpro"),
    ("Pentium II", "GenuineIntel", 0x652, 0, FPU | CX8 | CMOV | MMX | FXSR, 0, 0, "pentium2"),
    ("Pentium III", "GenuineIntel", 0x683, 0, FPU | CX8 | CMOV | MMX | FXSR | SSE, 0, 0, "pentium3"),
    ("Pentium M", "GenuineIntel", 0x6d8, 0, FPU | CX8 | CMOV | MMX | FXSR | SSE | SSE2, 0, 0, "pentium-m"),
    ("Pentium 4", "GenuineIntel", 0xf29, 0, FPU | CX8 | CMOV | MMX | FXSR | SSE | SSE2, 0, 0, "pentium4"),
    ("Pentium 4 (Prescott)", "GenuineIntel", 0xf34, 1, FPU | CX8 | CMOV | MMX | FXSR | SSE | SSE2, 0, 0,
     "prescott"),
    ("K6", "AuthenticAMD", 0x562, 0, FPU | CX8 | MMX, 0, 0, "k6"),
    ("K6-2", "AuthenticAMD", 0x58c, 0, FPU | CX8 | MMX, THREEDNOW, 0, "k6-3"),
    ("Athlon", "AuthenticAMD", 0x642, 0, FPU | CX8 | CMOV | MMX | FXSR, THREEDNOW | THREEDNOWEXT, 0, "athlon"),
    ("Athlon XP", "AuthenticAMD", 0x681, 0, FPU | CX8 | CMOV | MMX | FXSR | SSE, THREEDNOW | THREEDNOWEXT, 0,
     "athlon-4"),
    ("Geode LX", "AuthenticAMD", 0x5a2, 0, FPU | CX8 | MMX, THREEDNOW | THREEDNOWEXT, 0x646f6547, "geode"),
]


def old_processor(vendor, eax, ecx, edx, ext_edx, brand):
    ebx0, ecx0, edx0 = vendor_regs(vendor)
    leaves = {(0, 0): (1, ebx0, ecx0, edx0), (1, 0): (eax, 0, ecx, edx),
              (0x80000000, 0): (0x80000002 if brand else 0x80000001, 0, 0, 0),
              (0x80000001, 0): (0, 0, 0, ext_edx)}
    if brand:
        leaves[(0x80000002, 0)] = (brand, 0, 0, 0)
    return leaves


def march_list(cc):
    """The -march= names the compiler takes for x86-64: GCC lists them when
    given a wrong one; clang lists every processor, 32-bit ones too, and
    refuses those for a 64-bit target."""
    if cc.startswith("gcc"):
        r = run(cc, "-march=?", "-x", "c", "-E", os.devnull)
        listed = re.search(r"valid arguments to '-march=' switch are: (.*)", r.stderr).group(1)
        return [n for n in listed.replace(";", "").split() if n != "native"]
    r = run(cc, "--target=x86_64-linux-gnu", "--print-supported-cpus")
    listed = [line.split()[0] for line in r.stdout.splitlines() + r.stderr.splitlines()
              if line.startswith("\t") or line.startswith("  ")]
    return [n for n in listed if macros(cc, "-march=" + n) is not None]


class Live(unittest.TestCase):
    def test_the_flags_define_what_native_defines(self):
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        for cc in INSTALLED:
            with self.subTest(cc):
                r = run(OMBRIX, "--cflags", cc)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                flags = r.stdout.split()
                self.assertEqual(len(r.stdout.splitlines()), 1)
                ours = macros(cc, "-Werror", *flags)
                self.assertIsNotNone(ours, "%s refuses %s" % (cc, r.stdout))
                native = macros(cc, "-march=native")
                ours, native = feature_macros(ours), feature_macros(native)
                self.assertEqual((sorted(ours - native), sorted(native - ours)), ([], []),
                                 "%s %s" % (cc, r.stdout))
                print("%s: %s: the same %d upper-case macros as -march=native" % (cc, r.stdout.strip(), len(ours)))

    def test_the_release_as_dumpversion_prints_it(self):
        for cc in INSTALLED:
            version = run(cc, "-dumpversion").stdout.strip()
            family = cc.split("-")[0]
            with self.subTest(cc):
                a = run(OMBRIX, "--cflags", "%s-%s" % (family, version))
                b = run(OMBRIX, "--cflags=" + cc)
                self.assertEqual((a.returncode, a.stdout), (0, b.stdout), version)


def fake_compiler(folder, name, dumpversion, version):
    """A program in folder that answers -dumpversion and --version as a
    compiler would, and fails at anything else."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\ncase \"$1\" in\n-dumpversion) printf '%%s' '%s';;\n--version) printf '%%s' '%s';;\n"
                "*) exit 1;;\nesac\n" % (dumpversion, version))
    os.chmod(path, 0o755)
    return path


FSF = "\nCopyright (C) 2022 Free Software Foundation, Inc.\n"
GCC12 = ("12\n", "gcc (Debian 12.2.0-14) 12.2.0" + FSF)
GCC13_RED_HAT = ("13\n", "gcc (GCC) 13.2.1 20231205 (Red Hat 13.2.1-6)" + FSF)
GCC10 = ("10\n", "gcc (Debian 10.2.1-6) 10.2.1" + FSF)
CLANG16 = ("16.0.6\n", "Debian clang version 16.0.6 (15~deb12u1)\nTarget: x86_64-pc-linux-gnu\n")
CLANG13 = ("13.0.1\n", "Ubuntu clang version 13.0.1-2ubuntu2\nTarget: x86_64-pc-linux-gnu\n")
TCC = ("", "tcc version 0.9.27 (x86_64 Linux)\n")


class InUse(unittest.TestCase):
    """--cflags without a compiler: the one $CC names, else cc on PATH, asked
    for its release (fake ones here, shell scripts that answer as GCC and
    clang do, and the real ones installed); the newest GCC with one note
    where none can be asked; a usage error for any other compiler or
    release."""

    def answers(self, env, args=("--cflags",)):
        """(status, stdout, stderr) of ombrix and of ombrix-replay over a dump
        with env as the whole environment."""
        dump = os.path.join(FIXTURES, "cpuid", "epyc-kvm.cpuid-r.txt")
        out = []
        for program, extra in ((OMBRIX, []), (REPLAY, [dump])):
            r = subprocess.run([program, *args, *extra], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               env=dict(env, LC_ALL="C"))
            out.append((r.returncode, r.stdout, r.stderr))
        return out

    def named(self, release):
        return [(0, a[1], "") for a in self.answers({"PATH": os.environ["PATH"]}, ("--cflags=" + release,))]

    def test_the_compiler_in_use_is_asked(self):
        with tempfile.TemporaryDirectory() as tmp:
            fake_compiler(tmp, "gcc", *GCC12)
            fake_compiler(tmp, "fake-clang", *CLANG16)
            fake_compiler(tmp, "rh-gcc", *GCC13_RED_HAT)
            with open(os.path.join(tmp, "ccache"), "w") as f:
                f.write('#!/bin/sh\nexec "$@"\n')
            os.chmod(os.path.join(tmp, "ccache"), 0o755)
            with_cc = os.path.join(tmp, "with-cc")
            os.mkdir(with_cc)
            fake_compiler(with_cc, "cc", *CLANG16)
            path = tmp + ":" + os.environ["PATH"]
            cases = [  # the environment, the release whose flags they are
                ({"CC": "gcc", "PATH": path}, "gcc-12"),
                ({"CC": os.path.join(tmp, "fake-clang"), "PATH": "/nonexistent"}, "clang-16"),  # a full path
                ({"CC": "ccache gcc", "PATH": path}, "gcc-12"),
                ({"CC": "  ccache\tfake-clang ", "PATH": path}, "clang-16"),
                ({"CC": "rh-gcc", "PATH": path}, "gcc-13"),
                ({"PATH": with_cc}, "clang-16"),  # cc on PATH
                ({"CC": "", "PATH": with_cc}, "clang-16"),  # an empty $CC is none
            ]
            for env, release in cases:
                with self.subTest(env=env):
                    self.assertEqual(self.answers(env), self.named(release))

    def test_the_real_compilers(self):
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        for cc in INSTALLED:
            with self.subTest(cc):
                self.assertEqual(self.answers({"CC": cc, "PATH": os.environ["PATH"]}), self.named(cc))
                self.assertEqual(self.answers({"CC": shutil.which(cc), "PATH": "/nonexistent"}), self.named(cc))
        if shutil.which("cc"):
            # cc answers as the compiler it is
            version = run("cc", "-dumpversion").stdout.strip()
            family = "clang" if "clang" in run("cc", "--version").stdout else "gcc"
            env = {"PATH": os.environ["PATH"]}
            self.assertEqual(self.answers(env), self.named("%s-%s" % (family, version)))

    def test_none_to_ask_is_the_newest_gcc_with_a_note(self):
        with tempfile.TemporaryDirectory() as tmp:
            for env in ({"PATH": tmp}, {"CC": "", "PATH": tmp}, {"CC": "no-such-cc", "PATH": os.environ["PATH"]},
                        {"CC": os.path.join(tmp, "gone"), "PATH": os.environ["PATH"]}):
                with self.subTest(env=env):
                    for (status, out, err), (_, want, _) in zip(self.answers(env), self.named("gcc-15")):
                        self.assertEqual((status, out), (0, want))
                        self.assertEqual(len(err.splitlines()), 1, err)
                        self.assertRegex(err, r"^ombrix(-replay)?: note: no compiler to ask \(.*\): "
                                              r"the flags are for gcc-15\n$")
                        if "CC" in env and env["CC"]:
                            self.assertIn(env["CC"], err)

    def test_other_compilers_and_releases_are_usage_errors(self):
        with tempfile.TemporaryDirectory() as tmp:
            cases = [  # the fake, what the error names
                (TCC, "tcc version 0.9.27"),
                (GCC10, "gcc 10"),
                (CLANG13, "clang 13"),
                (("9.1\n", "true (GNU coreutils) 9.1\n"), "true (GNU coreutils)"),  # no FSF line
                (("", "\x1b[31mcc\x07\n"), "\\u001b[31mcc\\u0007"),  # shown escaped, on one line
            ]
            for i, (answers, named) in enumerate(cases):
                fake = fake_compiler(tmp, "fake%d" % i, *answers)
                for status, out, err in self.answers({"CC": fake, "PATH": os.environ["PATH"]}):
                    with self.subTest(fake=answers, err=err):
                        self.assertEqual((status, out), (2, ""))
                        self.assertEqual(len(err.splitlines()), 1)
                        self.assertIn(named, err)
                        self.assertIn("$CC '%s'" % fake, err)
                        self.assertIn("the known ones are gcc-11 to gcc-15, clang-14 to clang-22", err)


class Tables(unittest.TestCase):
    def test_every_name_brings_the_sets_the_compiler_defines(self):
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        for cc in INSTALLED:
            flags, names = table(cc)
            known = {normal(m) for m in flags.values() if m is not None}
            listed = march_list(cc)
            with self.subTest(cc):
                self.assertEqual(sorted(set(listed) - set(names)), [], "names the table lacks")
                self.assertEqual(sorted(set(names) - set(listed)), [], "names the compiler lacks")
            found = {name: {normal(m) for m in feature_macros(macros(cc, "-march=" + name))
                            if m not in DERIVED} for name in listed}
            # A set the table has no row for shows as a macro that some names
            # define and others do not, and that no row names.
            varying = set.union(*found.values()) - set.intersection(*found.values())
            with self.subTest(cc=cc, macros="unnamed"):
                self.assertEqual(sorted(varying - known), [])
            for name in listed:
                with self.subTest(cc=cc, name=name):
                    self.assertEqual(sorted(found[name] & known), sorted(names.get(name, set())))

    def test_every_32bit_name_is_taken_with_m32_alone(self):
        """The names the table gives a release for 32-bit code: it takes
        each with -m32 and refuses each for 64-bit code; GCC lists each."""
        for cc in INSTALLED:
            _, names, names32 = table_with_32bit(cc)
            self.assertTrue(names32, cc)
            listed32 = None
            if cc.startswith("gcc"):
                r = run(cc, "-m32", "-march=?", "-x", "c", "-E", os.devnull)
                listed32 = re.search(r"valid arguments to '-march=' switch are: (.*)", r.stderr).group(1).split()
            for name in names32:
                with self.subTest(cc=cc, name=name):
                    self.assertNotIn(name, names)
                    r = compiles(cc, ["-m32", "-march=" + name])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertNotEqual(compiles(cc, ["-march=" + name]).returncode, 0, "taken for 64-bit code")
                    if listed32 is not None:
                        self.assertIn(name, listed32)

    def test_every_32bit_name_brings_the_sets_the_compiler_defines(self):
        """With -m32 each 32-bit name predefines the macro of each set the
        table gives it in the release and of no other set the release has a
        flag for; CMPXCHG8B shows as the 8-byte compare-and-swap macro, CMOVcc
        in the code made of a conditional. LAHF and SAHF's macro is left out:
        the compilers predefine it for any -m32."""
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        always = {normal("__LAHF_SAHF__")}
        conditional = "int pick(int a, int b, int c, int d) { return a < b ? c : d; }\n"
        addition = "double add(double a, double b) { return a + b; }\n"
        for cc in INSTALLED:
            flags, _, names32 = table_with_32bit(cc)
            known = {normal(m) for m in flags.values() if m is not None}
            for name, sets in names32.items():
                with self.subTest(cc=cc, name=name):
                    self.assertEqual(sorted(sets - set(flags) - {"cmpxchg8b", "cmov"}), [], "sets without a flag")
                    found = macros(cc, "-m32", "-march=" + name)
                    self.assertIsNotNone(found)
                    ours = {normal(m) for m in feature_macros(found) if m not in DERIVED} & known
                    expected = {normal(flags[n]) for n in sets if flags.get(n) is not None}
                    sse2 = normal("__SSE2__")
                    if sse2 in expected - ours:
                        # clang 19 and 22 as installed here predefine no
                        # __SSE2__ for -m32 -march=pentium-m or pentium4, yet
                        # make SSE2's addsd of a double addition: the name
                        # brings SSE2 (llvm's FeaturesPentium4), the macro is
                        # left out
                        self.assertIn("addsd", assembly(cc, ["-m32", "-march=" + name], addition))
                        ours.add(sse2)
                    self.assertEqual(sorted(ours - always), sorted(expected - always))
                    self.assertEqual("__GCC_HAVE_SYNC_COMPARE_AND_SWAP_8" in found, "cmpxchg8b" in sets, "CMPXCHG8B")
                    code = assembly(cc, ["-m32", "-march=" + name], conditional)
                    self.assertEqual(any(i.startswith("cmov") for i in code), "cmov" in sets, code)

    def test_every_flag_is_the_releases_own(self):
        """Each -m flag the table gives a release is one it takes and
        predefines the row's macro for; each the table gives another release
        of the same compiler but not this one, it refuses."""
        every = {"gcc": set(), "clang": set()}
        for release in RELEASES:
            every[release.split("-")[0]] |= set(table(release)[0])
        for cc in INSTALLED:
            flags, _ = table(cc)
            for flag, macro in sorted(flags.items()):
                found = macros(cc, "-Werror", "-m" + flag)
                with self.subTest(cc=cc, flag=flag):
                    self.assertIsNotNone(found, "refused")
                    if macro is not None:
                        self.assertTrue(normal(macro) in {normal(m) for m in found}, macro)
            # the flags of the family's other releases
            for flag in sorted(every[cc.split("-")[0]] - set(flags)):
                with self.subTest(cc=cc, flag=flag, taken=False):
                    self.assertTrue(macros(cc, "-Werror", "-m" + flag) is None, "taken")


class Replay(unittest.TestCase):
    def test_each_recorded_processor_gets_flags_its_compiler_takes(self):
        for cc in INSTALLED:
            r = run(REPLAY, "--cflags", cc, *DUMPS)
            self.assertEqual(r.returncode, 0, r.stderr)
            records = [json.loads(line) for line in r.stdout.splitlines()]
            self.assertEqual([rec["dump"] for rec in records], DUMPS)
            for rec in records:
                self.assertEqual(list(rec), ["dump", "cpu", "cflags"])
                with self.subTest(cc=cc, dump=os.path.basename(rec["dump"])):
                    # -m32 first for a block without long mode (the small
                    # hand-made dumps record no extended leaves)
                    self.assertRegex(rec["cflags"], r"^(-m32 )?-march=\S+( -m\S+)*$")
                    self.assertIsNotNone(macros(cc, "-Werror", *rec["cflags"].split()), rec["cflags"])

    def test_every_path_gives_each_compiler_flags_it_takes(self):
        """Each way to a line, for every compiler installed: a name of the
        release (the recorded machines), the level (another vendor), the
        plain x86-64 (no SSE3 and no name of its own), -m32 with a row of
        the release (the recorded machines and this one without their
        extended leaves, so without long mode, as a dump cut to its basic
        leaves is), and -m32 with each of the driver's 32-bit names (old
        processors). The compiler takes every line as printed for it."""
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        with tempfile.TemporaryDirectory() as tmp:
            paths = {}  # dump -> the line's pattern, or the driver's name

            def write(name, leaves, expected):
                path = os.path.join(tmp, name + ".txt")
                with open(path, "w") as f:
                    f.write(dump_text(leaves))
                paths[path] = expected

            live = run(os.path.join(BUILD, "ombrix-dump"))
            self.assertEqual(live.returncode, 0, live.stderr)
            with open(os.path.join(tmp, "live.txt"), "w") as f:
                f.write(live.stdout)
            sources = [d for d in DUMPS if d.endswith(".cpuid-r.txt")] + [os.path.join(tmp, "live.txt")]
            for source in sources:
                leaves = read_dump(source)
                if (0x80000001, 0) not in leaves or not leaves[(0x80000001, 0)][3] >> 29 & 1:
                    continue
                base = os.path.basename(source)
                paths[source] = r"^-march=(?!x86-64)\S+"
                ebx, ecx, edx = vendor_regs("HygonGenuine")
                other = dict(leaves)
                other[(0, 0)] = (leaves[(0, 0)][0], ebx, ecx, edx)
                write(base + "-other-vendor", other, r"^-march=x86-64(-v[234])?( |$)")
                plain = dict(other)
                plain[(1, 0)] = leaves[(1, 0)][:2] + [0, leaves[(1, 0)][3]]  # no SSE3 and beyond
                write(base + "-no-sse3", plain, r"^-march=x86-64( |$)")
                write(base + "-basic-leaves", {k: v for k, v in leaves.items() if k[0] < 0x80000000},
                      r"^-m32 -march=(?!x86-64)\S+")
            for what, *regs, name in OLD_PROCESSORS:
                write(what.replace(" ", "-"), old_processor(*regs), name)
            self.assertGreater(len(paths), 2 * len(OLD_PROCESSORS))
            for cc in INSTALLED:
                _, names, names32 = table_with_32bit(cc)
                self.assertEqual(sorted(names32), sorted(p[-1] for p in OLD_PROCESSORS), "a case a name")
                r = run(REPLAY, "--cflags", cc, *paths)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                for rec in map(json.loads, r.stdout.splitlines()):
                    flags, expected = rec["cflags"], paths[rec["dump"]]
                    with self.subTest(cc=cc, dump=os.path.basename(rec["dump"]), flags=flags):
                        if expected in names32:
                            self.assertEqual(flags, "-m32 -march=" + expected)
                        else:
                            self.assertRegex(flags, expected)
                            march = re.search(r"-march=(\S+)", flags).group(1)
                            # a name of the release's own rows
                            self.assertTrue(march in names or march in names32, march)
                        r2 = compiles(cc, flags.split())
                        self.assertEqual(r2.returncode, 0, r2.stderr)

    def test_one_dump_one_line_and_the_ways_to_name_the_compiler(self):
        dump = os.path.join(FIXTURES, "cpuid", "epyc-kvm.cpuid-r.txt")
        plain = run(REPLAY, "--cflags", "gcc-12", dump)
        self.assertEqual((plain.returncode, plain.stderr), (0, ""))
        self.assertRegex(plain.stdout, r"^-march=znver3( \S+)*\n$")
        for form in (["--cflags=gcc-12", dump], ["--cflags", "gcc-12.2.0", dump]):
            self.assertEqual(run(REPLAY, *form).stdout, plain.stdout, form)
        # Without one, the compiler in use (InUse below); a dump named like a
        # compiler is ./gcc-12.
        self.assertEqual(run(REPLAY, "--cflags", dump, env={"CC": "", "PATH": "/nonexistent"}).stdout,
                         run(REPLAY, "--cflags", "gcc-15", dump).stdout)
        r = run(REPLAY, "--cflags", "--all", dump)
        self.assertEqual([list(json.loads(line)) for line in r.stdout.splitlines()], [["dump", "cpu", "cflags"]])

    def test_after_dashes_a_word_like_a_compiler_is_a_dump(self):
        # "--" ends the options: a dump named gcc-box.txt after it is a dump,
        # not --cflags' compiler; before it, gcc-12 still names one.
        epyc = os.path.join(FIXTURES, "cpuid", "epyc-kvm.cpuid-r.txt")
        flags = {cc: run(REPLAY, *(["--cflags", cc] if cc else ["--cflags"]), epyc).stdout.strip()
                 for cc in ("", "gcc-12")}
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("gcc-box.txt", "me.txt"):
                shutil.copy(epyc, os.path.join(tmp, name))
            for args, cc, dumps in ((["--cflags", "--", "gcc-box.txt", "me.txt"], "", ["gcc-box.txt", "me.txt"]),
                                    (["--cflags", "gcc-12", "--", "gcc-box.txt"], "gcc-12", ["gcc-box.txt"]),
                                    (["--cflags", "--", "gcc-12", "me.txt"], "", None)):
                r = run(REPLAY, *args, cwd=tmp)
                if dumps is None:  # gcc-12 is a dump this folder lacks
                    self.assertEqual(r.returncode, 2, args)
                    self.assertIn("ombrix-replay: cannot read gcc-12: No such file or directory\n", r.stderr)
                    self.assertEqual(json.loads(r.stdout)["dump"], "me.txt", args)
                    continue
                self.assertEqual(r.returncode, 0, (args, r.stderr))
                got = [json.loads(line) for line in r.stdout.splitlines()] if len(dumps) > 1 else \
                    [{"dump": dumps[0], "cpu": 0, "cflags": r.stdout.strip()}]
                self.assertEqual(got, [{"dump": d, "cpu": 0, "cflags": flags[cc]} for d in dumps], args)

    def test_unknown_compilers_are_usage_errors(self):
        for program, args in ((OMBRIX, ["--cflags", "gcc-10"]), (OMBRIX, ["--cflags=icc-2024"]),
                              (OMBRIX, ["--cflags", "clang-99.0.1"]), (REPLAY, ["--cflags", "gcc-10", DUMPS[0]]),
                              (REPLAY, ["--cflags=tcc", DUMPS[0]])):
            r = run(program, *args)
            self.assertEqual((r.returncode, r.stdout), (2, ""), args)
            self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
            self.assertIn("gcc-11 to gcc-15, clang-14 to clang-22", r.stderr)
        r = run(OMBRIX, "--cflags", "gcc-12", "gcc-13")
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        r = run(OMBRIX, "--cflags", "--march")
        self.assertEqual(r.returncode, 2)


def fixture(name):
    return os.path.join(FIXTURES, "cpuid", name)


# Fleets of recorded machines, every block of each: two generations of a
# vendor, Intel beside AMD, one machine without AVX-512 among machines with
# it (a Zen 5 guest whose hypervisor hides it, and Tiger Lake and Zen 5 beside
# Alder Lake), and small hand-made processors without long mode among 64-bit
# ones.
FLEETS = {
    "zen3 and zen5": ["epyc-kvm.cpuid-r.txt", "epyc-kvm-15.cpuid-r.txt"],
    "tiger lake and alder lake": ["laptop.aida.txt", "alder-lake-all.cpuid-r.txt"],
    "k10 and zen5": ["phenom-ii.cpuid-r.txt", "epyc-kvm-15.cpuid-r.txt"],
    "intel and amd": ["alder-lake.aida.txt", "epyc-kvm.cpuid-r.txt"],
    "zen5 without avx-512": ["epyc-kvm-15.cpuid-r.txt", "zen5-no-avx512.cpuid-r.txt"],
    "one without avx-512": ["laptop.aida.txt", "epyc-kvm-15.cpuid-r.txt", "alder-lake.aida.txt"],
    "without long mode": ["numbers-partial.cpuid-r.txt", "epyc-kvm.cpuid-r.txt", "laptop.aida.txt"],
}
THIRTY_TWO_BIT = {"without long mode"}

# The macro a compiler predefines for each name of ombrix --list that is an
# instruction set with a flag of its own: the library's feature table, a
# route to a block's sets apart from the tools' table of instruction sets.
# Left out: the bits no -m flag is for (htt, hypervisor, x64, cmov,
# cmpxchg8b, ibt, osxsave), pku (the OS's bit beside the processor's), hle
# (no macro), Key Locker (it needs the OS's AESKLE too), prefetchi (clang
# also reads AMD's bit), AVX10 and APX (a version and widths, not one bit).
OWN_SPELLING = {"sse41": "__SSE4_1__", "sse42": "__SSE4_2__", "rdrand": "__RDRND__", "bmi1": "__BMI__",
                "3dnow": "__3dNOW__", "3dnowp": "__3dNOW_A__", "fxsave": "__FXSR__",
                "cmpxchg16b": "__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16", "lahf_lm": "__LAHF_SAHF__"}
NOT_A_FLAG = {"htt", "hypervisor", "x64", "cmov", "cmpxchg8b", "ibt", "osxsave", "pku", "hle", "kl", "aeskle",
              "widekl", "prefetchi", "avx10.1", "avx10.2", "apxf", "amx-transpose"}


def list_macro(name):
    return OWN_SPELLING.get(name, "__%s__" % name.upper().replace(".", "_").replace("-", "_"))


LISTED = {normal(list_macro(n)) for n in run(OMBRIX, "--list").stdout.split() if n not in NOT_A_FLAG}


def block_sets(paths):
    """Each block's sets as macros, from ombrix-replay --features."""
    r = run(REPLAY, "--features", "--all", *paths)
    assert r.returncode == 0, r.stderr
    records = [json.loads(line) for line in r.stdout.splitlines()]
    return [{normal(list_macro(f)) for f in rec["features"] if f not in NOT_A_FLAG} for rec in records]


class Common(unittest.TestCase):
    def common(self, *args):
        r = run(REPLAY, *args)
        self.assertEqual((r.returncode, r.stderr), (0, ""), args)
        self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)
        return r.stdout.strip()

    def test_every_compiler_takes_the_flags_and_no_block_would_fault(self):
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        for fleet, names in FLEETS.items():
            paths = [fixture(n) for n in names]
            blocks = block_sets(paths)
            shared = set.intersection(*blocks)
            for cc in INSTALLED:
                release = {normal(m) for m in table(cc)[0].values() if m is not None}
                with self.subTest(fleet=fleet, cc=cc):
                    flags = self.common("--cflags", cc, "--common", "--all", *paths)
                    found = macros(cc, "-Werror", *flags.split())
                    self.assertIsNotNone(found, "%s refuses %s" % (cc, flags))
                    ours = {normal(m) for m in feature_macros(found)} & LISTED
                    if fleet in THIRTY_TWO_BIT:
                        # LAHF and SAHF run in 32-bit code on every processor:
                        # the bit says only that 64-bit code has them, and the
                        # compilers predefine the macro for any -m32
                        ours.discard(normal("__LAHF_SAHF__"))
                    for i, block in enumerate(blocks):
                        self.assertEqual(sorted(ours - block), [], "block %d of %s lacks them: %s" % (i, fleet, flags))
                    if fleet in THIRTY_TWO_BIT:
                        self.assertRegex(flags, r"^-m32 -march=\S+$")
                    else:
                        self.assertEqual(sorted(ours ^ (shared & release)), [], flags)
                    print("%s, %s: %s" % (fleet, cc, flags))

    def test_old_processors_together_get_a_name_each_runs(self):
        """The 32-bit name for old processors of one vendor, alone and in
        pairs, and for a Zen 5 whose dump holds only the basic leaves: what
        each compiler makes of it is what every one of them runs,
        by their leaf 1 and 0x80000001 bits (PREFETCHW with 3DNow!, whose
        instruction it is), CMOVcc and CMPXCHG8B among it."""
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        leaf1 = {FPU: None, CX8: "__GCC_HAVE_SYNC_COMPARE_AND_SWAP_8", CMOV: "cmov", MMX: "__MMX__",
                 FXSR: "__FXSR__", SSE: "__SSE__", SSE2: "__SSE2__"}
        conditional = "int pick(int a, int b, int c, int d) { return a < b ? c : d; }\n"

        def runs(ecx, edx, ext_edx):
            has = {m for bit, m in leaf1.items() if edx & bit and m}
            has |= {"__SSE3__"} if ecx & 1 else set()
            has |= {"__3dNOW__", "__PRFCHW__"} if ext_edx & THREEDNOW else set()
            return has | ({"__3dNOW_A__"} if ext_edx & THREEDNOWEXT else set())

        with tempfile.TemporaryDirectory() as tmp:
            by_vendor = {}
            for what, vendor, eax, ecx, edx, ext_edx, brand, _ in OLD_PROCESSORS:
                path = os.path.join(tmp, what.replace(" ", "-") + ".txt")
                with open(path, "w") as f:
                    f.write(dump_text(old_processor(vendor, eax, ecx, edx, ext_edx, brand)))
                by_vendor.setdefault(vendor, []).append((path, runs(ecx, edx, ext_edx)))
            # and a Zen 5 as a dump cut to its basic leaves shows it: no 3DNow!
            leaves = read_dump(fixture("epyc-kvm-15.cpuid-r.txt"))
            path = os.path.join(tmp, "zen5-basic-leaves.txt")
            with open(path, "w") as f:
                f.write(dump_text({k: v for k, v in leaves.items() if k[0] < 0x80000000}))
            by_vendor["AuthenticAMD"].append((path, runs(leaves[(1, 0)][2], leaves[(1, 0)][3], 0)))
            fleets = [f for each in by_vendor.values() for n in (1, 2) for f in itertools.combinations(each, n)]
            for cc in INSTALLED:
                for fleet in fleets:
                    paths = [p for p, _ in fleet]
                    shared = set.intersection(*(has for _, has in fleet))
                    with self.subTest(cc=cc, fleet=[os.path.basename(p) for p in paths]):
                        flags = self.common("--cflags", cc, "--common", *paths)
                        self.assertRegex(flags, r"^-m32 -march=\S+$")
                        found = macros(cc, *flags.split())
                        ours = {m for m in found if m in set(leaf1.values()) | {"__SSE3__", "__3dNOW__", "__3dNOW_A__",
                                                                               "__PRFCHW__"}}
                        if any(i.startswith("cmov") for i in assembly(cc, flags.split(), conditional)):
                            ours.add("cmov")
                        self.assertEqual(sorted(ours - shared), [], flags)

    def test_the_level_and_the_name_hold_on_every_block(self):
        levels = ["none", "x86-64", "x86-64-v2", "x86-64-v3", "x86-64-v4"]
        for fleet, names in FLEETS.items():
            paths = [fixture(n) for n in names]
            each = [json.loads(line)["level"] for line in run(REPLAY, "--level", "--all", *paths).stdout.splitlines()]
            with self.subTest(fleet=fleet):
                level = self.common("--level", "--common", "--all", *paths)
                self.assertEqual(level, min(each, key=levels.index))
                name = self.common("--march", "--common", "--all", *paths)
                # the name --cflags gives for the newest GCC, by the same rule
                # (a level where no name of the vendor fits)
                flags = self.common("--cflags", "gcc-15", "--common", "--all", *paths)
                if fleet in THIRTY_TWO_BIT:
                    self.assertEqual(level, "none")
                    self.assertEqual(flags, "-m32 -march=" + name)
                else:
                    self.assertEqual(flags.split()[0], "-march=" + name)

    def test_a_fleet_of_one_kind_gets_the_single_answer(self):
        for name in ["epyc-kvm.cpuid-r.txt", "epyc-kvm-15.cpuid-r.txt", "laptop.aida.txt", "phenom-ii.cpuid-r.txt",
                     "odd-brand.cpuid-r.txt", "zen5-no-avx512.cpuid-r.txt"]:
            for option in (["--level"], ["--cflags", "gcc-12"], ["--cflags", "clang-22"], ["--cflags", "gcc-15"]):
                with self.subTest(dump=name, option=option):
                    single = run(REPLAY, *option, fixture(name)).stdout
                    self.assertEqual(self.common(*option, "--common", fixture(name), fixture(name)) + "\n", single)

    def test_why_names_the_block_that_held_each_set_back(self):
        paths = [fixture("epyc-kvm-15.cpuid-r.txt"), fixture("zen5-no-avx512.cpuid-r.txt")]
        r = run(REPLAY, "--cflags", "gcc-12", "--common", "--why", *paths)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], self.common("--cflags", "gcc-12", "--common", *paths))
        why = dict(line.split(": ", 1) for line in lines[1:])
        self.assertEqual(why["avx512f"], "held back by %s cpu 0 (1 of 2 blocks lack it)" % paths[1])
        self.assertNotIn("avx2", why)  # both have it
        r = run(REPLAY, "--level", "--common", "--why", "--all", fixture("numbers-partial.cpuid-r.txt"),
                fixture("laptop.aida.txt"))
        self.assertEqual(r.stdout.splitlines()[0], "none")
        self.assertIn("x86-64-v4: held back by %s cpu 0 (3 of 5 blocks lack it)" % fixture("numbers-partial.cpuid-r.txt"),
                      r.stdout.splitlines())

    def test_a_bad_dump_among_good_ones_gives_no_answer(self):
        good = fixture("laptop.aida.txt")
        for bad, where in ((fixture("bad-malformed.txt"), fixture("bad-malformed.txt") + ":"),
                           (fixture("no-such.txt"), "cannot read " + fixture("no-such.txt"))):
            for option in (["--level"], ["--march"], ["--cflags", "gcc-12"]):
                with self.subTest(bad=os.path.basename(bad), option=option):
                    r = run(REPLAY, *option, "--common", good, bad, good)
                    self.assertEqual((r.returncode, r.stdout), (2, ""))
                    self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)
                    self.assertIn(where, r.stderr)
                    self.assertIn("mend it or leave it out", r.stderr)
        r = run(REPLAY, "--level", "--common", "--cpu", "1", good, fixture("epyc-kvm.cpuid-r.txt"))
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertIn("epyc-kvm.cpuid-r.txt: no processor block 1", r.stderr)

    def test_this_machine_among_the_dumps(self):
        """ombrix-dump --all into --common's standard input counts this
        machine beside the dumps: the flags define nothing that any of this
        machine's processors lacks (by its CPUID bits: a dump holds no XCR0),
        nor anything the dump's block lacks."""
        if not INSTALLED:
            self.skipTest("no gcc-N or clang-N installed")
        dump = fixture("epyc-kvm.cpuid-r.txt")
        here = subprocess.run([os.path.join(BUILD, "ombrix-dump"), "--all"], stdout=subprocess.PIPE, check=True).stdout
        with tempfile.NamedTemporaryFile(suffix=".txt") as f:
            f.write(here)
            f.flush()
            processors = block_sets([f.name])
        for cc in INSTALLED:
            with self.subTest(cc):
                r = subprocess.run([REPLAY, "--cflags", cc, "--common", "--all", "-", dump], input=here,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                flags = r.stdout.decode().split()
                ours = {normal(m) for m in feature_macros(macros(cc, "-Werror", *flags))} & LISTED
                for block in processors:
                    self.assertEqual(sorted(ours - block), [], flags)
                self.assertEqual(sorted(ours - block_sets([dump])[0]), [], flags)

    def test_common_goes_with_a_question_that_has_one(self):
        for args in (["--common"], ["--common", "--features"], ["--common", "--hypervisor"], ["--why", "--level"],
                     ["--common", "--level", "--kinds"]):
            r = run(REPLAY, *args, fixture("laptop.aida.txt"))
            with self.subTest(args=args):
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertEqual(len(r.stderr.splitlines()), 1, r.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)

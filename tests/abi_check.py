#!/usr/bin/env python3
"""The shared object's ABI and build properties, read with binutils.

usage: abi_check.py path/to/libombrix.so
"""
import re
import subprocess
import sys
import unittest

SO = sys.argv.pop(1) if len(sys.argv) > 1 else "libombrix.so"
EXPORTS = {"ombrix_version", "ombrix_last_error", "ombrix_logical_cores",
           "ombrix_has_feature", "ombrix_current_mhz", "ombrix_get_json"}


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


class Abi(unittest.TestCase):
    def test_exports_exactly_the_six_functions(self):
        # Each in the version node OMBRIX_1, whose own name is the only other
        # defined dynamic symbol (an absolute one, as ld writes it).
        out = run("nm", "-D", "--defined-only", "--with-symbol-versions", SO)
        rows = [line.split() for line in out.splitlines() if line.strip()]
        functions = {r[-1] for r in rows if r[1] != "A"}
        self.assertEqual(functions, {name + "@@OMBRIX_1" for name in EXPORTS})
        for r in rows:
            self.assertIn(r[1], ("T", "A"), r)
        self.assertEqual([r[-1].split("@")[0] for r in rows if r[1] == "A"], ["OMBRIX_1"])

    def test_soname_and_needed(self):
        dyn = run("readelf", "-dW", SO)
        self.assertEqual(re.findall(r"\(SONAME\)\s+Library soname: \[(.*)\]", dyn), ["libombrix.so.1"])
        self.assertEqual(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dyn), ["libc.so.6"])

    def test_no_cxx_runtime(self):
        undefined = run("nm", "-D", "--undefined-only", SO).split()
        cxx = [s for s in undefined if s.startswith(("_Z", "__cxa", "__gxx", "_Unwind")) and "@GLIBC_" not in s]
        self.assertEqual(cxx, [], "C++ runtime symbols are needed")
        symtab = run("nm", SO)
        for marker in ("_ZTI", "_ZTS", "_ZTV", "_GLOBAL__sub_I", "__gxx_personality"):
            self.assertNotIn(marker, symtab, marker + ": RTTI, a vtable, an exception or a global constructor")
        sections = run("readelf", "-SW", SO)
        self.assertNotIn(".gcc_except_table", sections)
        # .init_array holds only the toolchain's own frame_dummy (one pointer).
        m = re.search(r"\.init_array\s+\S+\s+\S+\s+\S+\s+([0-9a-f]+)", sections)
        if m:
            self.assertLessEqual(int(m.group(1), 16), 8, "a global constructor")

    def test_hardening(self):
        phdrs = run("readelf", "-lW", SO)
        stack = [line for line in phdrs.splitlines() if "GNU_STACK" in line]
        self.assertEqual(len(stack), 1)
        self.assertNotIn("E", stack[0].split()[-2], "executable stack")
        self.assertIn("GNU_RELRO", phdrs)
        dyn = run("readelf", "-dW", SO)
        self.assertRegex(dyn, r"\(FLAGS\).*\bBIND_NOW\b|\(BIND_NOW\)")
        self.assertRegex(dyn, r"\(FLAGS_1\).*\bNOW\b")
        self.assertNotIn("TEXTREL", dyn)
        undefined = run("nm", "-D", "--undefined-only", SO)
        self.assertIn("__stack_chk_fail", undefined, "no stack protector")
        self.assertRegex(undefined, r"__\w+_chk\b(?<!__stack_chk_fail)", "no _FORTIFY_SOURCE")


if __name__ == "__main__":
    unittest.main(verbosity=2)

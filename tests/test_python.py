"""The Python binding over the built shared object.

usage: test_python.py BUILD_DIR (holding libombrix.so.1); python/ on sys.path.
"""
import os
import sys
import unittest

BUILD = sys.argv.pop(1)

import ombrix  # noqa: E402

KEYS = ["vendor", "brand", "family", "model", "stepping", "physical_cores", "logical_cores",
        "l1d_kb", "l1i_kb", "l2_kb", "l3_kb", "base_mhz", "max_mhz", "current_mhz",
        "features", "hypervisor", "x64"]


class Binding(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = ombrix.load(os.path.join(BUILD, "libombrix.so.1"))

    def test_module_functions(self):
        self.assertEqual(ombrix.version(), "1.0.0")
        self.assertEqual(ombrix.last_error(), "")
        self.assertEqual(ombrix.logical_cores(), os.cpu_count())
        self.assertGreater(ombrix.current_mhz(), 0)

    def test_has_feature(self):
        self.assertEqual(ombrix.has_feature("x64"), 1)
        self.assertEqual(ombrix.has_feature(b"sse2"), 1)
        for bad in ("", "AVX", "avx51", None, "sse2\0", b"x64\0junk"):
            self.assertEqual(ombrix.has_feature(bad), -1, bad)

    def test_report(self):
        r = ombrix.report()
        self.assertEqual(list(r), KEYS)
        self.assertEqual(r["logical_cores"], ombrix.logical_cores())
        self.assertEqual(r["x64"], 1)
        for name in r["features"]:
            self.assertEqual(ombrix.has_feature(name), 1, name)
        self.assertEqual(ombrix.last_error(), "")

    def test_explicit_library(self):
        other = ombrix.Library(os.path.join(BUILD, "libombrix.so.1"))
        self.assertEqual(other.version(), "1.0.0")
        with self.assertRaises(OSError):
            ombrix.Library(os.path.join(BUILD, "no-such-library.so"))


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""./dev as a newcomer meets it: its help on standard output, a command it
does not know as a usage error, and what the tree's usual leftovers (builds,
a venv made in the tree) leave out of `git status`. Nothing here installs or
builds: help and usage errors stop before any step runs.

usage: dev_check.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE = os.path.abspath(sys.argv.pop(1))
DEV = os.path.join(SOURCE, "dev")


def dev(*args, cwd=None):
    return subprocess.run(["bash", DEV, *args], capture_output=True, text=True, cwd=cwd or SOURCE, timeout=60)


def commands():
    """The commands of ./dev's case statement: its patterns at two blanks."""
    with open(DEV) as f:
        text = f.read()
    body = text[text.index('case "${1:-}" in\n  machine)'):]
    names = set()
    for pattern in re.findall(r"^  ([a-z][\w |-]*)\)$", body, re.M):
        names.update(p.strip() for p in pattern.split("|"))
    return names


class Help(unittest.TestCase):
    def test_each_spelling_prints_the_usage_on_standard_output(self):
        first = None
        for spelling in ("--help", "-h", "help"):
            with self.subTest(spelling):
                r = dev(spelling)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith("Set-up, build and run"), r.stdout[:80])
                self.assertNotIn("#", "".join(line[:1] for line in r.stdout.splitlines()))
                first = first or r.stdout
                self.assertEqual(r.stdout, first)

    def test_the_usage_names_every_command(self):
        names = commands()
        self.assertGreater(len(names), 10, names)
        usage = dev("--help").stdout
        for name in sorted(names):
            self.assertRegex(usage, r"\./dev %s\b" % re.escape(name), name)

    def test_it_is_the_same_from_another_folder(self):
        self.assertEqual(dev("--help", cwd="/").stdout, dev("--help").stdout)


class UsageErrors(unittest.TestCase):
    def test_an_unknown_command_is_one_line_and_exit_2(self):
        for args in (["bogus"], ["--bogus"], ["Test"], ["-x", "report"]):
            with self.subTest(args):
                r = dev(*args)
                self.assertEqual((r.returncode, r.stdout), (2, ""))
                self.assertEqual(r.stderr, "dev: unknown command '%s' (try './dev --help')\n" % args[0])

    def test_no_command_shows_the_usage_as_an_error(self):
        r = dev()
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertEqual(r.stderr, dev("--help").stdout)


class Leftovers(unittest.TestCase):
    def test_builds_and_venvs_in_the_tree_are_ignored(self):
        if not os.path.exists(os.path.join(SOURCE, ".git")):
            self.skipTest("not a git checkout (a package build's copy)")
        leftovers = ["venv/pyvenv.cfg", "venv/bin/python3", ".venv/pyvenv.cfg", ".venv/lib/python3.11/site-packages/x.py",
                     "build/CMakeCache.txt", "build-python/x.o", "dist/ombrix-1.0.0.tar.gz", "python/ombrix.egg-info/PKG-INFO"]
        r = subprocess.run(["git", "-C", SOURCE, "check-ignore", "--no-index", *leftovers],
                           capture_output=True, text=True)
        self.assertEqual(sorted(r.stdout.split()), sorted(leftovers), r.stderr)
        # and the tree's own files are not
        kept = ["venv.md", "tools/venv.cpp", "README.md"]
        r = subprocess.run(["git", "-C", SOURCE, "check-ignore", "--no-index", *kept], capture_output=True, text=True)
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)

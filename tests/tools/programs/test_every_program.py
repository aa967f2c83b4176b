"""What the three programs do alike: --version, --help, usage errors, and a
standard output that cannot be written (their manual pages: test_manual_pages.py).

usage: test_every_program.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import re
import shutil
import subprocess
import unittest

from common import (CPUID, DUMP, FIXED, MANDIR, OMBRIX, PROGRAMS, REPLAY, VERSION, help_options, man_options,
                    run)


class EveryProgram(unittest.TestCase):
    def test_version_and_help(self):
        for name, path in PROGRAMS.items():
            r = run(path, "--version")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "%s %s\n" % (name, VERSION), ""))
            for flag in ("--help", "-h"):
                r = run(path, flag)
                self.assertEqual(r.returncode, 0, name)
                self.assertTrue(r.stdout.startswith("usage: %s " % name), r.stdout)
        # ombrix-replay takes its dumps as operands, with --version or --help as well.
        dump = os.path.join(CPUID, "phenom-ii.cpuid-r.txt")
        r = run(REPLAY, "--version", dump)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "ombrix-replay %s\n" % VERSION, ""))
        r = run(REPLAY, dump, "--help")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertTrue(r.stdout.startswith("usage: ombrix-replay "), r.stdout)

    def test_output_that_cannot_be_written(self):
        cases = [(OMBRIX,), (OMBRIX, "--version"), (OMBRIX, "--list"), (OMBRIX, "--has", "sse2"),
                 (OMBRIX, "--all"), (OMBRIX, "--kinds"), (OMBRIX, "--prometheus"), (OMBRIX, "--available"),
                 (OMBRIX, "--usable", "avx"),
                 (OMBRIX, "--help"), (REPLAY, *FIXED, os.path.join(CPUID, "phenom-ii.cpuid-r.txt")),
                 (REPLAY, "--version"), (DUMP,), (DUMP, "--all"), (DUMP, "--version")]
        with open("/dev/full", "w") as full:
            for args in cases:
                r = run(*args, stdout=full)
                self.assertEqual(r.returncode, 1, args)
                self.assertEqual(r.stderr.count("\n"), 1, (args, r.stderr))
                self.assertIn("cannot write standard output", r.stderr, args)

    def test_usage_errors(self):
        dump = os.path.join(CPUID, "phenom-ii.cpuid-r.txt")
        cases = [
            (OMBRIX, ["--bogus"], "unknown option --bogus"),
            (OMBRIX, ["-x"], "unknown option -x"),
            (OMBRIX, ["--has"], "option --has needs a value"),
            (OMBRIX, ["--pretty=yes"], "option --pretty takes no value"),
            (OMBRIX, ["report"], "unexpected argument 'report'"),
            (OMBRIX, ["--mhz", "extra"], "unexpected argument 'extra'"),
            (OMBRIX, ["--has", "sse", "sse2"], "unexpected argument 'sse2'"),
            (OMBRIX, ["--pretty", "--pretty"], "one option at a time"),
            (OMBRIX, ["--has", "sse", "--has", "sse2"], "option --has given twice"),
            (OMBRIX, ["--list", "--cores"], "one option at a time"),
            (REPLAY, [], "no dump given"),
            (REPLAY, ["--cpu"], "option --cpu needs a value"),
            (REPLAY, ["--cpu", "1", "--cpu=2", dump], "option --cpu given twice"),
            (REPLAY, ["--cpu=-1", dump], "--cpu needs a block number"),
            (REPLAY, ["--cpu", "1z", dump], "--cpu needs a block number"),
            (REPLAY, ["--cpu", "1", "--all", dump], "--cpu and --all exclude each other"),
            (REPLAY, ["--frobnicate", dump], "unknown option --frobnicate"),
            (REPLAY, ["--cp", "1", dump], "option --cp is ambiguous (--cpu, --cpuinfo)"),
            (OMBRIX, ["--ver=1"], "option --ver takes no value"),
            (REPLAY, ["-", "-"], "standard input (-) can be read only once"),
            (REPLAY, ["--mhz", "2147483648", dump], "--mhz needs a rate"),
            (REPLAY, ["--mhz=-2147483649", dump], "--mhz needs a rate"),
            (REPLAY, ["--mhz", "fast", dump], "--mhz needs a rate"),
            (REPLAY, ["--mhz", " 1", dump], "--mhz needs a rate"),
            (REPLAY, ["--logical", "0", dump], "--logical needs a count from 1"),
            (REPLAY, ["--physical", "-3", dump], "--physical needs a count from 1"),
            (REPLAY, ["--physical", "0", dump], "--physical needs a count from 1"),
            (REPLAY, ["--kinds", "--all", dump], "--all, --kinds and --prometheus exclude each other"),
            (REPLAY, ["--cpu", "1", "--kinds", dump], "--cpu and --kinds exclude each other"),
            (REPLAY, ["--prometheus", dump, dump], "--prometheus takes one dump"),
            (OMBRIX, ["--all", "--kinds"], "one option at a time"),
            (OMBRIX, ["--usable"], "option --usable needs a value"),
            (OMBRIX, ["--available", "2"], "unexpected argument '2'"),
            # An optional value may stand as the next word, once.
            (OMBRIX, ["--cflags", "gcc-12", "extra"], "unexpected argument 'extra'"),
            (OMBRIX, ["--cflags", "icc-1"], "unknown compiler 'icc-1'"),
            # After "--" a word is an operand, never an option's value.
            (OMBRIX, ["--cflags", "--", "gcc-12"], "unexpected argument 'gcc-12'"),
            (DUMP, ["--", "--all"], "unexpected argument '--all'"),
            (REPLAY, ["--physical", "2147483648", dump], "--physical needs a count from 1"),
            (REPLAY, ["--logical", "", dump], "--logical needs a count from 1"),
            (DUMP, ["extra"], "unexpected argument 'extra'"),
            # An operand a program does not take is an error beside --version
            # and --help too, wherever it stands; so is an unknown option.
            (OMBRIX, ["--version", "extra"], "unexpected argument 'extra'"),
            (OMBRIX, ["extra", "--help"], "unexpected argument 'extra'"),
            (OMBRIX, ["-h", "--", "--version"], "unexpected argument '--version'"),
            (OMBRIX, ["--help", "--bogus"], "unknown option --bogus"),
            (DUMP, ["--version", "extra"], "unexpected argument 'extra'"),
            (DUMP, ["--all", "-h", "extra"], "unexpected argument 'extra'"),
            (REPLAY, ["--version", "--cpu"], "option --cpu needs a value"),
            (DUMP, ["--all=1"], "option --all takes no value"),
        ]
        for path, args, message in cases:
            name = os.path.basename(path)
            r = run(path, *args)
            self.assertEqual(r.returncode, 2, (name, args))
            self.assertEqual(r.stdout, "", (name, args))
            self.assertRegex(r.stderr, r"\A%s: [^\n]+ \(try '%s --help'\)\n\Z" % (name, name), args)
            self.assertIn(message, r.stderr, (name, args))

    def test_a_word_is_shown_escaped_on_its_one_line(self):
        # Every place a program's error gives back a word the user wrote: a
        # name, a value, a compiler, an option, a file. Each word as the user
        # gave it, and as the line shows it: escaped as the report escapes
        # its strings, with DEL too ("\udcff" is the lone byte 0xff).
        words = [("avx2\n", "avx2\\u000a"), ("a\tb", "a\\u0009b"), ("\x1b[31mavx2", "\\u001b[31mavx2"),
                 ("avx2\x7f", "avx2\\u007f"), ("avx2\udcff", "avx2\\ufffd"), ("", "")]
        dump = os.path.join(CPUID, "phenom-ii.cpuid-r.txt")
        sites = [(OMBRIX, ["--has", "{}"], "unknown feature name '{}' (see 'ombrix --list')"),
                 (OMBRIX, ["--usable", "{}"], "unknown feature name '{}' (see 'ombrix --list')"),
                 (OMBRIX, ["--why", "{}"], "unknown feature name '{}' (see 'ombrix --list')"),
                 (OMBRIX, ["--cflags={}"], "unknown compiler '{}': the known ones are "),
                 (OMBRIX, ["--bogus{}"], "unknown option --bogus{} (try 'ombrix --help')"),
                 (OMBRIX, ["--level", "{}"], "unexpected argument '{}' (try 'ombrix --help')"),
                 (OMBRIX, ["--textfile", "/nonexistent/m{}"], "cannot write /nonexistent/m{}: "),
                 (REPLAY, ["no-such{}"], "cannot read no-such{}: "),
                 (REPLAY, ["--cflags={}", dump], "unknown compiler '{}': the known ones are "),
                 (REPLAY, ["--cpu", "{}", dump], "--cpu needs a block number from 0, not '{}'"),
                 (REPLAY, ["--bogus{}", dump], "unknown option --bogus{} (try 'ombrix-replay --help')"),
                 (DUMP, ["{}"], "unexpected argument '{}' (try 'ombrix-dump --help')"),
                 (DUMP, ["--bogus{}"], "unknown option --bogus{} (try 'ombrix-dump --help')")]
        for path, args, message in sites:
            for word, shown in words:
                given = [a.replace("{}", word) for a in args]
                r = run(path, *given)
                name = os.path.basename(path)
                self.assertIn(r.returncode, (1, 2), (name, given))
                self.assertTrue(r.stderr.startswith(name + ": ") and r.stderr.endswith("\n"), (name, given))
                self.assertTrue(r.stderr[:-1].isprintable(), (name, given, r.stderr))  # one line, no control
                self.assertIn(message.replace("{}", shown), r.stderr, (name, given))
        # An empty dump name is refused in words of its own, and the next dump still read.
        r = run(REPLAY, *FIXED, "", dump)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "ombrix-replay: a dump needs a file name, not an empty one\n")
        self.assertEqual(len(r.stdout.splitlines()), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The manual pages as man renders them and as the programs speak: each page
renders with no warning from man, groff (-ww) or mandoc (-T lint, style
included), no alternating-font macro runs two words together, no line of a
SYNOPSIS is spread by justification, each program's --help names exactly the
options of its page's SYNOPSIS and of its page's OPTIONS, and ombrix-replay
refuses together exactly the options its page says exclude each other.

usage: test_manual_pages.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import re
import shutil
import subprocess
import unittest

from common import CPUID, MANDIR, PROGRAMS, REPLAY, VERSION, help_options, man_options, run

PAGES = [os.path.join(MANDIR, n) for n in ("ombrix.1", "ombrix-replay.1", "ombrix-dump.1", "ombrix.3")]
OPTION = r"(?<![\w\-])--?[a-z][a-z0-9-]*"


def read(path):
    with open(path) as f:
        return f.read()


# The macros that set their arguments in two alternating fonts with no blank
# between them: .BR ombrix (1) is "ombrix(1)".
ALTERNATING = {"BR", "RB", "BI", "IB", "IR", "RI"}
OPTION = r"(?<![\w\-])--?[a-z][a-z0-9-]*"


def arguments(line):
    """The arguments of a macro line, as roff splits them: at blanks, a
    double-quoted argument kept whole ("" inside it is one quote)."""
    args = []
    for m in re.finditer(r'"((?:[^"]|"")*)"|(\S+)', line):
        args.append(m.group(1).replace('""', '"') if m.group(1) is not None else m.group(2))
    return args


def sections(source):
    """{section name: its source lines} of a page."""
    out, name = {}, None
    for line in source.splitlines():
        m = re.match(r"\.SH\s+\"?([^\"]+)\"?$", line)
        if m:
            name = m.group(1).strip()
            out[name] = []
        elif name:
            out[name].append(line)
    return out


def plain(text):
    """Source text with its escapes for dashes and fonts taken out, and each
    named character (\\(dq, \\[em]) as a quote: never a letter."""
    text = re.sub(r"\\\((..)|\\\[[^]]*\]", '"', text.replace("\\-", "-"))
    return re.sub(r"\\f[BIRP]", "", text)


def run_together(line):
    """The pairs of neighbouring arguments of an alternating-font macro line
    that print as one word: the first ending and the next beginning with a
    letter or a digit."""
    m = re.match(r"\.(\w+)\s+(.*)$", line)
    if not m or m.group(1) not in ALTERNATING:
        return []
    args = arguments(m.group(2))
    return [(a, b) for a, b in zip(args, args[1:]) if re.search(r"\w$", plain(a)) and re.match(r"\w", plain(b))]


def rendered(path):
    """The page as man shows it on a terminal, without bold or underline."""
    out = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", path], check=True, capture_output=True,
                         text=True, env=dict(os.environ, LC_ALL="C.UTF-8"))
    return out.stdout


def synopsis_options(path):
    """The options a page's SYNOPSIS names."""
    return set(re.findall(OPTION, plain("\n".join(sections(read(path))["SYNOPSIS"]))))


def items(path):
    """{option: the text of its OPTIONS item} of a page, each macro line's
    arguments as words, escapes taken out."""
    out, current = {}, None
    lines = sections(read(path))["OPTIONS"]
    for i, line in enumerate(lines):
        if line.startswith(".TP") and i + 1 < len(lines):
            named = re.findall(OPTION, plain(lines[i + 1]))
            current = named[0] if named else None
            if current:
                out[current] = []
            continue
        if current and not line.startswith(".TP"):
            m = re.match(r"\.\w+\s*(.*)$", line)
            out[current].append(" ".join(arguments(m.group(1))) if m else line)
    return {k: plain(" ".join(v)) for k, v in out.items()}


def page_exclusions(path):
    """The pairs of options a page says exclude each other: an item's "Not
    with A, B or C." and "Only one of A, B and C at a time, and none of them
    with D or E."."""
    pairs = set()
    for option, text in items(path).items():
        for group in re.findall(r"Not with (.*?)\.(?:\s|$)", text):
            pairs |= {frozenset((option, o)) for o in re.findall(OPTION, group)}
        for one, none in re.findall(r"Only one of (.*?) at a time(?:, and none of them with (.*?))?\.(?:\s|$)", text):
            ones = re.findall(OPTION, one)
            pairs |= {frozenset((a, b)) for a in ones for b in ones if a != b}
            pairs |= {frozenset((a, b)) for a in ones for b in re.findall(OPTION, none)}
    return pairs


class Rendering(unittest.TestCase):
    @unittest.skipIf(shutil.which("man") is None, "man is not installed")
    def test_man_warns_of_nothing(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        for page in PAGES:
            r = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                               capture_output=True, text=True, env=env)
            self.assertEqual((r.returncode, r.stderr), (0, ""), page)
            with open(page) as f:
                self.assertIn('"ombrix %s"' % VERSION, f.readline(), page)
            # Every JSON record a page shows keeps its quotes: with its
            # placeholders as values, it parses.
            text = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                  env=dict(env, MANWIDTH="200")).stdout
            text = re.sub(r"\x08.|.\x08", "", text)  # overstrike, where man still writes it
            for record in re.findall(r'\{".*?\}(?=[ .,;]|$)', text, re.M):
                json.loads(re.sub(r"\b(N|BLOCK)\b", "0", record.replace("{...}", "{}")))

    def test_groff_warns_of_nothing(self):
        for page in PAGES:
            out = subprocess.run(["groff", "-ww", "-z", "-man", page], capture_output=True, text=True)
            self.assertEqual((out.returncode, out.stderr), (0, ""), page)

    def test_mandoc_lint_finds_nothing(self):
        if shutil.which("mandoc") is None:
            self.skipTest("no mandoc (Debian: mandoc; ./dev installs it)")
        for page in PAGES:
            out = subprocess.run(["mandoc", "-T", "lint", "-W", "style", page], capture_output=True, text=True)
            self.assertEqual(out.stdout + out.stderr, "", page)

    def test_no_alternating_font_macro_runs_two_words_together(self):
        for page in PAGES:
            for number, line in enumerate(read(page).splitlines(), 1):
                self.assertEqual(run_together(line), [], "%s:%d: %s" % (page, number, line))

    def test_words_run_together_are_found(self):
        for line, pairs in (
                # ombrix(1)'s EXIT STATUS once: "(but --caches --pretty).Errorsareoneline..."
                (r'.BR "\-\-caches \-\-pretty" ). Errors are one line', [("Errors", "are"), ("are", "one"),
                                                                     ("one", "line")]),
                (r'.BR ombrix (1),', []),
                (r'.BR \-\-has ", " \-\-usable " and " \-\-why', []),
                (r'.RI \(dq NAME ": usable\(dq,"', []),
                (r'.BI \-\-has= NAME\fR.', []),
                (r'.IR N ,', []),
                (r'''.RB ( cpuid " \-r's ""CPU 2:"", AIDA64's ""CPU#002"" and"''', []),
                (r'.IR lib ombrix', [("lib", "ombrix")]),
                (r'.B \-\-caches \-\-pretty', [])):
            self.assertEqual(run_together(line), pairs, line)

    def test_no_synopsis_line_is_spread_by_justification(self):
        for page in PAGES:
            text = rendered(page)
            synopsis = re.search(r"^SYNOPSIS\n(.*?)^\S", text, re.S | re.M)
            self.assertIsNotNone(synopsis, page)
            for line in synopsis.group(1).splitlines():
                self.assertNotIn("  ", line.strip(), "%s: SYNOPSIS line spread: %r" % (page, line))


class Options(unittest.TestCase):
    def test_replay_refuses_together_exactly_the_options_its_page_says_exclude_each_other(self):
        dump = os.path.join(CPUID, "laptop.aida.txt")
        # A value for each option that takes one, as --help shows it.
        values = {"--cpu": "0", "--cflags": "gcc-12", "--cpuinfo": "/proc/cpuinfo", "--mhz": "0", "--logical": "1",
                  "--physical": "1"}
        options = sorted(help_options(run(REPLAY, "--help").stdout) - {"--help", "-h", "--version"})
        refused = set()
        for i, a in enumerate(options):
            for b in options[i + 1:]:
                out = run(REPLAY, *["%s=%s" % (o, values[o]) if o in values else o for o in (a, b)], dump)
                if out.returncode == 2 and "exclude each other" in out.stderr:
                    refused.add(frozenset((a, b)))
        said = page_exclusions(os.path.join(MANDIR, "ombrix-replay.1"))
        self.assertIn(frozenset(("--level", "--cflags")), refused)
        self.assertEqual(sorted(" ".join(sorted(p)) for p in refused - said), [],
                         "refused together, the page does not say so")
        self.assertEqual(sorted(" ".join(sorted(p)) for p in said - refused), [],
                         "the page says these exclude each other, the program takes them")

    def test_help_and_the_page_name_the_same_options(self):
        for program, path in PROGRAMS.items():
            listed = help_options(run(path, "--help").stdout)
            self.assertIn("--version", listed, program)
            page = os.path.join(MANDIR, program + ".1")
            for where, named in (("SYNOPSIS", synopsis_options(page)), ("OPTIONS", man_options(program + ".1"))):
                self.assertEqual(sorted(listed - named), [], "%s --help lists, its page's %s lacks" % (program, where))
                self.assertEqual(sorted(named - listed), [], "%s's page's %s names, --help lacks" % (program, where))


if __name__ == "__main__":
    unittest.main(verbosity=2)

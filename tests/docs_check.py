"""The README and docs/ as a reader follows them: every relative link goes to
a file that exists, every #anchor to a heading of that page (GitHub's slugs),
the commit the FetchContent example pins exists in this repository, and every
sample of a program's output stands in a block that bench/figures.py writes
(after a "<!-- sample: NAME -->" marker, on a page that names the machine),
none left over from elsewhere.

usage: docs_check.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import unittest

SOURCE = sys.argv.pop(1)
PAGES = [os.path.join(SOURCE, "README.md")] + sorted(
    os.path.join(SOURCE, "docs", n) for n in os.listdir(os.path.join(SOURCE, "docs")) if n.endswith(".md"))
# The page figures.py writes whole, and the one that writes the samples.
FIGURES_PAGE = os.path.join(SOURCE, "docs", "figures.md")
# bench/ is no package: figures.py is loaded from its path.
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import figures  # noqa: E402


def prose(path):
    """The page without its code blocks and code spans, where a [x](y) is no link."""
    with open(path) as f:
        text = re.sub(r"^```.*?^```", "", f.read(), flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    """The anchors GitHub gives a page's headings: lower case, punctuation but
    '-' and '_' dropped, blanks as '-', a repeat numbered."""
    seen, out = {}, set()
    with open(path) as f:
        text = re.sub(r"^```.*?^```", "", f.read(), flags=re.S | re.M)
    for heading in re.findall(r"^#{1,6} (.+)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        out.add(slug if n == 0 else "%s-%d" % (slug, n))
    return out


class Links(unittest.TestCase):
    def test_every_relative_link_and_anchor_resolves(self):
        checked = 0
        for page in PAGES:
            for target in re.findall(r"\]\(([^)\s]+)\)", prose(page)):
                if re.match(r"[a-z]+:", target):
                    continue  # another site: not this project's to keep
                path, _, anchor = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                name = "%s: %s" % (os.path.relpath(page, SOURCE), target)
                self.assertTrue(os.path.exists(where), name)
                if anchor:
                    self.assertIn(anchor, anchors(where), name)
                checked += 1
        self.assertGreater(checked, 30)

    def test_every_page_is_reached_from_the_readme(self):
        linked = set()
        for page in PAGES:
            for target in re.findall(r"\]\(([^)#\s]+)", prose(page)):
                linked.add(os.path.normpath(os.path.join(os.path.dirname(page), target)))
        for page in PAGES[1:]:
            self.assertIn(page, linked, page)

    def test_the_fetchcontent_example_names_a_commit_of_this_repository(self):
        with open(os.path.join(SOURCE, "docs", "install.md")) as f:
            tag = re.search(r"GIT_TAG (\S+)\)", f.read()).group(1)
        if not os.path.exists(os.path.join(SOURCE, ".git")):
            self.skipTest("not a git checkout (a package build's copy): %s not looked up" % tag)
        r = subprocess.run(["git", "-C", SOURCE, "cat-file", "-e", tag + "^{commit}"], capture_output=True)
        self.assertEqual(r.returncode, 0, "GIT_TAG %s is no commit here" % tag)


def fenced_blocks(path):
    """Each fenced block of a page: the sample marker on the line before its
    opening fence (or None), its opening fence's line number, its lines."""
    with open(path) as f:
        lines = f.read().splitlines()
    out, i = [], 0
    while i < len(lines):
        if lines[i].startswith("```"):
            end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("```")), len(lines))
            marker = re.fullmatch(r"<!-- sample: (.+) -->", lines[i - 1]) if i else None
            out.append((marker.group(1) if marker else None, i + 1, lines[i + 1:end]))
            i = end
        i += 1
    return out


def shows_output(lines):
    """Whether a block shows what a program printed: a prompt line of ours
    ($ ... ombrix..., >>>) followed by a line that is no prompt, a
    Prometheus series, a report or record line, or a call whose comment
    gives its value."""
    for i, line in enumerate(lines):
        after = lines[i + 1] if i + 1 < len(lines) else None
        if re.match(r"\$ .*\bombrix", line) and after is not None and not after.startswith("$ "):
            return True
        if line.startswith(">>> ") and after is not None and not after.startswith((">>> ", "... ")):
            return True
        if re.match(r"ombrix_cpu_\w+(\{.*\})? \S+$", line) or re.match(r'\{"(vendor|dump|cpu|cpus)":', line):
            return True
        if re.search(r"\bombrix\.\w.*#\s*[(\[]?([\"']|\d|True\b|False\b)", line):
            return True
    return False


class Samples(unittest.TestCase):
    def test_each_page_marks_the_samples_figures_writes_and_names_their_machine(self):
        for page in PAGES:
            if page == FIGURES_PAGE:
                continue
            name = os.path.relpath(page, SOURCE)
            with open(page) as f:
                text = f.read()
            wanted = [n for n, _ in figures.SAMPLES.get(name, [])]
            marked = re.findall(r"^<!-- sample: (.+?) -->$", text, re.M)
            self.assertEqual([m for m in marked if m != "machine"], wanted, name)
            in_blocks = [m for m, _, _ in fenced_blocks(page) if m]
            self.assertEqual(in_blocks, wanted, "%s: a marker not right before its fenced block" % name)
            machine = re.findall(r"^<!-- sample: machine -->\n(.*)$", text, re.M)
            if wanted:
                self.assertEqual(len(machine), 1, "%s: no one line naming the samples' machine" % name)
                self.assertRegex(machine[0], r"family \d+ model \d+ \(.+\).*\]\((docs/)?figures\.md\)", name)
                self.assertRegex(machine[0], r"\d{4}-\d\d-\d\d", name)
            else:
                self.assertEqual(machine, [], "%s: names a machine but shows no sample" % name)
        self.assertEqual(sorted(set(figures.SAMPLES) - {os.path.relpath(p, SOURCE) for p in PAGES}), [])

    def test_no_unmarked_block_shows_a_programs_output(self):
        checked = 0
        for page in PAGES:
            if page == FIGURES_PAGE:
                continue
            for marker, line, lines in fenced_blocks(page):
                if marker is None:
                    checked += 1
                    self.assertFalse(shows_output(lines), "%s:%d: output outside a sample block: %s"
                                     % (os.path.relpath(page, SOURCE), line, "\n".join(lines[:3])))
        self.assertGreater(checked, 10)

    def test_the_figures_page_names_its_machine(self):
        with open(FIGURES_PAGE) as f:
            text = f.read()
        self.assertRegex(text, r"\A# .*\n\nMade by `\./dev figures` on \d{4}-\d\d-\d\d, on family \d+ model \d+")
        self.assertRegex(text, r"\n```\nprocessor: .* family \d+ model \d+ stepping \d+ \(.*\)\n")

    def test_what_counts_as_output(self):
        cases = [
            (["$ ombrix --levels          # a guest", "x86-64: supported"], True),
            (["$ ombrix-replay tests/fixtures/cpuid/bad-malformed.txt", "ombrix-replay: bad:3: malformed"], True),
            (['{"dump":"alder-lake.aida.txt","cpu":1,"report":{"vendor":"GenuineIntel",...}}'], True),
            (['ombrix_cpu_info{vendor="AuthenticAMD"} 1'], True),
            (["ombrix_cpu_x86_64_level 4"], True),
            ([">>> ombrix.level()", "'x86-64-v4'"], True),
            (['ombrix.level()                    # "x86-64-v3": the x86-64 level'], True),
            (['ombrix.march(), ombrix.level()      # ("znver5", "x86-64-v4") on a Zen 5'], True),
            (["$ ombrix --usable avx2 >/dev/null && exec ./app-avx2", "$ make -j\"$(ombrix --available)\""], False),
            (["ombrix-replay --all --mhz 0 --logical 1 --physical 1 corpus/*.txt > corpus.jsonl"], False),
            (["ombrix-replay [--cpu N | --all] [--level | --march] DUMP..."], False),
            (['import ombrix', 'if ombrix.usable("avx2"):  # bool; ValueError for a name it does not know'], False),
            (['ombrix.load("/opt/ombrix/lib/libombrix.so.1")   # a particular copy, if needed'], False),
        ]
        for lines, expected in cases:
            with self.subTest(lines[0]):
                self.assertEqual(shows_output(lines), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""The README and docs/ as a reader follows them: every relative link goes to
a file that exists, every #anchor to a heading of that page (GitHub's slugs),
and the commit the FetchContent example pins exists in this repository.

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


if __name__ == "__main__":
    unittest.main(verbosity=2)

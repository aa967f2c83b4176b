"""The package's type hints as a type checker reads them: mypy --strict is
clean over the package and a client of every public name, and rejects each
wrong use of tests/typing/wrong.py.

usage: test_python_types.py PYTHON_BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

PACKAGE_DIR = os.path.abspath(sys.argv.pop(1))
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing")
MYPY = shutil.which("mypy")


def mypy(*files):
    env = dict(os.environ, MYPYPATH=PACKAGE_DIR)
    return subprocess.run([MYPY, "--strict", "--no-incremental", "--cache-dir", os.devnull, *files],
                          capture_output=True, text=True, env=env, cwd=PACKAGE_DIR)


@unittest.skipIf(MYPY is None, "mypy is not installed (Debian: apt-get install mypy)")
class Types(unittest.TestCase):
    def test_package_and_client_are_clean(self):
        r = mypy(os.path.join(PACKAGE_DIR, "ombrix"), os.path.join(HERE, "client.py"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_wrong_uses_are_rejected(self):
        r = mypy(os.path.join(HERE, "wrong.py"))
        self.assertEqual(r.returncode, 1, r.stdout)
        with open(os.path.join(HERE, "wrong.py")) as f:
            wrong = [i for i, line in enumerate(f, 1) if line and not line.startswith(('"', "import"))
                     and line.strip()]
        flagged = {int(line.split(":")[1]) for line in r.stdout.splitlines() if ": error:" in line}
        self.assertEqual(flagged, set(wrong), r.stdout)
        self.assertIn('Incompatible types in assignment (expression has type "bool", variable has type "str")',
                      r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)

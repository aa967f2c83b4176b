"""The real library on a system whose /proc/cpuinfo is not the usual one: a
client runs in a private mount namespace where a fixture is bind-mounted over
the file, or where /proc is an empty tmpfs (no file at all).

usage: test_strange_system.py CLIENT FIXTURES_DIR
"""
import json
import os
import subprocess
import sys
import unittest

from mount_namespace import namespace_command

CLIENT, FIXTURES = sys.argv.pop(1), sys.argv.pop(1)
CPUINFO = os.path.join(FIXTURES, "cpuinfo")


PREFIX, WHY = namespace_command()


@unittest.skipIf(PREFIX is None, "no private mount namespace can be made here (%s)" % WHY)
class StrangeCpuinfo(unittest.TestCase):
    def client(self, setup, *args):
        r = subprocess.run(PREFIX + ["sh", "-c", setup + ' && exec "$0"', CLIENT] + list(args),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        line, logical = r.stdout.splitlines()
        report = json.loads(line)
        self.assertEqual(len(report), 17)
        self.assertEqual(report["logical_cores"], int(logical))
        return report

    def with_fixture(self, name):
        return self.client('mount --bind "$1" /proc/cpuinfo', os.path.join(CPUINFO, name))

    def test_missing_file(self):
        report = self.client("mount -t tmpfs none /proc && ! test -e /proc/cpuinfo")
        self.assertEqual(report["physical_cores"], report["logical_cores"])

    def test_fixtures(self):
        for name, physical in (("two_packages.txt", 16), ("many_pairs.txt", 1024), ("no_core_id.txt", None),
                               ("one_huge_line.txt", None)):
            report = self.with_fixture(name)
            want = report["logical_cores"] if physical is None else physical
            self.assertEqual(report["physical_cores"], want, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)

"""ombrix-dump: a dump of this machine, replayed, is this machine, and holds the
leaves and the processors the cpuid tool and the affinity mask say.

usage: test_ombrix_dump.py BUILD_DIR FIXTURES_DIR VERSION
"""
import json
import os
import re
import shutil
import unittest

from common import (CPUID_KEYS, DUMP, FIXED, OMBRIX, REPLAY, blocks_of, parse_report, run)


class DumpRoundTrip(unittest.TestCase):
    """A dump of this machine, replayed, gives this machine's report."""

    def assert_replays_live(self, dump_text):
        live = parse_report(self, run(OMBRIX).stdout)
        r = run(REPLAY, "-", stdin=dump_text)
        self.assertEqual(r.returncode, 0, r.stderr)
        replayed = parse_report(self, r.stdout)
        for key in CPUID_KEYS + ["physical_cores", "logical_cores"]:
            self.assertEqual(replayed[key], live[key], key)

    @unittest.skipIf(os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0, "valgrind answers CPUID itself")
    def test_ombrix_dump(self):
        r = run(DUMP)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("CPU:\n   0x00000000 0x00: eax=0x"))
        self.assert_replays_live(r.stdout)

    @unittest.skipIf(shutil.which("cpuid") is None, "Debian's cpuid tool is not installed (Debian: apt-get install cpuid)")
    def test_cpuid_tool(self):
        r = run("cpuid", "-r", "-1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_replays_live(r.stdout)

    @unittest.skipIf(shutil.which("cpuid") is None, "Debian's cpuid tool is not installed (Debian: apt-get install cpuid)")
    @unittest.skipIf(os.environ.get("LD_PRELOAD", "").find("valgrind") >= 0, "valgrind answers CPUID itself")
    def test_the_same_leaves_as_the_cpuid_tool(self):
        # Every leaf of the basic and extended ranges, the last of each too.
        def leaves(text):
            found = {int(m, 16) for m in re.findall(r"^\s+0x([0-9a-f]{8}) 0x", text, re.M)}
            return {leaf for leaf in found if leaf < 0x10000000 or 0x80000000 <= leaf < 0x80860000}
        ours, theirs = leaves(run(DUMP).stdout), leaves(run("cpuid", "-r", "-1").stdout)
        self.assertEqual(ours, theirs)
        self.assertIn(max(leaf for leaf in ours if leaf < 0x40000000), ours)

    @unittest.skipIf(shutil.which("cpuid") is None, "Debian's cpuid tool is not installed (Debian: apt-get install cpuid)")
    def test_every_processor_against_the_cpuid_tool(self):
        ours, theirs = run(DUMP, "--all"), run("cpuid", "-r")
        self.assertEqual((ours.returncode, ours.stderr), (0, ""))
        self.assertEqual(theirs.returncode, 0, theirs.stderr)
        # One block per processor this process may run on, with its own APIC
        # ID. cpuid reads every processor through /dev/cpu whatever the mask:
        # of its blocks, those of the mask.
        mask = os.sched_getaffinity(0)
        apic = blocks_of(ours.stdout)
        self.assertEqual(sorted(apic), sorted(mask))
        theirs_text = "".join(b for b in re.split(r"(?m)^(?=CPU \d+:$)", theirs.stdout)
                              if re.match(r"CPU (\d+):", b) and int(re.match(r"CPU (\d+):", b).group(1)) in mask)
        self.assertEqual(apic, blocks_of(theirs_text))
        # Block by block, every field that CPUID decides.
        reports = []
        for text in (ours.stdout, theirs_text):
            r = run(REPLAY, "--all", *FIXED, "-", stdin=text)
            self.assertEqual(r.returncode, 0, r.stderr)
            reports.append([json.loads(line)["report"] for line in r.stdout.splitlines()])
        self.assertEqual(len(reports[0]), len(apic))
        self.assertEqual(reports[0], reports[1])

    @unittest.skipIf(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                     "needs taskset and two processors")
    def test_only_the_processors_it_was_given(self):
        # Never wider than the starting mask, and no note for the others.
        last = max(os.sched_getaffinity(0))
        r = run("taskset", "-c", str(last), DUMP, "--all")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(list(blocks_of(r.stdout)), [last])
        # Blocks are numbered by position: block 0 is that processor, and
        # block 1 does not exist, which the message says in those words.
        self.assertEqual(run(REPLAY, *FIXED, "--cpu", "0", "-", stdin=r.stdout).returncode, 0)
        r = run(REPLAY, *FIXED, "--cpu", "1", "-", stdin=r.stdout)
        self.assertEqual((r.returncode, r.stderr), (2, "ombrix-replay: standard input: no processor block 1: "
                                                       "the dump holds 1 block, numbered from 0 by position\n"))

    @unittest.skipIf(shutil.which("taskset") is None or len(os.sched_getaffinity(0)) < 2,
                     "needs taskset and two processors")
    def test_replay_keeps_the_dumps_processor_numbers(self):
        # The last two processors of the mask: on most machines not 0 and 1.
        cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[-2:])
        dump = run("taskset", "-c", cpus, DUMP, "--all")
        self.assertEqual((dump.returncode, dump.stderr), (0, ""))
        live = [json.loads(line) for line in run("taskset", "-c", cpus, OMBRIX, "--all").stdout.splitlines()]
        for option, key in (("--all", "report"), ("--level", "level"), ("--march", "march")):
            r = run(REPLAY, *FIXED, "--all", option, "-", stdin=dump.stdout) if option != "--all" else \
                run(REPLAY, *FIXED, "--all", "-", stdin=dump.stdout)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual([json.loads(line)["cpu"] for line in r.stdout.splitlines()],
                             [record["cpu"] for record in live], option)
        ours = json.loads(run(REPLAY, *FIXED, "--kinds", "-", stdin=dump.stdout).stdout.splitlines()[0])
        theirs = json.loads(run("taskset", "-c", cpus, OMBRIX, "--kinds").stdout.splitlines()[0])
        self.assertEqual(ours["cpus"], theirs["cpus"])
        # Headers without numbers ("CPU:"): the blocks' positions, as before.
        unnumbered = re.sub(r"(?m)^CPU \d+:$", "CPU:", dump.stdout)
        r = run(REPLAY, *FIXED, "--all", "--level", "-", stdin=unnumbered)
        self.assertEqual([json.loads(line)["cpu"] for line in r.stdout.splitlines()], [0, 1])


if __name__ == "__main__":
    unittest.main(verbosity=2)

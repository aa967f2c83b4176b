"""The report where fleets collect machine facts, with the real engines:
Prometheus' node exporter (its textfile collector) and Ansible (a local fact).
Each engine is started here, on the loopback address, and stopped by its
process id; a test skips with the reason where its engine is not installed.

usage: test_fleet.py BUILD_DIR
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

BUILD = sys.argv.pop(1)
OMBRIX = os.path.join(BUILD, "ombrix")
FACT = os.path.join(BUILD, "fleet", "ombrix.fact")
HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "fleet", "ombrix.rules.yml")
EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")


def report():
    return json.loads(subprocess.run([OMBRIX], capture_output=True, text=True, check=True).stdout)


# The level and the usable features as the program answers them one by one
# (the hypervisor bit is no instruction set: the fleet's files leave it out).
LEVEL, MARCH, HYPERVISOR = (subprocess.run([OMBRIX, option], capture_output=True, text=True,
                                           check=True).stdout.strip()
                            for option in ("--level", "--march", "--hypervisor"))
# The caches, as --caches lists them.
CACHES = [json.loads(line) for line in subprocess.run([OMBRIX, "--caches"], capture_output=True, text=True,
                                                      check=True).stdout.splitlines()]
# The counts of the places --topology lists: distinct packages, (package, die)
# and (package, core) pairs, processors, and cores of each kind where one is known.
PLACES = [json.loads(line) for line in subprocess.run([OMBRIX, "--topology"], capture_output=True, text=True,
                                                      check=True).stdout.splitlines()]
TOPOLOGY = {"packages": len({p["package"] for p in PLACES}),
            "dies": len({(p["package"], p["die"]) for p in PLACES}),
            "cores": len({(p["package"], p["core"]) for p in PLACES}),
            "threads": len(PLACES)}
if any("kind" in p for p in PLACES):
    for kind in ("performance", "efficiency"):
        TOPOLOGY[kind + "_cores"] = len({(p["package"], p["core"]) for p in PLACES if p.get("kind") == kind})
# hypervisor names no instructions: it is in neither usable list.
USABLE = [n for n in subprocess.run([OMBRIX, "--list"], capture_output=True, text=True).stdout.split()
          if n != "hypervisor" and subprocess.run([OMBRIX, "--usable", n], capture_output=True).returncode == 0]
HAS = [n for n in subprocess.run([OMBRIX, "--list"], capture_output=True, text=True).stdout.split()
       if subprocess.run([OMBRIX, "--has", n], capture_output=True).returncode == 0]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def series(text):
    """{series: value} of a Prometheus text exposition, comments left out; the
    values as numbers, since an exposition may write 1048576 as 1.048576e+06."""
    return {k: float(v) for k, v in (line.rsplit(" ", 1) for line in text.splitlines()
                                     if line and not line.startswith("#"))}


UNIT = os.path.join(BUILD, "fleet", "ombrix-textfile.service")


def install_fleet_files(stage, prefix):
    """The Tools component installed under stage (as DESTDIR) for prefix:
    {file name: path} of the unit and the fact. A configuration with absolute
    directories installs only to its own prefix; then that one is used."""
    def install(p):
        return subprocess.run(["cmake", "--install", BUILD, "--prefix", p, "--component", "Tools"],
                              capture_output=True, text=True, env=dict(os.environ, DESTDIR=stage))
    r = install(prefix)
    if r.returncode != 0 and "absolute" in r.stdout + r.stderr:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            prefix = re.search(r"^CMAKE_INSTALL_PREFIX:\w+=(.*)$", f.read(), re.M).group(1)
        r = install(prefix)
    if r.returncode != 0:
        raise AssertionError("cmake --install failed: " + r.stdout + r.stderr)
    found = {}
    for top, _, files in os.walk(stage):
        for name in files:
            if name in ("ombrix-textfile.service", "ombrix.fact"):
                found[name] = os.path.join(top, name)
    return prefix, found


def syscall_sets():
    """{"@name": {system calls}} as this systemd knows its groups, each
    group's nested groups expanded."""
    text = subprocess.run(["systemd-analyze", "syscall-filter"], capture_output=True, text=True,
                          check=True).stdout
    groups, current = {}, None
    for line in text.splitlines():
        word = line.strip()
        if line.startswith("@"):
            current = groups.setdefault(word, [])
        elif not word:
            current = None
        elif current is not None and not word.startswith("#"):
            current.append(word)

    def expand(name):
        return set().union(*[expand(w) if w.startswith("@") else {w} for w in groups.get(name, [])])
    return {name: expand(name) for name in groups}


def unit_filter(path):
    """The system calls a unit's SystemCallFilter= lines let through: the
    first allow list, less every ~ list, in their order."""
    sets, allowed = syscall_sets(), None
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key != "SystemCallFilter":
                continue
            deny = value.startswith("~")
            names = set()
            for word in value.lstrip("~").split():
                names |= sets[word] if word.startswith("@") else {word}
            allowed = (allowed or set()) - names if deny else (allowed or set()) | names
    return allowed


@unittest.skipIf(shutil.which("systemd-analyze") is None,
                 "systemd-analyze is not installed (Debian: apt-get install systemd)")
class TextfileUnit(unittest.TestCase):
    """The textfile service as confined as systemd allows, and still able to
    do its job."""

    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.TemporaryDirectory()
        cls.prefix, files = install_fleet_files(cls.stage.name, "/opt/ombrix-elsewhere")
        cls.installed_unit, cls.installed_fact = files["ombrix-textfile.service"], files["ombrix.fact"]

    @classmethod
    def tearDownClass(cls):
        cls.stage.cleanup()

    def test_exposure_is_safe(self):
        for unit in (UNIT, self.installed_unit):
            r = subprocess.run(["systemd-analyze", "security", "--offline=true", "--no-pager", unit],
                               capture_output=True, text=True)
            m = re.search(r"Overall exposure level for \S+: ([0-9.]+) (\w+)", r.stdout)
            self.assertIsNotNone(m, r.stdout + r.stderr)
            self.assertLessEqual(float(m.group(1)), 1.0, "\n".join(
                line for line in r.stdout.splitlines() if line.lstrip().startswith("\u2717")))

    def test_verify_is_clean(self):
        # The build tree's unit runs the ombrix built here, so its command exists.
        r = subprocess.run(["systemd-analyze", "verify", "--man=no", UNIT], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        # Installed, both run the ombrix of the prefix the install was given,
        # whatever the configured one.
        with open(self.installed_unit) as f:
            exec_start = next(line for line in f if line.startswith("ExecStart="))
        self.assertTrue(exec_start.startswith("ExecStart=%s/" % self.prefix), exec_start)
        self.assertRegex(exec_start, r"^ExecStart=/\S+/bin/ombrix --textfile ")
        tool = exec_start.split("=", 1)[1].split()[0]
        with open(self.installed_fact) as f:
            fact = f.read()
        self.assertEqual(fact.count('"%s" --fact' % tool), 2, fact)

    @unittest.skipIf(shutil.which("strace") is None, "strace is not installed (Debian: apt-get install strace)")
    def test_every_system_call_is_inside_the_filter(self):
        with open(OMBRIX, "rb") as f:
            program = f.read()
        if b"__asan_init" in program or b"__tsan_init" in program:
            self.skipTest("a sanitized build makes its sanitizer's system calls too")
        allowed = unit_filter(UNIT)
        self.assertIsNotNone(allowed, "the unit has no SystemCallFilter=")
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "strace")
            r = subprocess.run(["strace", "-f", "-qq", "-c", "-U", "name", "-o", log, OMBRIX, "--textfile",
                                os.path.join(d, "ombrix.prom")], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stderr), (0, ""))
            with open(log) as f:
                used = {line.split()[0] for line in f if line.strip() and not line.startswith(("-", "syscall"))}
        used.discard("total")
        self.assertIn("rename", used)  # the log was read
        self.assertEqual(sorted(used - allowed), [])


@unittest.skipIf(EXPORTER is None, "Prometheus' node exporter is not installed "
                                   "(Debian: apt-get install prometheus-node-exporter)")
class NodeExporter(unittest.TestCase):
    def test_scrape_finds_the_report(self):
        live = report()
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([OMBRIX, "--textfile", os.path.join(d, "ombrix.prom")])
            self.assertEqual(r.returncode, 0)
            port = free_port()
            exporter = subprocess.Popen(
                [EXPORTER, "--web.listen-address=127.0.0.1:%d" % port, "--collector.disable-defaults",
                 "--collector.textfile", "--collector.textfile.directory=" + d],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                text = None
                for _ in range(100):  # up to 10 s for it to listen
                    try:
                        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=2) as resp:
                            text = resp.read().decode()
                        break
                    except OSError:
                        if exporter.poll() is not None:
                            break
                        time.sleep(0.1)
                self.assertIsNotNone(text, exporter.stderr.read().decode() if exporter.poll() is not None else
                                     "no answer on port %d" % port)
            finally:
                os.kill(exporter.pid, signal.SIGTERM)
                exporter.wait(timeout=10)
                exporter.stderr.close()
        got = series(text)
        info = ('ombrix_cpu_info{brand="%s",family="%d",hypervisor="%s",march="%s",model="%d",stepping="%d",'
                'vendor="%s"}' % (live["brand"], live["family"], HYPERVISOR, MARCH, live["model"], live["stepping"],
                                  live["vendor"]))
        self.assertEqual(got.get(info), 1, [k for k in got if k.startswith("ombrix")])
        self.assertEqual(got['ombrix_cpu_cores{kind="logical"}'], live["logical_cores"])
        self.assertEqual(got['ombrix_cpu_cores{kind="physical"}'], live["physical_cores"])
        for level in ("l1d", "l1i", "l2", "l3"):  # a cache of size 0 has no series
            want = live[level + "_kb"] * 1024 or None
            self.assertEqual(got.get('ombrix_cpu_cache_bytes{level="%s"}' % level), want, level)
        for name in live["features"]:
            self.assertEqual(got['ombrix_cpu_feature{name="%s"}' % name], 1, name)
        for name in subprocess.run([OMBRIX, "--list"], capture_output=True, text=True).stdout.split():
            self.assertEqual(got['ombrix_cpu_feature{name="%s"}' % name], int(name in HAS), name)
            if name != "hypervisor":
                self.assertEqual(got['ombrix_cpu_feature_usable{name="%s"}' % name], int(name in USABLE), name)
        self.assertNotIn('ombrix_cpu_feature_usable{name="hypervisor"}', got)
        self.assertEqual(got['ombrix_cpu_feature{name="hypervisor"}'], live["hypervisor"])
        # The collector found the file and read it without error.
        self.assertEqual(got.get('node_textfile_scrape_error'), 0)


def facts_dir(d):
    """A facts directory in d holding the fact, as a user copies it there."""
    facts = os.path.join(d, "facts.d")
    os.mkdir(facts)
    shutil.copy(FACT, os.path.join(facts, "ombrix.fact"))
    return facts


def assert_the_fact(test, ours, live):
    """What either engine gathered is the report with the level, the names
    the usable features, the caches and the topology's counts added (the keys compared as a set: Ansible sorts
    them)."""
    test.assertEqual(ours["vendor"], live["vendor"])
    test.assertEqual(ours["features"], live["features"])
    test.assertEqual(sorted(ours), sorted(list(live) + ["x86_64_level", "march", "hypervisor_name", "has", "usable",
                                                        "caches", "topology"]))
    test.assertEqual(ours["x86_64_level"], LEVEL)
    test.assertEqual((ours["march"], ours["hypervisor_name"]), (MARCH, HYPERVISOR))
    test.assertEqual(ours["hypervisor"], live["hypervisor"])  # the report's bit stays
    test.assertEqual(ours["usable"], USABLE)
    test.assertEqual(ours["caches"], CACHES)
    test.assertEqual(ours["topology"], TOPOLOGY)
    test.assertEqual(ours["has"], HAS)


@unittest.skipIf(shutil.which("ansible") is None, "Ansible is not installed (Debian: apt-get install ansible-core)")
class AnsibleFact(unittest.TestCase):
    def test_setup_gathers_the_report(self):
        live = report()
        with tempfile.TemporaryDirectory() as d:
            facts = facts_dir(d)
            env = dict(os.environ, HOME=d, ANSIBLE_LOCAL_TEMP=os.path.join(d, "tmp"),
                       ANSIBLE_NOCOLOR="1", ANSIBLE_INVENTORY_UNPARSED_WARNING="0",
                       ANSIBLE_LOCALHOST_WARNING="0", ANSIBLE_PYTHON_INTERPRETER=sys.executable)
            r = subprocess.run(["ansible", "localhost", "-c", "local", "-m", "setup",
                                "-a", "fact_path=%s filter=ansible_local" % facts],
                               capture_output=True, text=True, env=env, cwd=d, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The ad-hoc command's own output: "localhost | SUCCESS => {...}".
        head, _, body = r.stdout.partition(" => ")
        self.assertEqual(head.strip(), "localhost | SUCCESS", r.stdout)
        facts = json.loads(body)["ansible_facts"]
        assert_the_fact(self, facts["ansible_local"]["ombrix"], live)


@unittest.skipIf(shutil.which("facter") is None, "Puppet's Facter is not installed (Debian: apt-get install facter)")
class FacterFact(unittest.TestCase):
    def test_external_fact_gives_the_report(self):
        live = report()
        with tempfile.TemporaryDirectory() as d:
            facts = facts_dir(d)
            env = dict(os.environ, HOME=d)
            r = subprocess.run(["facter", "--json", "--external-dir", facts, "ombrix"],
                               capture_output=True, text=True, env=env, cwd=d, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            assert_the_fact(self, json.loads(r.stdout)["ombrix"], live)
            r = subprocess.run(["facter", "--external-dir", facts, "ombrix.x86_64_level"],
                               capture_output=True, text=True, env=env, cwd=d, timeout=120)
            self.assertEqual(r.stdout, LEVEL + "\n", r.stderr)


@unittest.skipIf(shutil.which("promtool") is None, "promtool is not installed (Debian: apt-get install prometheus)")
class PrometheusRules(unittest.TestCase):
    def test_the_rules_pass_their_unit_tests(self):
        r = subprocess.run(["promtool", "check", "rules", RULES], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        tests = os.path.join(HERE, "fixtures", "prometheus", "ombrix.rules.test.yml")
        r = subprocess.run(["promtool", "test", "rules", os.path.basename(tests)], capture_output=True,
                           text=True, cwd=os.path.dirname(tests))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("SUCCESS", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)

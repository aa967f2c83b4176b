"""Writes docs/figures.md and every sample that the README and docs/ show:
the figures of the machine it runs on (what the machine is, the tools'
answers, the benchmarks, the accuracy of the clock, the memory test's stack
figure, the textfile unit's exposure and, given the log of a CI run on the
same machine, each step's time and counts), and each page's samples, in the
fenced blocks after its "<!-- sample: NAME -->" markers, with the line after
its "<!-- sample: machine -->" marker saying which machine and day they are
of. Every figure and every sample is what a program printed in this run, one
run of the command shown; nothing is typed in. The same command asked twice
(the report in the README and in docs/figures.md) is run once.

usage: figures.py BUILD_DIR [CI_LOG]   (./dev figures [CI_LOG] builds first)
"""
import datetime
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def console(*commands):
    """A terminal's view: each (command, comment) as typed at a `$` prompt, run
    by bash in the tree with the build's programs first on PATH, then what it
    wrote, standard output and error as they came."""
    return ("console", "console", commands)


def python(*lines):
    """An interactive interpreter's view: each line at a `>>>` prompt, run in
    one interpreter over the build's module, then what the prompt prints."""
    return ("python", "pycon", lines)


def output(command, lang="", keep=None):
    """One command's standard output alone, or the lines of it that keep
    accepts."""
    return ("output", lang, (command, keep))


def some_series(line):
    """The README's few Prometheus series: no comments, two features' lines."""
    return not line.startswith("#") and ("feature" not in line or 'name="avx2"' in line or 'name="rdseed"' in line)


# The samples of each page, in the page's order: NAME, then how it is made.
SAMPLES = {
    "README.md": [
        ("ombrix", output("ombrix", "json")),
        ("ombrix --has", console(("ombrix --has avx2", "1, 0 or -1; exit 0, 1 or 2"),
                                 ("ombrix --why rdseed", "a kernel may clear a flag for an erratum"),
                                 ("ombrix --level", "the x86-64 level: every compiler takes it"),
                                 ("ombrix --march", "GCC 15's name for it"),
                                 ("ombrix --available", "the processors this process may use, quota included"))),
        ("ombrix-replay", console(("ombrix-replay --march tests/fixtures/cpuid/laptop.aida.txt", ""),
                                  ("ombrix-replay --cflags gcc-12 tests/fixtures/cpuid/laptop.aida.txt", ""),
                                  ("ombrix-replay --level --all tests/fixtures/cpuid/laptop.aida.txt", ""))),
        ("python", python("import ombrix",
                          'ombrix.usable("avx2")               # bool; ValueError for a name it does not know',
                          'ombrix.report()["l3_kb"]            # the report as a typed dict (sleeps 50 ms)',
                          "ombrix.march(), ombrix.level()")),
        ("ombrix --prometheus", output("ombrix --prometheus", keep=some_series)),
    ],
    "docs/tools.md": [
        ("ombrix --help", console(("ombrix --help", ""))),
        ("ombrix --why", console(("ombrix --why rdseed", ""), ("ombrix --why avx2", ""))),
        ("ombrix --why amx-tile", console(("ombrix --why amx-tile", ""),)),
        ("ombrix --levels", console(("ombrix --levels", ""))),
        ("ombrix --cflags", console(("ombrix --cflags gcc-12", ""), ("ombrix --cflags clang-22", ""))),
        ("ombrix --caches", console(("ombrix --caches | sed -n '1p;$p'", ""),
                                    ("ombrix --caches --pretty | sed -n '1,2p;$p'", ""))),
        ("ombrix --caches under taskset", console(("taskset -c 4-7 ombrix --caches --pretty | tail -1", ""),)),
        ("lscpu -C", console(("lscpu -C", ""), ("ombrix --caches | wc -l", ""))),
        ("ombrix --topology", console(("ombrix --topology | sed -n '1p;$p'", ""),
                                      ("ombrix --topology --pretty | sed -n '1,3p;$p'", ""))),
        ("ombrix-replay --topology", console(
            ("ombrix-replay --topology tests/fixtures/cpuid/alder-lake-all.cpuid-r.txt | sed -n '15,18p'", ""),)),
        ("ombrix-replay --all", console(
            ("ombrix-replay --all --mhz 0 --logical 1 --physical 1 tests/fixtures/cpuid/alder-lake.aida.txt | cut -c -100",
             ""),)),
        ("ombrix-replay", console(("ombrix-replay --cpu 1 --mhz 2445 tests/fixtures/cpuid/alder-lake.aida.txt",
                                   "the E-core"),
                                  ("ombrix-replay tests/fixtures/cpuid/bad-malformed.txt", ""))),
        ("ombrix-dump", console(("ombrix-dump | head -n 4", ""))),
        ("ombrix-replay --level", console(("ombrix-replay --level tests/fixtures/cpuid/phenom-ii.cpuid-r.txt",
                                           "no SSSE3"),
                                          ("ombrix-replay --level --all tests/fixtures/cpuid/laptop.aida.txt", ""))),
        ("ombrix-replay --features", console(
            ("ombrix-replay --features tests/fixtures/cpuid/phenom-ii.cpuid-r.txt | tail -3", ""),)),
    ],
    "docs/python.md": [
        ("python", python("import ombrix",
                          "ombrix.__version__",
                          'ombrix.has_feature("avx2")        # ValueError for a name it does not know',
                          'ombrix.report()["l3_kb"]          # the report as an ombrix.Report; sleeps 50 ms',
                          "ombrix.available_cores()          # as ombrix --available",
                          'ombrix.usable("avx2")             # as ombrix --usable',
                          "ombrix.level()                    # as ombrix --level",
                          "ombrix.march()                    # as ombrix --march",
                          'ombrix.cflags("gcc-12")           # as ombrix --cflags gcc-12',
                          "ombrix.hypervisor()               # as ombrix --hypervisor",
                          "ombrix.caches()[-1]               # as ombrix --caches: the last instance",
                          "len(ombrix.FEATURES), ombrix.FEATURES[-1]")),
    ],
    "docs/fleet.md": [
        ("ombrix --textfile", console(("ombrix --textfile /proc/version", ""))),
        ("ombrix-replay --common", console(
            ("ombrix-replay --cflags gcc-12 --common --all tests/fixtures/cpuid/epyc-kvm.cpuid-r.txt "
             "tests/fixtures/cpuid/epyc-kvm-15.cpuid-r.txt", "Zen 3 and Zen 5"),
            ("ombrix-replay --march --common --all tests/fixtures/cpuid/laptop.aida.txt "
             "tests/fixtures/cpuid/alder-lake-all.cpuid-r.txt", "Tiger Lake and Alder Lake"),
            ("ombrix-replay --level --common --all tests/fixtures/cpuid/laptop.aida.txt "
             "tests/fixtures/cpuid/epyc-kvm-15.cpuid-r.txt tests/fixtures/cpuid/alder-lake.aida.txt", ""))),
        ("ombrix-replay --common --why", console(
            ("ombrix-replay --cflags clang-22 --common --why tests/fixtures/cpuid/epyc-kvm-15.cpuid-r.txt "
             "tests/fixtures/cpuid/zen5-no-avx512.cpuid-r.txt | head -4", ""),)),
        ("this machine in the fleet", console(
            ("ombrix-dump --all | ombrix-replay --cflags gcc-12 --common --all - "
             "tests/fixtures/cpuid/laptop.aida.txt", ""),)),
    ],
}


class Runs:
    """Each command run once, in the tree, with the build's programs and module."""

    def __init__(self, build):
        self.build = build
        self.env = dict(os.environ, PATH=build + os.pathsep + os.environ.get("PATH", ""),
                        PYTHONPATH=os.path.join(build, "python"), LD_LIBRARY_PATH=build)
        self.seen = {}

    def once(self, key, make):
        if key not in self.seen:
            self.seen[key] = make()
        return self.seen[key]

    def out(self, *args):
        """A program's standard output; one that fails without any is an error."""
        def make():
            r = subprocess.run(args, capture_output=True, text=True, env=self.env, cwd=ROOT)
            if r.returncode != 0 and not r.stdout:
                raise SystemExit("figures: %s failed: %s" % (" ".join(args), r.stderr.strip()))
            return r.stdout
        return self.once(("out",) + args, make)

    def shell(self, command):
        """What a terminal shows for one command line, both streams."""
        def make():
            r = subprocess.run(["bash", "-o", "pipefail", "-c", command], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, env=self.env, cwd=ROOT)
            if r.returncode in (126, 127) or not r.stdout:
                raise SystemExit("figures: %s: exit %d, %r" % (command, r.returncode, r.stdout))
            return r.stdout
        return self.once(("shell", command), make)

    def python(self, lines):
        """The prompt's transcript of lines, run in one interpreter: each
        compiled as the prompt compiles it, so an expression's value is shown
        by sys.displayhook, as typed."""
        driver = ("import sys\nnamespace = {}\nfor line in sys.argv[1:]:\n"
                  "    print('>>> ' + line, flush=True)\n"
                  "    exec(compile(line, '<stdin>', 'single'), namespace)\n")
        def make():
            r = subprocess.run([sys.executable, "-c", driver, *lines], capture_output=True, text=True,
                               env=self.env, cwd=ROOT)
            if r.returncode != 0:
                raise SystemExit("figures: the Python sample failed: %s" % r.stderr.strip())
            return r.stdout
        return self.once(("python",) + tuple(lines), make)

    def sample(self, how):
        kind, lang, what = how
        if kind == "console":
            width = max(len(command) for command, _ in what) + 2
            text = "".join("$ %s\n%s" % ((command.ljust(width) + "# " + comment) if comment else command,
                                         self.shell(command)) for command, comment in what)
        elif kind == "python":
            text = self.python(what)
        else:
            command, keep = what
            text = self.out(*command.split())
            if keep:
                text = "".join(line + "\n" for line in text.splitlines() if keep(line))
        return block(text, lang)


def block(text, lang=""):
    return "```%s\n%s\n```\n" % (lang, text.rstrip("\n"))


def machine_line(page, family, model, brand, today):
    figures = os.path.relpath(os.path.join(ROOT, "docs", "figures.md"), os.path.dirname(os.path.join(ROOT, page)))
    return ("Each sample on this page is one run of the command it shows, made by `./dev figures` on "
            "%s on family %s model %s (%s); [the figures](%s) describe that machine.\n"
            % (today, family, model, brand, figures))


def write_samples(runs, family, model, brand, today):
    """Every page's marked blocks, rewritten from this run; a marker without
    its block, or a block figures.py does not make, is an error."""
    for page, samples in SAMPLES.items():
        path = os.path.join(ROOT, page)
        with open(path) as f:
            text = f.read()
        names = re.findall(r"^<!-- sample: (.+?) -->$", text, re.M)
        wanted = ["machine"] + [name for name, _ in samples]
        if sorted(names) != sorted(wanted):
            raise SystemExit("figures: %s marks %s; figures.py makes %s" % (page, names, wanted))
        for name, how in samples:
            fresh = runs.sample(how)
            text, n = re.subn(r"(^<!-- sample: %s -->\n)```[^\n]*\n(?:(?!```).*\n)*```\n" % re.escape(name),
                              lambda m: m.group(1) + fresh, text, flags=re.M)
            if n != 1:
                raise SystemExit("figures: %s has no fenced block after <!-- sample: %s -->" % (page, name))
        line = machine_line(page, family, model, brand, today)
        text, n = re.subn(r"(^<!-- sample: machine -->\n).*\n", lambda m: m.group(1) + line, text, flags=re.M)
        if n != 1:
            raise SystemExit("figures: %s has no line after <!-- sample: machine -->" % page)
        with open(path, "w") as f:
            f.write(text)


def earlier_ci_run(processor):
    """The CI section of the figures page already there, where that page is
    of this same processor: kept, with its day, when no new log is given."""
    try:
        with open(os.path.join(ROOT, "docs", "figures.md")) as f:
            old = f.read()
    except OSError:
        return None
    day = re.search(r"^Made by `\./dev figures` on (\d{4}-\d\d-\d\d)", old, re.M)
    section = re.search(r"^## A CI run\n.*", old, re.M | re.S)
    if not (day and section and re.search(r"^%s$" % re.escape(processor), old, re.M)):
        return None
    text = section.group(0)
    if "(from the figures of " not in text:
        text = text.replace("## A CI run\n", "## A CI run\n\n(from the figures of %s: this run of "
                            "`./dev figures` was given no CI log; the processor is the same)\n" % day.group(1), 1)
    return text.rstrip("\n") + "\n"


def main():
    build = os.path.abspath(sys.argv[1])
    ci_log = sys.argv[2] if len(sys.argv) > 2 else None
    runs = Runs(build)

    machine = runs.out("bash", os.path.join(ROOT, "dev"), "machine").rstrip("\n")
    m = re.search(r"^(processor: .* family (\d+) model (\d+) .*\((.*)\))$", machine, re.M)
    processor, family, model, brand = m.groups()
    today = datetime.date.today().isoformat()
    report = runs.out("ombrix").strip()
    prometheus = runs.out("ombrix", "--prometheus")

    page = ["# The figures of one machine\n",
            "Made by `./dev figures` on %s, on family %s model %s; every number below is what a program "
            "printed in that run. Every sample in the README and docs/ comes from the same run.\n"
            % (today, family, model),
            block(machine),
            "## The tools' answers\n",
            runs.sample(console(*((a, "") for a in (
                "ombrix --level", "ombrix --levels", "ombrix --march", "ombrix --hypervisor", "ombrix --cores",
                "ombrix --available", "ombrix --why rdseed", "ombrix --kinds | cut -c -40")))),
            "The report:\n",
            block(report, "json"),
            "Its Prometheus exposition:\n",
            block(prometheus)]

    # The textfile unit as systemd rates it, where systemd-analyze is here.
    unit = os.path.join(build, "fleet", "ombrix-textfile.service")
    if shutil.which("systemd-analyze"):
        rated = runs.out("systemd-analyze", "security", "--offline=true", "--no-pager", unit)
        version = runs.out("systemd-analyze", "--version").splitlines()[0]
        page += ["## The textfile service\n",
                 "`systemd-analyze security --offline=true` (%s) over the unit:\n" % version,
                 block(next(line for line in rated.splitlines() if "Overall exposure level" in line).strip())]

    # The benchmarks, their summaries as they print them.
    bench = runs.out(os.path.join(build, "bench", "ombrix_bench"))
    summary = bench[bench.index("\nratio "):].strip("\n")
    page += ["## Benchmarks\n",
             "`./dev bench`; the ratios and goals are explained on [How ombrix is checked]"
             "(checks.md#benchmarks).\n",
             block(summary)]
    for script in ("replay_bulk.py", "common_cost.py", "all_processors.py", "caches.py", "topology_cost.py",
                   "python_costs.py", "python_answers.py", "available_cost.py", "name_cost.py", "feature_cost.py"):
        args = [sys.executable, os.path.join(ROOT, "bench", script), build]
        if script in ("replay_bulk.py", "common_cost.py", "topology_cost.py"):
            args.append(os.path.join(ROOT, "tests", "fixtures", "cpuid"))
        page.append(block("$ bench/%s\n%s" % (script, runs.out(*args).strip("\n")), "console"))

    memory = runs.out(os.path.join(build, "tests", "ombrix_memory_tests"))
    page += ["## Memory\n",
             "`tests/test_memory.cpp`, in this build:\n",
             block("\n".join(line for line in memory.splitlines() if line.startswith("ombrix_get_json:")))]

    if ci_log:
        with open(ci_log, errors="replace") as f:
            log = f.read()
        steps = re.findall(r"^== ci: \./dev (\S+(?: \S+)?) took (\d+) s$", log, re.M)
        counts = re.findall(r"^(\d+)% tests passed, (\d+) tests failed out of (\d+)", log, re.M)
        fuzz = re.findall(r"^== (fuzz_\w+), (\d+)s\n(?:.*\n)*?stat::number_of_executed_units: (\d+)", log, re.M)
        page += ["## A CI run\n",
                 "`CI=true bash .ci/run` on this machine (its log names the machine the same way):\n",
                 "| Step | Seconds |\n|---|---|\n" + "".join("| `./dev %s` | %s |\n" % s for s in steps),
                 "Test counts as `ctest` printed them, in the log's order (`./dev test`, then "
                 "`./dev machines`' five machines, the package build, `./dev asan`, `./dev tsan`): %s.\n"
                 % ", ".join("%d of %s passed" % (int(c[2]) - int(c[1]), c[2]) for c in counts)]
        if fuzz:
            page.append("| Fuzz target | Seconds | Executions |\n|---|---|---|\n" +
                        "".join("| `%s` | %s | %s |\n" % f for f in fuzz))
    else:
        kept = earlier_ci_run(processor)
        if kept:
            page.append(kept)

    with open(os.path.join(ROOT, "docs", "figures.md"), "w") as f:
        f.write("\n".join(page))

    write_samples(runs, family, model, brand, today)
    print("figures: wrote docs/figures.md and the samples of %s (family %s model %s, %s)"
          % (", ".join(SAMPLES), family, model, today))


if __name__ == "__main__":
    main()

"""Writes docs/figures.md: the figures of the machine it runs on (what the
machine is, the tools' answers, the benchmarks, the accuracy of the clock,
the memory test's stack figure, the textfile unit's exposure and, given the
log of a CI run on the same machine, each step's time and counts), and puts
the same machine's report and Prometheus sample into the README, in the
blocks after its "<!-- figures: NAME -->" markers. Every figure is what a
program printed in this run; nothing is typed in.

usage: figures.py BUILD_DIR [CI_LOG]   (./dev figures [CI_LOG] builds first)
"""
import datetime
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1])
ci_log = sys.argv[2] if len(sys.argv) > 2 else None
ombrix = os.path.join(build, "ombrix")


def out(*args, env=None):
    r = subprocess.run(args, capture_output=True, text=True, env=env, cwd=ROOT)
    if r.returncode != 0 and not r.stdout:
        raise SystemExit("figures: %s failed: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def block(text, lang=""):
    return "```%s\n%s\n```\n" % (lang, text.rstrip("\n"))


machine = out("bash", os.path.join(ROOT, "dev"), "machine").rstrip("\n")
m = re.search(r"family (\d+) model (\d+)", machine)
family, model = m.group(1), m.group(2)
today = datetime.date.today().isoformat()
report = out(ombrix).strip()
prometheus = out(ombrix, "--prometheus")

page = ["# The figures of one machine\n",
        "Made by `./dev figures` on %s, on family %s model %s; every number below is what a program "
        "printed in that run. The README's samples come from the same run.\n" % (today, family, model),
        block(machine),
        "## The tools' answers\n",
        block("\n".join("$ ombrix %s\n%s" % (a, out(ombrix, *a.split()).rstrip("\n"))
                        for a in ("--level", "--levels", "--march", "--hypervisor", "--cores",
                                  "--available", "--why rdseed")), "console"),
        "The report:\n",
        block(report, "json"),
        "Its Prometheus exposition:\n",
        block(prometheus)]

# The textfile unit as systemd rates it, where systemd-analyze is here.
unit = os.path.join(build, "fleet", "ombrix-textfile.service")
if shutil.which("systemd-analyze"):
    rated = out("systemd-analyze", "security", "--offline=true", "--no-pager", unit)
    version = out("systemd-analyze", "--version").splitlines()[0]
    page += ["## The textfile service\n",
             "`systemd-analyze security --offline=true` (%s) over the unit:\n" % version,
             block(next(line for line in rated.splitlines() if "Overall exposure level" in line).strip())]

# The benchmarks, their summaries as they print them.
bench = out(os.path.join(build, "bench", "ombrix_bench"))
summary = bench[bench.index("\nratio "):].strip("\n")
page += ["## Benchmarks\n",
         "`./dev bench`; the ratios and goals are explained on [How ombrix is checked]"
         "(checks.md#benchmarks).\n",
         block(summary)]
for script in ("replay_bulk.py", "all_processors.py", "caches.py", "python_costs.py", "name_cost.py"):
    args = [sys.executable, os.path.join(ROOT, "bench", script), build]
    if script == "replay_bulk.py":
        args.append(os.path.join(ROOT, "tests", "fixtures", "cpuid"))
    page.append(block("$ bench/%s\n%s" % (script, out(*args).strip("\n")), "console"))

memory = out(os.path.join(build, "tests", "ombrix_memory_tests"))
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

with open(os.path.join(ROOT, "docs", "figures.md"), "w") as f:
    f.write("\n".join(page))

# The README's live samples, from the same run.
readme_path = os.path.join(ROOT, "README.md")
with open(readme_path) as f:
    readme = f.read()
samples = {"report": block(report, "json"),
           "prometheus": block("\n".join(line for line in prometheus.splitlines()
                                         if not line.startswith("#") and (
                                             "feature" not in line or 'name="avx2"' in line
                                             or 'name="rdseed"' in line)))}
for name, text in samples.items():
    readme, n = re.subn(r"(<!-- figures: %s -->\n)```[^\n]*\n(?:.*?\n)?```\n" % name,
                        lambda m: m.group(1) + text, readme, flags=re.S)
    if n != 1:
        raise SystemExit("figures: README.md has no block after <!-- figures: %s -->" % name)
readme = re.sub(r"(<!-- figures: machine -->\n).*\n", r"\g<1>On family %s model %s, %s (see [the figures](docs/figures.md)):\n"
                % (family, model, today), readme)
with open(readme_path, "w") as f:
    f.write(readme)
print("figures: wrote docs/figures.md and the README's samples (family %s model %s, %s)" % (family, model, today))

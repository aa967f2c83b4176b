"""python3 -m ombrix: the ombrix command's answers from Python, for the
options the two share. Options are read as the command reads them (GNU
getopt_long: --opt=value or --opt value, unique abbreviations, -- to end the
options), and every message and exit status is the command's."""

from __future__ import annotations

import os
import sys

import ombrix

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Dict, List, NoReturn, Optional, Tuple

PROGRAM = "ombrix"
USAGE = "[OPTION]"
SUMMARY = "Prints this machine's processor report as one line of JSON."
# name, value name, help: as the command lists them, in its order.
OPTIONS: List[Tuple[str, Optional[str], str]] = [
    ("pretty", None, "the report, indented for a person"),
    ("has", "NAME", "1, 0 or -1 for one feature (exit 0 present, 1 absent, 2 unknown)"),
    ("list", None, "the feature names that --has accepts, one a line"),
    ("mhz", None, "the clock rate measured over 50 ms, in MHz"),
    ("cores", None, "the number of online logical processors"),
    ("available", None, "the number of processors this process may use"),
]


class Exit(Exception):
    def __init__(self, status: int) -> None:
        super().__init__(status)
        self.status = status


def usage_error(message: str) -> NoReturn:
    sys.stderr.write("%s: %s (try '%s --help')\n" % (PROGRAM, message, PROGRAM))
    raise Exit(2)


def print_help() -> None:
    rows = [("--" + name + (" " + value if value else ""), text) for name, value, text in OPTIONS]
    rows += [("--version", "the version"), ("--help, -h", "this text")]
    width = max(len(left) for left, _ in rows)
    lines = ["usage: %s %s" % (PROGRAM, USAGE), SUMMARY, ""]
    lines += ["  %-*s  %s" % (width, left, text) for left, text in rows]
    print("\n".join(lines))


def parse(argv: List[str]) -> Tuple[Dict[str, List[Optional[str]]], List[str]]:
    """{option: its values} and the operands, or a usage error."""
    names = [name for name, _, _ in OPTIONS] + ["help", "version"]
    takes_value = {name: value is not None for name, value, _ in OPTIONS}
    given: Dict[str, List[Optional[str]]] = {}
    operands: List[str] = []
    i = 0
    while i < len(argv):
        word = argv[i]
        i += 1
        if word == "--":
            operands += argv[i:]
            break
        if word == "-h":
            word = "--help"
        elif word.startswith("-") and not word.startswith("--") and word != "-":
            usage_error("unknown option -%s" % word[1])
        elif not word.startswith("--"):
            operands.append(word)
            continue
        typed, has_equals, value = word[2:].partition("=")
        shown = "--" + typed
        matches = [n for n in names if n == typed] or [n for n in names if n.startswith(typed)]
        if len(matches) > 1:
            listed = sorted(matches, key=lambda n: (n not in ("help", "version"), names.index(n)))
            usage_error("option %s is ambiguous (%s)" % (shown, ", ".join("--" + n for n in listed)))
        if not matches:
            usage_error("unknown option " + shown)
        name = matches[0]
        if not takes_value.get(name, False):
            if has_equals:
                usage_error("option %s takes no value" % shown)
            if name == "help":
                print_help()
                raise Exit(0)
            if name == "version":
                print("%s %s" % (PROGRAM, ombrix.version()))
                raise Exit(0)
            given.setdefault(name, []).append(None)
            continue
        if not has_equals:
            if i == len(argv):
                usage_error("option %s needs a value" % shown)
            value = argv[i]
            i += 1
        if name in given:
            usage_error("option --%s given twice" % name)
        given[name] = [value]
    return given, operands


def run(argv: List[str]) -> int:
    given, operands = parse(argv)
    if operands:
        usage_error("unexpected argument '%s'" % operands[0])
    if sum(len(v) for v in given.values()) > 1:
        usage_error("one option at a time")
    chosen = next(iter(given), None)
    if chosen not in ("list", "available"):  # those two need no library
        try:
            lib = ombrix._lib()
        except OSError as e:
            sys.stderr.write("%s: cannot load %s: %s\n" % (PROGRAM, ombrix.SONAME, e))
            return 1
    if chosen == "has":
        name = given["has"][0] or ""
        answer = lib.feature_answer(os.fsencode(name))
        print(answer)
        if answer == -1:
            sys.stderr.write("%s: %s\n" % (PROGRAM, ombrix._hint(name)))
        return {1: 0, 0: 1}.get(answer, 2)
    if chosen == "list":
        print("\n".join(ombrix.FEATURES))
    elif chosen == "mhz":
        print(lib.current_mhz())
    elif chosen == "cores":
        print(lib.logical_cores())
    elif chosen == "available":
        print(ombrix.available_cores())
    elif chosen == "pretty":
        import json

        print(json.dumps(lib.report(), indent=2, ensure_ascii=False))
    else:
        print(lib.report_text())
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    """Runs as the ombrix command would with these arguments; the exit status."""
    try:
        try:
            status = run(sys.argv[1:] if argv is None else argv)
        except Exit as e:
            status = e.status
        sys.stdout.flush()
    except OSError as e:
        sys.stderr.write("%s: cannot write standard output: %s\n" % (PROGRAM, e.strerror or e))
        try:
            sys.stdout = open(os.devnull, "w")  # nothing more to flush at exit
        except OSError:
            pass
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())

"""python3 -m ombrix: the ombrix command itself. It runs the ombrix program
that came with this module (or the one on PATH), so every option, message
and exit status is the command's own. The wheel's console scripts ombrix,
ombrix-replay and ombrix-dump come here too."""

from __future__ import annotations

import os
import sys

from ombrix import _program

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import NoReturn


def main(name: str = "ombrix") -> NoReturn:
    """Runs the program name with this process's arguments, in its place."""
    try:
        program = _program.find(name)
    except FileNotFoundError as e:
        sys.stderr.write("%s: %s\n" % (name, e))
        sys.exit(2)
    sys.stdout.flush()
    os.execv(program, [name] + sys.argv[1:])


def replay() -> NoReturn:
    main("ombrix-replay")


def dump() -> NoReturn:
    main("ombrix-dump")


if __name__ == "__main__":
    main()

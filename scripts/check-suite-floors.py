#!/usr/bin/env python3
"""Checks that no include in tests/support/ reaches up a floor.

Each folder of tests/support/ is a floor; a file may include a header of its
own folder by its bare name, and one of a folder below by "<folder>/<name>"
when that folder is among those its own folder may include (the table in
tests/README.md). Prints each include that breaks the rule and exits 1 if
there is one.
"""
import pathlib
import re
import sys

# The folder, and the folders it may include from.
MAY_INCLUDE = {
    "text": set(),
    "case": {"text"},
    "process": {"text", "case"},
    "checks": {"text", "case", "process"},
    "home": {"text", "case", "process", "checks"},
    "report": {"text", "case"},
    "runner": {"text", "case", "process", "report"},
    "soak": {"text", "case", "process", "checks", "home", "report", "runner"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main() -> int:
    support = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "tests/support")
    problems = []
    for path in sorted(support.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(support)
        if len(relative.parts) != 2 or relative.parts[0] not in MAY_INCLUDE:
            problems.append(f"{relative}: not in a floor's folder")
            continue
        floor = relative.parts[0]
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            parts = name.split("/")
            if len(parts) == 1:
                if not (path.parent / name).is_file():
                    problems.append(f"{relative}: \"{name}\" is not in {floor}/")
            elif len(parts) != 2 or parts[0] not in MAY_INCLUDE:
                problems.append(f"{relative}: \"{name}\" names no floor")
            elif parts[0] == floor:
                problems.append(f"{relative}: \"{name}\" is its own floor's: include it by its bare name")
            elif parts[0] not in MAY_INCLUDE[floor]:
                problems.append(f"{relative}: \"{name}\" reaches from {floor}/ to {parts[0]}/")
            elif not (support / name).is_file():
                problems.append(f"{relative}: \"{name}\" does not exist")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

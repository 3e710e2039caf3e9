#!/usr/bin/env python3
"""Checks that no include in tests/support/ reaches up a floor.

Each folder of tests/support/ is a floor; a file may include a header of its
own folder by its bare name, and one of a folder below by "<folder>/<name>"
when that folder is among those its own folder may include. The floors and
what each may include are written once, in the floors table of
tests/README.md, which this reads. Prints each include that breaks the rule
and exits 1 if there is one.

usage: check-suite-floors.py [SUPPORT_DIR]   (default: tests/support; the
table is read from the README.md beside it)
"""
import pathlib
import re
import sys

# A row of the floors table: | `<folder>/` | what it holds | may include |
ROW = re.compile(r"^\| `([a-z_]+)/` \|.*\| ([^|]+) \|$")
FOLDER = re.compile(r"`([a-z_]+)/`")


def floors_table(readme: pathlib.Path) -> dict[str, set[str]]:
    """The folder, and the folders it may include from, as the table says."""
    may_include: dict[str, set[str]] = {}
    for number, line in enumerate(readme.read_text(encoding="utf-8").splitlines(), 1):
        row = ROW.match(line)
        if not row:
            continue
        folder, allowed = row.group(1), row.group(2).strip()
        if allowed == "nothing of the suite":
            may_include[folder] = set()
        elif allowed == "every floor above":
            may_include[folder] = set(may_include)
        elif FOLDER.fullmatch(allowed.split(", ")[0]):
            may_include[folder] = set(FOLDER.findall(allowed))
        else:
            sys.exit(f"{readme}:{number}: cannot read what {folder}/ may include: {allowed!r}")
    if not may_include:
        sys.exit(f"{readme} has no floors table")
    return may_include


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def main() -> int:
    support = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "tests/support")
    may_include = floors_table(support.parent / "README.md")
    problems = []
    for path in sorted(support.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(support)
        if len(relative.parts) != 2 or relative.parts[0] not in may_include:
            problems.append(f"{relative}: not in a floor's folder")
            continue
        floor = relative.parts[0]
        for name in INCLUDE.findall(path.read_text(encoding="utf-8")):
            parts = name.split("/")
            if len(parts) == 1:
                if not (path.parent / name).is_file():
                    problems.append(f"{relative}: \"{name}\" is not in {floor}/")
            elif len(parts) != 2 or parts[0] not in may_include:
                problems.append(f"{relative}: \"{name}\" names no floor")
            elif parts[0] == floor:
                problems.append(f"{relative}: \"{name}\" is its own floor's: include it by its bare name")
            elif parts[0] not in may_include[floor]:
                problems.append(f"{relative}: \"{name}\" reaches from {floor}/ to {parts[0]}/")
            elif not (support / name).is_file():
                problems.append(f"{relative}: \"{name}\" does not exist")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

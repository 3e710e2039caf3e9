#!/usr/bin/env python3
"""Checks that the options reference of docs/suite.md is the suite's --help.

The reference is the fenced block after the line
`<!-- native_kiv --help: options -->`; it must hold, line for line, what
`native_kiv --help` prints between its `Options:` line and the blank line
before `Exit status:`. Prints both sides' differences and exits 1 when they
differ.

usage: check-help-reference.py SUITE REFERENCE
"""
import difflib
import pathlib
import subprocess
import sys

MARKER = "<!-- native_kiv --help: options -->"


def help_options(suite: str) -> list[str]:
    result = subprocess.run([suite, "--help"], capture_output=True, text=True, timeout=30, check=False)
    if result.returncode != 0:
        sys.exit(f"{suite} --help exited {result.returncode}: {result.stderr}")
    lines = result.stdout.splitlines()
    if "Options:" not in lines:
        sys.exit(f"{suite} --help has no 'Options:' line")
    start = lines.index("Options:") + 1
    end = start
    while end < len(lines) and lines[end] != "":
        end += 1
    return lines[start:end]


def reference_options(reference: pathlib.Path) -> list[str]:
    lines = reference.read_text(encoding="utf-8").splitlines()
    if MARKER not in lines:
        sys.exit(f"{reference} has no line '{MARKER}'")
    start = lines.index(MARKER) + 1
    if start >= len(lines) or lines[start] != "```":
        sys.exit(f"{reference}:{start + 1}: a fenced block must follow '{MARKER}'")
    end = start + 1
    while end < len(lines) and lines[end] != "```":
        end += 1
    return lines[start + 1:end]


def main() -> int:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    suite, reference = sys.argv[1], pathlib.Path(sys.argv[2])
    printed, written = help_options(suite), reference_options(reference)
    if printed == written:
        return 0
    print(f"the options of `{suite} --help` and of {reference} differ:")
    sys.stdout.writelines(
        line + "\n" for line in difflib.unified_diff(written, printed, str(reference), "--help", lineterm=""))
    return 1


if __name__ == "__main__":
    sys.exit(main())

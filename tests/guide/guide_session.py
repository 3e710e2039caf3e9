#!/usr/bin/python3
"""Runs the examples of src/GUIDE.md as written, in order, on a fresh HOME.

The guide's fenced blocks whose info string has the word `run` are run:

- ```console run: a transcript. Each `$ ` line is a command; the lines up
  to the next one are what it prints, standard output and standard error
  together, in order. A command ending in `&` runs in the background: what it
  prints later may stand under any later command of the block, as it would
  on a terminal, and the check waits (bounded) for a line a background
  command has yet to print. Every command must exit 0, and every line it
  prints must stand in the guide.
- ```sh run: commands whose output the guide does not show; they must
  exit 0.

All blocks run in one bash session, so exported variables and background
jobs carry over, in a working directory where `build/dev` is the build
directory under test and with the installed kiv (`~/.local/bin`) first on
PATH. No variable of the caller's environment reaches the session but PATH's
system directories.

usage: guide_session.py GUIDE BUILD_DIR
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

COMMAND_SECONDS = 30  # the longest any one command may take
LINE_SECONDS = 10  # how long a line a background command owes is awaited
SENTINEL = "__guide_session_status__"


class GuideFailure(Exception):
    pass


class Command:
    def __init__(self, text, line, expected):
        self.text = text
        self.line = line  # its line in the guide
        self.expected = expected
        self.background = re.sub(r"\s+#.*$", "", text).rstrip().endswith("&")


class Block:
    def __init__(self, kind, line, commands):
        self.kind = kind
        self.line = line
        self.commands = commands


def read_blocks(guide_path):
    """The guide's blocks marked `run`, in order."""
    blocks = []
    with open(guide_path, encoding="utf-8") as guide:
        lines = guide.read().split("\n")
    index = 0
    while index < len(lines):
        fence = re.match(r"^```(\S*)(.*)$", lines[index])
        if not fence:
            index += 1
            continue
        start = index + 1
        end = start
        while end < len(lines) and lines[end] != "```":
            end += 1
        if end == len(lines):
            raise GuideFailure(f"{index + 1}: the block never ends")
        kind, words = fence.group(1), fence.group(2).split()
        body = lines[start:end]
        index = end + 1
        if "run" not in words:
            continue
        if kind == "console":
            blocks.append(Block(kind, start, read_transcript(guide_path, start, body)))
        elif kind == "sh":
            commands = [Command(text, start + n + 1, None) for n, text in enumerate(body)
                        if text.strip() and not text.lstrip().startswith("#")]
            blocks.append(Block(kind, start, commands))
        else:
            raise GuideFailure(f"{start}: only console and sh blocks can be run, not '{kind}'")
    if not blocks:
        raise GuideFailure(" no block is marked to be run")
    return blocks


def read_transcript(guide_path, start, body):
    commands = []
    for n, text in enumerate(body):
        if text.startswith("$ "):
            commands.append(Command(text[2:], start + n + 1, []))
        elif not commands:
            raise GuideFailure(f"{start + n + 1}: output before the first command")
        else:
            commands[-1].expected.append(text)
    return commands


class Stream:
    """What one command printed, read as it grows."""

    def __init__(self, path, command):
        self.path = path
        self.command = command
        self.lines = []
        self.taken = 0

    def refresh(self):
        with open(self.path, encoding="utf-8", errors="replace") as output:
            text = output.read()
        # A line still being written is not a line yet.
        self.lines = text.split("\n")[:-1]

    def next_line(self):
        return self.lines[self.taken] if self.taken < len(self.lines) else None


class Session:
    def __init__(self, home, work, path):
        self.work = work
        self.outputs = os.path.join(home, ".guide-outputs")
        os.mkdir(self.outputs)
        env = {"HOME": home, "PATH": path, "TMPDIR": os.path.join(home, "tmp"), "LANG": "C.UTF-8"}
        os.mkdir(env["TMPDIR"])
        # Its own process group: everything it starts ends with it.
        self.bash = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=work, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
        self.streams = []
        self.pending = b""

    def run(self, command):
        """Runs `command`; returns its exit status and the stream of what it prints."""
        stream = Stream(os.path.join(self.outputs, str(len(self.streams))), command)
        self.streams.append(stream)
        script = f"{{ {command.text}\n}} </dev/null >{stream.path} 2>&1\nprintf '\\n{SENTINEL} %d\\n' $?\n"
        self.bash.stdin.write(script.encode())
        self.bash.stdin.flush()
        deadline = time.monotonic() + COMMAND_SECONDS
        while SENTINEL.encode() not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise GuideFailure(f"{command.line}: `{command.text}` did not end within {COMMAND_SECONDS} s")
            ready, _, _ = select.select([self.bash.stdout], [], [], left)
            if ready:
                chunk = os.read(self.bash.stdout.fileno(), 4096)
                if not chunk:
                    raise GuideFailure(f"{command.line}: the shell ended while `{command.text}` ran")
                self.pending += chunk
        before, _, after = self.pending.partition(SENTINEL.encode())
        status_text, _, self.pending = after.partition(b"\n")
        if before.strip():
            raise GuideFailure(f"{command.line}: the shell itself printed: {before.decode(errors='replace')}")
        return int(status_text), stream

    def end(self):
        try:
            os.killpg(self.bash.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.bash.wait()


def shown_streams(streams):
    return "\n".join(f"  `{s.command.text}` printed: {s.lines!r} (shown: {s.taken})" for s in streams)


def match_output(command, own, streams):
    """Takes each line the guide shows for `command` from what the command or
    a background command printed, in each one's order."""
    candidates = [own] + [s for s in streams if s is not own and s.command.background]
    for expected in command.expected:
        deadline = time.monotonic() + LINE_SECONDS
        while True:
            for stream in candidates:
                stream.refresh()
            source = next((s for s in candidates if s.next_line() == expected), None)
            if source is not None:
                source.taken += 1
                break
            if time.monotonic() > deadline:
                raise GuideFailure(f"{command.line}: `{command.text}`: the guide shows {expected!r}, which "
                                   f"nothing printed within {LINE_SECONDS} s\n" + shown_streams(candidates))
            time.sleep(0.05)
    if not command.background and own.next_line() is not None:
        raise GuideFailure(f"{command.line}: `{command.text}` printed {own.lines[own.taken:]!r}, which the "
                           "guide does not show\n" + shown_streams([own]))


def run_block(session, block):
    for command in block.commands:
        status, own = session.run(command)
        own.refresh()
        if status != 0:
            raise GuideFailure(f"{command.line}: `{command.text}` exited {status}\n" + shown_streams([own]))
        if block.kind == "console":
            match_output(command, own, session.streams)
        else:
            own.taken = len(own.lines)
    if block.kind == "console":
        for stream in session.streams:
            stream.refresh()
            if stream.next_line() is not None:
                raise GuideFailure(f"{block.line}: `{stream.command.text}` printed "
                                   f"{stream.lines[stream.taken:]!r}, which the guide does not show")


def main():
    if len(sys.argv) != 3:
        print("usage: guide_session.py GUIDE BUILD_DIR", file=sys.stderr)
        return 2
    guide, build_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    home = tempfile.mkdtemp(prefix="kiv-guide-")
    session = None
    try:
        blocks = read_blocks(guide)
        work = os.path.join(home, "kiv")
        os.makedirs(os.path.join(work, "build"))
        os.symlink(build_dir, os.path.join(work, "build", "dev"))
        # cmake for the install step, wherever the one running the tests lives.
        cmake_dir = os.path.dirname(shutil.which("cmake") or "/usr/bin/cmake")
        path = ":".join([os.path.join(home, ".local", "bin"), cmake_dir, "/usr/local/bin", "/usr/bin", "/bin"])
        session = Session(home, work, path)
        for block in blocks:
            run_block(session, block)
        print(f"guide_session: {sum(len(b.commands) for b in blocks)} commands of {len(blocks)} blocks ran as "
              "the guide shows them")
        return 0
    except GuideFailure as failure:
        print(f"{guide}:{failure}", file=sys.stderr)
        return 1
    finally:
        if session is not None:
            session.end()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

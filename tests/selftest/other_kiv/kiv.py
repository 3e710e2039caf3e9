#!/usr/bin/env python3
"""kiv of another design: a messaging tool for cooperating agents, written
apart from the reference tool, so that the suite and its soak can be shown to
pass a correct kiv that makes other choices than the reference does:

- a body is text: standard input decoded as UTF-8, invalid bytes replaced;
- each message is one JSON record file (sender, body, deferred flag),
  written to a temporary and renamed into the inbox before SENT is printed;
- `stop` removes the perch: its directory and its pending messages;
- a poller claims one message at a time by renaming it out of the inbox,
  under the perch's poll lock, and removes it only once it was printed; a
  claim left by a poller that was killed is handed over by the next one;
- `reply` answers the replying perch's last sender.

Only the Python standard library; Linux and other POSIX systems.

OTHER_KIV_FAULT names one deliberate fault (see FAULTS) for the soak's
self-tests; unset, the tool keeps every promise it makes.
"""

import errno
import fcntl
import json
import os
import re
import select
import shutil
import stat
import sys
import time

VERSION = "kiv 0.1.0 (other design)"

FAULTS = {
    "counter_unlocked": "the worker counter is read, incremented and written back without a lock",
    "stale_setup_wipes": "setup of a perch whose holder has ended wipes it with its pending messages",
    "drain_into_closed_pipe": "a poller whose reader has gone keeps taking messages and drops them",
    "reply_shared_last_sender": "reply is routed through one last-sender record shared by all perches",
    "session_taken_by_subagent": "every perch set up in a session takes over the session record",
}
FAULT = os.environ.get("OTHER_KIV_FAULT", "")

ID_RE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,127}")
SESSION_RE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,199}")
WORKER_RE = re.compile(r"(.+)-w([0-9]+)")
MESSAGE_RE = re.compile(r"[0-9]{20}-[0-9]+-[0-9a-f]{8}\.[nd]\.json")

RECORD_CAP = 256 * 1024           # perch, session and sender records
BODY_CAP = 64 * 1024 * 1024       # a message body, in bytes of its input
MESSAGE_CAP = 6 * BODY_CAP + RECORD_CAP  # its record: JSON escapes may grow it
EVENT_CAP = 1024 * 1024           # the hook's event on standard input
LOCK_WAIT = 10.0                  # seconds any lock is waited for
POLL_TICK = 0.05                  # seconds between a poller's looks
COUNTER_FAULT_GAP = 0.3           # seconds between the faulty counter's read and write

OPEN_DIR = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
OPEN_READ = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
OPEN_NEW = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
OPEN_LOCK = os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC


class Refusal(Exception):
    """The call cannot be carried out: its message goes to standard error."""

    def __init__(self, message, code=1):
        super().__init__(message)
        self.code = code


class UsageError(Refusal):
    def __init__(self, message, usage):
        super().__init__(f"{message}\nUsage: {usage}", 2)


def say(text):
    """One line on standard error; a closed standard error is no reason to fail."""
    try:
        os.write(2, (text + "\n").encode("utf-8", "replace"))
    except OSError:
        pass


def now_text():
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())


def token():
    return os.urandom(4).hex()


# ---------------------------------------------------------------- data paths

def data_dir():
    root = os.environ.get("YRT_HOME") or ""
    if not root:
        home = os.environ.get("HOME") or ""
        if not home:
            raise Refusal("kiv: neither YRT_HOME nor HOME is set: there is no data directory")
        root = os.path.join(home, ".yrt")
    return root


def kivery():
    return os.path.join(data_dir(), "kivery")


def check_id(value, what="perch id"):
    if not ID_RE.fullmatch(value or "") or ".." in value:
        raise Refusal(f"kiv: invalid {what} {value!r}: letters, digits, '.', '_' and '-' only, "
                      "beginning with a letter or digit, at most 128 characters")
    return value


def lstat_or_none(path):
    """The entry's metadata, None when it is absent; any other failure raises."""
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None
    except NotADirectoryError:
        return None


def is_real_dir(path):
    st = lstat_or_none(path)
    return st is not None and stat.S_ISDIR(st.st_mode)


def makedirs(path):
    os.makedirs(path, mode=0o700, exist_ok=True)
    if not is_real_dir(path):
        raise Refusal(f"kiv: {path} is not a directory")


def read_bounded(name, cap, dir_fd=None):
    """A regular file's bytes, never through a link, at most `cap` of them."""
    fd = os.open(name, OPEN_READ, dir_fd=dir_fd)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise Refusal(f"kiv: {name} is not a regular file")
        if st.st_size > cap:
            raise Refusal(f"kiv: {name} is larger than {cap} bytes")
        chunks, size = [], 0
        while True:
            chunk = os.read(fd, min(1 << 20, cap + 1 - size))
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
            if size > cap:
                raise Refusal(f"kiv: {name} is larger than {cap} bytes")
        return b"".join(chunks)
    finally:
        os.close(fd)


def read_json(name, cap=RECORD_CAP, dir_fd=None):
    data = read_bounded(name, cap, dir_fd)
    try:
        value = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise Refusal(f"kiv: {name} is not a JSON record: {error}")
    if not isinstance(value, dict):
        raise Refusal(f"kiv: {name} is not a JSON object")
    return value


def write_new(name, data, dir_fd=None):
    fd = os.open(name, OPEN_NEW, 0o600, dir_fd=dir_fd)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
    finally:
        os.close(fd)


def write_atomic(directory, name, data, dir_fd=None):
    """Writes `name` in `directory` whole or not at all: a temporary, then a rename."""
    tmp = f".{name}.{os.getpid()}.{token()}.tmp"
    if dir_fd is None:
        tmp, name = os.path.join(directory, tmp), os.path.join(directory, name)
    write_new(tmp, data, dir_fd)
    try:
        os.rename(tmp, name, src_dir_fd=dir_fd, dst_dir_fd=dir_fd)
    except BaseException:
        try:
            os.unlink(tmp, dir_fd=dir_fd)
        except OSError:
            pass
        raise


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


# ----------------------------------------------------------------- processes

def running(pid):
    """Whether the process `pid` runs; an answer that cannot be had counts as running."""
    if not isinstance(pid, int) or isinstance(pid, bool) or pid <= 0 or pid > 0x7FFFFFFF:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    except OSError:
        return True
    if not os.path.isdir("/proc/self"):
        return True
    try:
        with open(f"/proc/{pid}/stat", "rb") as proc:
            line = proc.read(4096)
    except FileNotFoundError:
        return False
    except OSError:
        return True
    state = line[line.rfind(b")") + 2:][:1]
    return state not in (b"Z", b"X")


def holder_pid(poller=False):
    """The process that holds a perch set up now: kiv's parent (the agent or its
    shell); for a poller whose parent has already gone, the poller itself."""
    parent = os.getppid()
    if poller and parent <= 1:
        return os.getpid()
    return parent


# -------------------------------------------------------------------- locks

def lock(path_or_name, shared, what, dir_fd=None, wait=LOCK_WAIT):
    """An flock on a lock file, waited for at most `wait` seconds; returns its fd."""
    fd = os.open(path_or_name, OPEN_LOCK, 0o600, dir_fd=dir_fd)
    op = (fcntl.LOCK_SH if shared else fcntl.LOCK_EX) | fcntl.LOCK_NB
    deadline = time.monotonic() + wait
    while True:
        try:
            fcntl.flock(fd, op)
            return fd
        except BlockingIOError:
            if time.monotonic() >= deadline:
                os.close(fd)
                raise Refusal(f"kiv: gave up after {wait:g} s waiting for {what}")
            time.sleep(0.005)
        except BaseException:
            os.close(fd)
            raise


def try_lock(name, dir_fd):
    """The poll lock if it is free now, else None."""
    fd = os.open(name, OPEN_LOCK, 0o600, dir_fd=dir_fd)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return fd
    except BlockingIOError:
        os.close(fd)
        return None
    except BaseException:
        os.close(fd)
        raise


# ------------------------------------------------------------------ perches

def perch_path(perch_id, depth=0):
    """Where the perch lives: `kivery/<id>`, or for a worker `<parent>-w<N>`,
    `<parent's directory>/nested/<id>`. None when it does not exist."""
    flat = os.path.join(kivery(), perch_id)
    if is_real_dir(flat):
        return flat
    match = WORKER_RE.fullmatch(perch_id)
    if match and depth < 64:
        parent = perch_path(match.group(1), depth + 1)
        if parent:
            nested = os.path.join(parent, "nested", perch_id)
            if is_real_dir(nested):
                return nested
    return None


def planned_path(perch_id):
    """Where a new perch of this id goes: under its parent when it is a worker
    id whose parent exists, else at the top of `kivery/`."""
    match = WORKER_RE.fullmatch(perch_id)
    if match:
        parent = perch_path(match.group(1))
        if parent:
            return os.path.join(parent, "nested", perch_id)
    return os.path.join(kivery(), perch_id)


def is_worker(path, record):
    return os.path.basename(os.path.dirname(path)) == "nested" or record.get("state") == "working"


def worker_form(perch_id):
    return WORKER_RE.fullmatch(perch_id) is not None


class Perch:
    """A perch directory held open: every step inside it goes through this
    descriptor, so a perch stopped (moved away) meanwhile is never written as
    if it were the one at its path."""

    def __init__(self, perch_id, path, fd):
        self.id, self.path, self.fd = perch_id, path, fd

    @classmethod
    def open(cls, perch_id):
        path = perch_path(perch_id)
        if path is None:
            return None
        try:
            fd = os.open(path, OPEN_DIR)
        except (FileNotFoundError, NotADirectoryError):
            return None
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise Refusal(f"kiv: {path} is a link, not a perch")
            raise
        return cls(perch_id, path, fd)

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def still_here(self):
        st = lstat_or_none(self.path)
        mine = os.fstat(self.fd)
        return st is not None and (st.st_dev, st.st_ino) == (mine.st_dev, mine.st_ino)

    def exists(self, name):
        try:
            os.stat(name, dir_fd=self.fd, follow_symlinks=False)
            return True
        except FileNotFoundError:
            return False

    def record(self):
        return read_json("info.json", dir_fd=self.fd)

    def write_record(self, record):
        write_atomic(None, "info.json", compact(record).encode("utf-8"), dir_fd=self.fd)

    def ensure_dirs(self):
        for name in ("inbox", "tmp", "claimed"):
            try:
                os.mkdir(name, 0o700, dir_fd=self.fd)
            except FileExistsError:
                st = os.stat(name, dir_fd=self.fd, follow_symlinks=False)
                if not stat.S_ISDIR(st.st_mode):
                    raise Refusal(f"kiv: {self.path}/{name} is not a directory")

    def mark_ready(self):
        fd = os.open("ready", os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600, dir_fd=self.fd)
        os.close(fd)

    def messages(self, folder="inbox"):
        """The message names in a folder of the perch, oldest first (none
        when the folder is not there: a perch seeded without it)."""
        try:
            fd = os.open(folder, OPEN_DIR, dir_fd=self.fd)
        except FileNotFoundError:
            return []
        try:
            names = os.listdir(fd)
        finally:
            os.close(fd)
        return sorted(name for name in names if MESSAGE_RE.fullmatch(name))

    def use_lock(self, shared):
        """Writers take it shared, `stop` and `doctor --fix` exclusively: a
        message lands before the perch is removed, or finds it gone."""
        return lock("use.lock", shared, f"the perch {self.id} ({self.path}/use.lock)", dir_fd=self.fd)


def new_record(perch_id, pid, state, session, extra=None):
    record = {"kiv_id": perch_id, "pid": pid, "mode": "listen", "started": now_text(),
              "session_id": session, "state": state}
    record.update(extra or {})
    return record


def create_perch(path, record):
    """Makes the perch whole beside its final place and renames it in; False
    when a perch appeared there first."""
    parent = os.path.dirname(path)
    makedirs(parent)
    staging = os.path.join(parent, f".new-{os.path.basename(path)}-{os.getpid()}-{token()}")
    os.mkdir(staging, 0o700)
    try:
        for name in ("inbox", "tmp", "claimed"):
            os.mkdir(os.path.join(staging, name), 0o700)
        write_new(os.path.join(staging, "info.json"), compact(record).encode("utf-8"))
        write_new(os.path.join(staging, "ready"), b"")
        try:
            os.rename(staging, path)
            return True
        except OSError as error:
            if error.errno in (errno.EEXIST, errno.ENOTEMPTY):
                return False
            raise
    finally:
        if os.path.lexists(staging):
            shutil.rmtree(staging, ignore_errors=True)


def remove_perch(perch):
    """Moves the perch out of `kivery/` (at once, under its use lock), then
    deletes it; False when it had already gone."""
    trash = os.path.join(data_dir(), "trash")
    makedirs(trash)
    fd = perch.use_lock(shared=False)
    try:
        if not perch.still_here():
            return False
        target = os.path.join(trash, f"{perch.id}.{time.time_ns()}.{os.getpid()}")
        os.rename(perch.path, target)
    finally:
        os.close(fd)
    shutil.rmtree(target, ignore_errors=True)
    return True


def session_record_path(session):
    return os.path.join(data_dir(), "sessions", f"{session}.json")


def session_of_env():
    session = os.environ.get("KIV_SESSION_ID") or ""
    if session and not SESSION_RE.fullmatch(session):
        raise Refusal(f"kiv: invalid KIV_SESSION_ID {session!r}")
    return session


def names_session(perch_id, path):
    """Whether a perch set up in a session becomes the session's own: only an
    agent's top-level perch, never a worker's or a Psyche's."""
    if FAULT == "session_taken_by_subagent":
        return True
    top = os.path.dirname(path) == kivery()
    return top and not worker_form(perch_id) and not perch_id.endswith("-psyche")


def point_session(session, perch_id):
    directory = os.path.join(data_dir(), "sessions")
    makedirs(directory)
    write_atomic(directory, f"{session}.json", compact({"kiv_id": perch_id}).encode("utf-8"))


def set_up(perch_id, pid):
    """Creates the perch, or takes up the one there (its messages kept), held by `pid`."""
    session = session_of_env()
    for _ in range(8):
        perch = Perch.open(perch_id)
        if perch is None:
            path = planned_path(perch_id)
            state = "working" if os.path.basename(os.path.dirname(path)) == "nested" else "listener"
            extra = {"parent": WORKER_RE.fullmatch(perch_id).group(1)} if state == "working" else None
            if not create_perch(path, new_record(perch_id, pid, state, session, extra)):
                continue
        else:
            with perch:
                if not take_up(perch, pid, session):
                    continue
                path = perch.path
        if session and names_session(perch_id, path):
            point_session(session, perch_id)
        return path
    raise Refusal(f"kiv setup {perch_id}: the perch kept changing while it was set up")


def take_up(perch, pid, session):
    """Takes up an existing perch; False when it went away meanwhile."""
    try:
        old = perch.record()
    except (Refusal, FileNotFoundError):
        old = {}
    if FAULT == "stale_setup_wipes" and not running(old.get("pid")):
        remove_perch(perch)
        return False
    fd = perch.use_lock(shared=True)
    try:
        if not perch.still_here():
            return False
        perch.ensure_dirs()
        state = old.get("state") if old.get("state") in ("listener", "working") else (
            "working" if is_worker(perch.path, old) else "listener")
        record = dict(old)
        record.update(new_record(perch.id, pid, state, session or str(old.get("session_id") or "")))
        perch.write_record(record)
        perch.mark_ready()
        return True
    finally:
        os.close(fd)


def walk_perches():
    """Every perch as (id, path, depth): top-level ones and their nested workers."""
    found = []

    def visit(directory, depth):
        try:
            names = sorted(os.listdir(directory))
        except FileNotFoundError:
            return
        for name in names:
            if name.startswith(".") or not ID_RE.fullmatch(name):
                continue
            path = os.path.join(directory, name)
            if not is_real_dir(path):
                continue
            found.append((name, path, depth))
            if depth < 16:
                visit(os.path.join(path, "nested"), depth + 1)

    visit(kivery(), 0)
    return found


def pending_count(path):
    """Messages not handed over yet: in the inbox, or claimed by a poller."""
    count = 0
    for folder in ("inbox", "claimed"):
        try:
            count += sum(1 for name in os.listdir(os.path.join(path, folder)) if MESSAGE_RE.fullmatch(name))
        except FileNotFoundError:
            pass
    return count


def online(path, record):
    return os.path.lexists(os.path.join(path, "ready")) and running(record.get("pid"))


# ------------------------------------------------------------------ identity

def resolve_self(explicit, command, explicit_form):
    if explicit:
        return check_id(explicit)
    session = os.environ.get("KIV_SESSION_ID") or ""
    if not session:
        reason = "none was given and KIV_SESSION_ID is not set"
    elif not SESSION_RE.fullmatch(session):
        reason = f"KIV_SESSION_ID {session!r} is not a valid session id"
    else:
        try:
            perch_id = read_json(session_record_path(session)).get("kiv_id")
            if isinstance(perch_id, str) and ID_RE.fullmatch(perch_id):
                return perch_id
            reason = f"the session record of {session} names no valid perch"
        except FileNotFoundError:
            reason = f"no perch was set up in session {session}"
        except (Refusal, OSError) as error:
            reason = f"the session record of {session} cannot be read: {error}"
    raise Refusal(f"kiv {command}: Could not determine your perch: {reason}. Name it: {explicit_form}")


# ----------------------------------------------------------------- messages

def read_body(command):
    if os.isatty(0):
        say(f"kiv {command}: reading the message from standard input; end it with Ctrl-D")
    try:
        data = sys.stdin.buffer.read(BODY_CAP + 1)
    except (OSError, AttributeError, ValueError):
        data = b""
    if len(data) > BODY_CAP:
        raise Refusal(f"kiv {command}: the message is larger than {BODY_CAP} bytes; nothing was sent")
    if not data:
        raise Refusal(f"kiv {command}: the message is empty (standard input gave nothing); nothing was sent. "
                      f"Pipe it in: echo 'hello' | kiv {command} ...")
    return data.decode("utf-8", "replace")


def message_name(deferred):
    return f"{time.time_ns():020d}-{os.getpid()}-{token()}.{'d' if deferred else 'n'}.json"


def shared_sender_path():
    return os.path.join(data_dir(), "last_sender.json")


def note_sender(perch, sender, name):
    """Keeps the perch's last sender: the sender of the message that comes
    last in hand-over order, which is name order."""
    fd = lock("sender.lock", False, f"the sender record of {perch.id}", dir_fd=perch.fd)
    try:
        try:
            old = read_json("last_sender.json", dir_fd=perch.fd)
        except FileNotFoundError:
            old = {}
        if str(old.get("message", "")) < name:
            write_atomic(None, "last_sender.json", compact({"from": sender, "message": name}).encode("utf-8"),
                         dir_fd=perch.fd)
    finally:
        os.close(fd)
    if FAULT == "reply_shared_last_sender":
        makedirs(data_dir())
        write_atomic(data_dir(), "last_sender.json", compact({"from": sender, "message": name}).encode("utf-8"))


def put_message(target, sender, body, deferred):
    """Lands one message in the target's inbox; True once it is there."""
    record = compact({"from": sender, "to": target, "deferred": deferred, "sent": now_text(),
                      "body": body}).encode("utf-8")
    for _ in range(8):
        perch = Perch.open(target)
        if perch is None:
            return False
        with perch:
            fd = perch.use_lock(shared=True)
            try:
                if not perch.still_here():
                    continue
                name = message_name(deferred)
                part = f"{name}.part"
                if not (perch.exists("tmp") and perch.exists("inbox")):
                    perch.ensure_dirs()
                tmp_fd = os.open("tmp", OPEN_DIR, dir_fd=perch.fd)
                inbox_fd = os.open("inbox", OPEN_DIR, dir_fd=perch.fd)
                try:
                    write_new(part, record, dir_fd=tmp_fd)
                    try:
                        os.rename(part, name, src_dir_fd=tmp_fd, dst_dir_fd=inbox_fd)
                    except BaseException:
                        os.unlink(part, dir_fd=tmp_fd)
                        raise
                finally:
                    os.close(tmp_fd)
                    os.close(inbox_fd)
                try:
                    note_sender(perch, sender, name)
                except (Refusal, OSError) as error:
                    say(f"kiv: the message is in the inbox of {target}, but its sender was not noted "
                        f"for kiv reply: {error}")
                return True
            finally:
                os.close(fd)
    return False


def send_message(command, target, sender, body_source, deferred=False, marker="SENT", shown=None):
    check_id(target)
    if perch_path(target) is None:
        raise Refusal(f"NO_PERCH:{target}\nkiv {command}: there is no perch {target}; nothing was sent")
    body = body_source()
    if not put_message(target, sender, body, deferred):
        raise Refusal(f"NO_PERCH:{target}\nkiv {command}: the perch {target} went away; nothing was sent")
    say(f"{marker}:{shown or target}")
    return 0


# ------------------------------------------------------------------ polling

def reader_gone(fd=1):
    """Whether the reader of standard output has closed its end (a pipe or a
    socket reports an error or a hang-up then)."""
    probe = select.poll()
    probe.register(fd, select.POLLOUT)
    for _, events in probe.poll(0):
        if events & (select.POLLERR | select.POLLHUP | select.POLLNVAL):
            return True
    return False


def write_out(data):
    """All of `data` to standard output; raises OSError when it cannot be written."""
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(1, view):]
        except BlockingIOError:
            select.select([], [1], [], 1.0)


def frame(record):
    sender = str(record.get("from", "?"))
    body = str(record.get("body", ""))
    flag = ", deferred" if record.get("deferred") else ""
    tail = "" if body.endswith("\n") else "\n"
    text = (f"=== kiv: message from {sender}, {len(body)} characters{flag} ===\n{body}{tail}"
            f"__REPLY_TO__:{sender}\n")
    return text.encode("utf-8", "replace")


class ReaderGone(Exception):
    pass


def hand_over(perch, name, claimed_fd, inbox_fd):
    """Prints one claimed message and removes it; on a failed write it goes
    back to the inbox and ReaderGone is raised."""
    try:
        record = read_json(name, MESSAGE_CAP, dir_fd=claimed_fd)
    except (Refusal, OSError) as error:
        # Kept aside, never deleted: someone may want to look at it.
        try:
            os.mkdir("unreadable", 0o700, dir_fd=perch.fd)
        except FileExistsError:
            pass
        bad_fd = os.open("unreadable", OPEN_DIR, dir_fd=perch.fd)
        try:
            os.rename(name, name, src_dir_fd=claimed_fd, dst_dir_fd=bad_fd)
        finally:
            os.close(bad_fd)
        say(f"kiv poll {perch.id}: message {name} cannot be read ({error}); "
            f"it is kept in {perch.path}/unreadable")
        return False
    try:
        write_out(frame(record))
    except OSError:
        if FAULT != "drain_into_closed_pipe":
            os.rename(name, name, src_dir_fd=claimed_fd, dst_dir_fd=inbox_fd)
            raise ReaderGone()
    os.unlink(name, dir_fd=claimed_fd)
    return True


def drain(perch):
    """Hands over everything pending when a normal message (or a claim left by
    a killed poller) is there; returns how many messages were printed, None
    when another poller holds the lock."""
    fd = try_lock("poll.lock", perch.fd)
    if fd is None:
        return None
    claimed_fd = os.open("claimed", OPEN_DIR, dir_fd=perch.fd)
    inbox_fd = os.open("inbox", OPEN_DIR, dir_fd=perch.fd)
    try:
        printed = 0
        # Claims exist only while their poller holds this lock: any found now
        # were left by a poller that was killed while it printed them.
        for name in perch.messages("claimed"):
            printed += hand_over(perch, name, claimed_fd, inbox_fd)
        pending = perch.messages("inbox")
        if not printed and not any(name.endswith(".n.json") for name in pending):
            return 0
        for name in pending:
            try:
                os.rename(name, name, src_dir_fd=inbox_fd, dst_dir_fd=claimed_fd)
            except FileNotFoundError:
                continue
            printed += hand_over(perch, name, claimed_fd, inbox_fd)
        return printed
    finally:
        os.close(claimed_fd)
        os.close(inbox_fd)
        os.close(fd)


def poll(perch_id, setup, once):
    check_id(perch_id)
    if setup:
        set_up(perch_id, holder_pid(poller=True))
        say(f"READY:{perch_id}")
    perch = Perch.open(perch_id)
    if perch is None:
        raise Refusal(f"NO_PERCH:{perch_id}\nkiv poll: there is no perch {perch_id}; "
                      f"set it up with: kiv poll {perch_id} --setup")
    with perch:
        if not setup:
            perch.ensure_dirs()
            perch.mark_ready()
        watch_reader = FAULT != "drain_into_closed_pipe"
        while True:
            if not perch.still_here() or not perch.exists("ready"):
                say(f"STOPPED:{perch_id} (poller ended)")
                return 0
            if watch_reader and reader_gone():
                say(f"kiv poll {perch_id}: standard output was closed; pending messages stay in the inbox")
                return 1
            try:
                printed = drain(perch)
            except ReaderGone:
                say(f"kiv poll {perch_id}: standard output was closed; pending messages stay in the inbox")
                return 1
            except FileNotFoundError:
                # A folder of the perch went: stopped meanwhile (the next look
                # says so), or taken away by hand (made again).
                if perch.still_here():
                    perch.ensure_dirs()
                printed = 0
            if once and printed:
                return 0
            time.sleep(POLL_TICK)


# ------------------------------------------------------------------ commands

USAGE = {
    "setup": "kiv setup <id>",
    "stop": "kiv stop <id> | kiv stop --all",
    "list": "kiv list [--verbose] [--all]",
    "deliver": "kiv deliver <to> [<from>] < message",
    "send": "kiv send <to> [<from>] [--deferred] < message",
    "reply": "kiv reply <to> [<my_id>] < message",
    "poll": "kiv poll <id> [--setup] [--once]",
    "reboot": "kiv reboot [<id>]",
    "session-resume": "kiv session-resume",
    "cleanup-session": "kiv cleanup-session",
    "hook-subagent-start": "kiv hook-subagent-start < SubagentStart event",
    "doctor": "kiv doctor [--fix]",
    "live": "kiv live commune [<self_id>] < text | kiv live psyche-download [<self_id>] | "
            "kiv live signoff [true|false] [<self_id>]",
    "psyche-prompt": "kiv psyche-prompt <self_id>",
}

HELP = """kiv: messages between cooperating agents, through perches in $YRT_HOME (else ~/.yrt)

Commands:
  setup <id>                         set up a perch (its messages are kept)
  stop <id> | stop --all             remove a perch, its pending messages with it
  list [--verbose] [--all]           the online perches, on standard error
  deliver <to> [<from>]              a message from standard input
  send <to> [<from>] [--deferred]    the same; a deferred one wakes no poller
  reply <to> [<my_id>]               answer the last sender of your perch
  poll <id> [--setup] [--once]       print the perch's messages as they come
  reboot [<id>]                      take your perch up again
  session-resume                     the agents' perches, on standard output
  cleanup-session                    end the perches of $KIV_SESSION_ID
  hook-subagent-start                make a sub-agent's worker perch
  doctor [--fix]                     find (and remove) orphaned worker perches
  live commune|psyche-download|signoff   talk to your Psyche
  psyche-prompt <self_id>            the Psyche's prompt
"""


def split_args(args, flags, command, max_positionals, min_positionals=0):
    seen, positionals = set(), []
    for arg in args:
        if arg in ("-h", "--help"):
            print_out(f"Usage: {USAGE[command]}\n")
            raise SystemExit(0)
        if arg.startswith("-") and arg != "-":
            if arg not in flags:
                raise UsageError(f"kiv {command}: unknown option {arg}", USAGE[command])
            seen.add(arg)
        else:
            positionals.append(arg)
    if len(positionals) > max_positionals:
        raise UsageError(f"kiv {command}: unexpected argument {positionals[max_positionals]!r} "
                         "(a message comes on standard input)", USAGE[command])
    if len(positionals) < min_positionals:
        raise UsageError(f"kiv {command}: missing argument", USAGE[command])
    return seen, positionals + [None] * (max_positionals - len(positionals))


def print_out(text):
    try:
        write_out(text.encode("utf-8", "replace"))
    except OSError:
        pass


def cmd_setup(args):
    _, (perch_id,) = split_args(args, (), "setup", 1, 1)
    check_id(perch_id)
    set_up(perch_id, holder_pid())
    say(f"READY:{perch_id}")
    return 0


def stop_one(perch_id):
    perch = Perch.open(perch_id)
    if perch is None:
        say(f"STOPPED:{perch_id} (there was no such perch)")
        return
    with perch:
        remove_perch(perch)
    say(f"STOPPED:{perch_id}")


def cmd_stop(args):
    flags, (perch_id,) = split_args(args, ("--all",), "stop", 1)
    if "--all" in flags:
        if perch_id is not None:
            raise UsageError("kiv stop: --all takes no id", USAGE["stop"])
        for found_id, _, depth in walk_perches():
            if depth == 0:
                stop_one(found_id)
        say("STOPPED:all")
        return 0
    if perch_id is None:
        raise UsageError("kiv stop: missing argument", USAGE["stop"])
    stop_one(check_id(perch_id))
    return 0


def describe(path):
    """The perch's record and None, or an empty record and why it cannot be read."""
    try:
        return read_json(os.path.join(path, "info.json")), None
    except (Refusal, OSError) as error:
        return {}, str(error)


def cmd_list(args):
    flags, _ = split_args(args, ("--verbose", "-v", "--all"), "list", 0)
    verbose = "--verbose" in flags or "-v" in flags
    show_all = "--all" in flags
    shown = 0
    for perch_id, path, depth in walk_perches():
        record, error = describe(path)
        live = not error and online(path, record)
        if not (live or show_all):
            continue
        line = ("  " * depth) + ("ACTIVE:" if live else "OFFLINE:") + perch_id
        if depth:
            line += f" (worker of {os.path.basename(os.path.dirname(os.path.dirname(path)))})"
        if verbose:
            line += f" pending={pending_count(path)} "
            line += compact(record) if not error else f"record unreadable: {error}"
        say(line)
        shown += 1
    if not shown:
        say("No perches." if show_all else "No online listeners. Pass --all to include offline.")
    return 0


def cmd_deliver(args, command="deliver"):
    flags, (target, sender) = split_args(args, ("--deferred",) if command == "send" else (), command, 2, 1)
    sender = resolve_self(sender, command, f"kiv send {target} <from>")
    return send_message(command, target, sender, lambda: read_body(command), deferred="--deferred" in flags)


def last_sender(perch, shared=False):
    try:
        if shared:
            record = read_json(shared_sender_path())
        else:
            record = read_json("last_sender.json", dir_fd=perch.fd)
    except FileNotFoundError:
        return None
    sender = record.get("from")
    return sender if isinstance(sender, str) and ID_RE.fullmatch(sender) else None


def cmd_reply(args):
    _, (target, me) = split_args(args, (), "reply", 2, 1)
    me = resolve_self(me, "reply", f"kiv reply {target} <my_id>")
    check_id(target)
    perch = Perch.open(me)
    if perch is None:
        raise Refusal(f"NO_MESSAGES:{target}\nkiv reply: there is no perch {me}, so nobody has written to it")
    with perch:
        last = last_sender(perch)
    if last is None:
        raise Refusal(f"NO_MESSAGES:{target}\nkiv reply: nobody has written to {me} yet; "
                      f"to write first, use kiv send {target} {me}")
    if last != target:
        raise Refusal(f"NO_MESSAGES:{target}\nkiv reply: the last message to {me} came from {last}, not from "
                      f"{target}; to write to {target}, use kiv send {target} {me}")
    route = last
    if FAULT == "reply_shared_last_sender":
        route = last_sender(None, shared=True) or last
    return send_message("reply", route, me, lambda: read_body("reply"), marker="REPLIED", shown=target)


def cmd_poll(args):
    flags, (perch_id,) = split_args(args, ("--setup", "--once"), "poll", 1, 1)
    return poll(perch_id, "--setup" in flags, "--once" in flags)


def cmd_reboot(args):
    _, (perch_id,) = split_args(args, (), "reboot", 1)
    perch_id = resolve_self(perch_id, "reboot", "kiv reboot <id>")
    if perch_path(perch_id) is None:
        raise Refusal(f"NO_PERCH:{perch_id}\nkiv reboot: there is no perch {perch_id}; set it up with kiv setup")
    set_up(perch_id, holder_pid())
    say(f"READY:{perch_id}")
    return 0


def cmd_session_resume(args):
    split_args(args, (), "session-resume", 0)
    session = session_of_env()
    found = 0
    for perch_id, path, depth in walk_perches():
        if depth or worker_form(perch_id):
            continue
        record, error = describe(path)
        if error or record.get("state") == "working":
            continue
        where = "online" if online(path, record) else "offline"
        mine = " (this session)" if session and record.get("session_id") == session else ""
        print_out(f"RESUME:{perch_id} {where} pending={pending_count(path)}{mine}\n")
        found += 1
    if not found:
        say("kiv session-resume: no perch to resume")
    return 0


def cmd_cleanup_session(args):
    split_args(args, (), "cleanup-session", 0)
    session = session_of_env()
    if not session:
        say("kiv cleanup-session: KIV_SESSION_ID is not set; nothing to do")
        return 0
    for perch_id, path, _ in walk_perches():
        record, error = describe(path)
        if error or record.get("session_id") != session:
            continue
        # The session's perches go offline and their pollers end; what waits
        # in their inboxes stays there for the next session.
        try:
            os.unlink(os.path.join(path, "ready"))
        except FileNotFoundError:
            pass
        say(f"STOPPED:{perch_id}")
    try:
        os.unlink(session_record_path(session))
    except FileNotFoundError:
        pass
    say(f"SESSION_ENDED:{session}")
    return 0


def cmd_hook_subagent_start(args):
    """Never fails the host: every outcome ends with exit 0."""
    try:
        split_args(args, (), "hook-subagent-start", 0)
        return make_worker()
    except Refusal as refusal:
        say(f"kiv hook-subagent-start: could not make a worker perch: {refusal}")
        return 0
    except OSError as error:
        say(f"kiv hook-subagent-start: could not make a worker perch: {error}")
        return 0


def read_event():
    try:
        data = sys.stdin.buffer.read(EVENT_CAP + 1)
    except (OSError, AttributeError, ValueError) as error:
        raise Refusal(f"could not read the hook event: {error}")
    if len(data) > EVENT_CAP:
        raise Refusal(f"could not read the hook event: standard input is larger than {EVENT_CAP} bytes")
    try:
        event = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise Refusal(f"could not read the hook event: {error}")
    if not isinstance(event, dict):
        raise Refusal("could not read the hook event: it is not a JSON object")
    return event


def make_worker():
    event = read_event()
    session = event.get("session_id") if isinstance(event.get("session_id"), str) else ""
    parent_id = os.environ.get("KIV_PARENT_ID") or ""
    if not parent_id and session and SESSION_RE.fullmatch(session):
        try:
            parent_id = read_json(session_record_path(session)).get("kiv_id") or ""
        except FileNotFoundError:
            parent_id = ""
    if not parent_id:
        say("kiv hook-subagent-start: no_parent: KIV_PARENT_ID is not set and the event's session names "
            "no perch; no worker perch was made")
        return 0
    check_id(str(parent_id), "parent id")
    parent = Perch.open(parent_id)
    if parent is None:
        raise Refusal(f"there is no parent perch {parent_id}")
    with parent:
        record = parent.record()
        if not online(parent.path, record):
            raise Refusal(f"the parent perch {parent_id} is offline (its holder {record.get('pid')} is not running)")
        extra = {"parent": parent_id}
        if isinstance(event.get("agent_id"), str):
            extra["agent_id"] = event["agent_id"]
        nested = os.path.join(parent.path, "nested")
        makedirs(nested)
        if FAULT == "counter_unlocked":
            number = next_worker_number(parent, nested) + 1
            time.sleep(COUNTER_FAULT_GAP)
            worker_id = f"{parent_id}-w{number}"
            path = os.path.join(nested, worker_id)
            os.makedirs(os.path.join(path, "inbox"), exist_ok=True)
            for name in ("tmp", "claimed"):
                os.makedirs(os.path.join(path, name), exist_ok=True)
            worker = new_record(worker_id, record.get("pid"), "working", session, extra)
            write_atomic(path, "info.json", compact(worker).encode("utf-8"))
            write_atomic(path, "ready", b"")
            write_atomic(parent.path, ".working-counter", str(number).encode())
        else:
            fd = lock("counter.lock", False, f"the worker counter of {parent_id}", dir_fd=parent.fd)
            try:
                number = next_worker_number(parent, nested)
                for _ in range(10000):
                    number += 1
                    worker_id = f"{parent_id}-w{number}"
                    worker = new_record(worker_id, record.get("pid"), "working", session, extra)
                    if create_perch(os.path.join(nested, worker_id), worker):
                        break
                else:
                    raise Refusal(f"no free worker number under {parent_id}")
                write_atomic(None, ".working-counter", str(number).encode(), dir_fd=parent.fd)
            finally:
                os.close(fd)
    say(f"WORKER:{worker_id}")
    return 0


def next_worker_number(parent, nested):
    """The highest worker number taken: the counter's, or an existing worker's."""
    try:
        text = read_bounded(".working-counter", 64, dir_fd=parent.fd).decode("ascii").strip()
        number = int(text) if text else 0
    except FileNotFoundError:
        number = 0
    except (UnicodeDecodeError, ValueError):
        raise Refusal(f"the worker counter of {parent.id} is not a number")
    prefix = f"{parent.id}-w"
    for name in os.listdir(nested):
        if name.startswith(prefix) and name[len(prefix):].isdigit() and name[len(prefix):].isascii():
            number = max(number, int(name[len(prefix):]))
    return number


def cmd_doctor(args):
    flags, _ = split_args(args, ("--fix",), "doctor", 0)
    fix = "--fix" in flags
    orphans, problems = [], 0
    for perch_id, path, depth in walk_perches():
        record, error = describe(path)
        if error:
            say(f"kiv doctor: the record of {perch_id} cannot be read: {error}")
            problems += 1
            continue
        if is_worker(path, record) and not running(record.get("pid")):
            orphans.append((perch_id, path, record.get("pid")))
    if orphans:
        names = ", ".join(f"{perch_id} (holder {pid} is not running)" for perch_id, _, pid in orphans)
        say(f"kiv doctor: orphan worker perches detected: {names}")
    else:
        say("kiv doctor: no orphan worker perches")
    left = len(orphans)
    if fix:
        for perch_id, path, _ in orphans:
            left -= remove_orphan(perch_id, path)
        empty_trash()
    return 0 if not (left or problems) else 1


def remove_orphan(perch_id, path):
    """Removes an orphaned worker, checked again under its use lock; a worker
    whose holder runs again, or that holds messages, stays."""
    try:
        fd_dir = os.open(path, OPEN_DIR)
    except FileNotFoundError:
        return 1
    perch = Perch(perch_id, path, fd_dir)
    with perch:
        fd = perch.use_lock(shared=False)
        try:
            if not perch.still_here():
                return 1
            record = perch.record()
            if running(record.get("pid")):
                say(f"KEPT:{perch_id} (its holder runs again)")
                return 0
            waiting = len(perch.messages("inbox")) + len(perch.messages("claimed"))
            if waiting:
                say(f"KEPT:{perch_id} ({waiting} pending messages; stop it to remove them)")
                return 0
            if os.path.isdir(os.path.join(path, "nested")) and [
                    name for name in os.listdir(os.path.join(path, "nested")) if not name.startswith(".")]:
                say(f"KEPT:{perch_id} (it has workers of its own)")
                return 0
            trash = os.path.join(data_dir(), "trash")
            makedirs(trash)
            target = os.path.join(trash, f"{perch_id}.{time.time_ns()}.{os.getpid()}")
            os.rename(path, target)
        finally:
            os.close(fd)
    shutil.rmtree(target, ignore_errors=True)
    say(f"REMOVED:{perch_id}")
    return 1


def empty_trash():
    trash = os.path.join(data_dir(), "trash")
    try:
        names = os.listdir(trash)
    except FileNotFoundError:
        return
    for name in names:
        shutil.rmtree(os.path.join(trash, name), ignore_errors=True)


def psyche_of(self_id):
    return f"{self_id}-psyche"


def cmd_live(args):
    if not args:
        raise UsageError("kiv live: missing command", USAGE["live"])
    sub, rest = args[0], args[1:]
    if sub == "commune":
        _, (self_id,) = split_args(rest, (), "live", 1)
        self_id = resolve_self(self_id, "live commune", "kiv live commune <self_id>")
        return send_message("live commune", psyche_of(self_id), self_id,
                            lambda: "COMMUNE\n" + read_body("live commune"))
    if sub == "signoff":
        positionals = [arg for arg in rest if not arg.startswith("-")]
        save = "true"
        if positionals and positionals[0] in ("true", "false"):
            save = positionals.pop(0)
        _, (self_id,) = split_args([a for a in rest if a.startswith("-")] + positionals, (), "live", 1)
        self_id = resolve_self(self_id, "live signoff", "kiv live signoff true <self_id>")
        return send_message("live signoff", psyche_of(self_id), self_id, lambda: f"INIT_SIGNOFF save={save}\n")
    if sub == "psyche-download":
        _, (self_id,) = split_args(rest, (), "live", 1)
        self_id = resolve_self(self_id, "live psyche-download", "kiv live psyche-download <self_id>")
        name = os.path.join(data_dir(), "agents", self_id, "live_context.md")
        try:
            text = read_bounded(name, BODY_CAP)
        except FileNotFoundError:
            raise Refusal(f"kiv live psyche-download: {self_id}'s Psyche has saved no context yet ({name})")
        print_out(text.decode("utf-8", "replace"))
        return 0
    raise UsageError(f"kiv live: unknown command {sub!r}", USAGE["live"])


def cmd_psyche_prompt(args):
    _, (self_id,) = split_args(args, (), "psyche-prompt", 1, 1)
    check_id(self_id)
    here = os.path.dirname(os.path.realpath(__file__))
    template = os.path.join(here, "..", "..", "..", "src", "psyche", "psyche.md")
    try:
        text = read_bounded(template, RECORD_CAP).decode("utf-8", "replace")
    except OSError as error:
        raise Refusal(f"kiv psyche-prompt: the Psyche's template cannot be read: {error}")
    text = text.replace("{{self_id}}", self_id).replace("{{psyche_id}}", psyche_of(self_id))
    print_out(text.replace("{{period}}", "300"))
    return 0


COMMANDS = {
    "setup": cmd_setup,
    "stop": cmd_stop,
    "list": cmd_list,
    "deliver": cmd_deliver,
    "send": lambda args: cmd_deliver(args, "send"),
    "reply": cmd_reply,
    "poll": cmd_poll,
    "reboot": cmd_reboot,
    "session-resume": cmd_session_resume,
    "cleanup-session": cmd_cleanup_session,
    "hook-subagent-start": cmd_hook_subagent_start,
    "doctor": cmd_doctor,
    "live": cmd_live,
    "psyche-prompt": cmd_psyche_prompt,
}


def main(argv):
    if FAULT and FAULT not in FAULTS:
        say(f"kiv: OTHER_KIV_FAULT={FAULT!r} names no fault (known: {', '.join(sorted(FAULTS))})")
        return 97
    if not argv or argv[0] in ("-h", "--help", "help"):
        print_out(HELP)
        return 0 if argv else 2
    if argv[0] == "--version":
        print_out(VERSION + "\n")
        return 0
    command = COMMANDS.get(argv[0])
    if command is None:
        say(f"kiv: unknown command {argv[0]!r}\nUsage: kiv <command> [arguments]; kiv --help lists them")
        return 2
    try:
        return command(argv[1:])
    except Refusal as refusal:
        say(str(refusal))
        return refusal.code
    except OSError as error:
        say(f"kiv {argv[0]}: {error}")
        return 1


if __name__ == "__main__":
    try:
        code = main(sys.argv[1:])
    except KeyboardInterrupt:
        code = 130
    sys.exit(code)

"""caffeinate(8) of macOS: holds until killed (there is no sleep to prevent here).

Like the real tool it takes -d -i -m -s -u, "-t seconds" (end after that time), "-w pid" (end when
that process ends) and an optional command to run and wait for. It logs a "start" entry first, since
the usual end, SIGKILL, leaves no exit entry.
"""

import signal
import subprocess
import sys
import time

from .session import fail

USAGE = "usage: caffeinate [-disu] [-t timeout] [-w Process ID] [command arguments...]"


def main(argv, session):
    arguments = argv[1:]
    timeout, watched = None, None
    while arguments and arguments[0].startswith("-") and len(arguments[0]) > 1:
        option = arguments.pop(0)
        if option == "--":
            break
        letters = option[1:]
        for position, letter in enumerate(letters):
            if letter in "dimsu":
                continue
            if letter in "tw":
                value = letters[position + 1:] or (arguments.pop(0) if arguments else None)
                if value is None or not value.isdigit():
                    fail(1, USAGE)
                if letter == "t":
                    timeout = int(value)
                else:
                    watched = int(value)
                break
            sys.stderr.write(f"caffeinate: illegal option -- {letter}\n")
            fail(1, USAGE)
    session.log_start()
    if arguments:
        return subprocess.run(arguments, check=False).returncode
    deadline = None if timeout is None else time.monotonic() + timeout
    while deadline is None or time.monotonic() < deadline:
        if watched is not None and not alive(watched):
            return 0
        if watched is None and deadline is None:
            signal.pause()
        else:
            time.sleep(0.1)
    return 0


def alive(pid):
    """Whether pid still runs. A process that has exited but is not yet reaped has ended: macOS tells
    a watcher of the exit itself, not of the reaping."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return fields[0] not in ("Z", "X")

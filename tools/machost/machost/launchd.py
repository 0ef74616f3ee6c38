"""launchd jobs of the system domain, kept in the state under "jobs" (label -> job).

A job holds what its property list says (program, working directory, standard output and error
paths, RunAtLoad, KeepAlive, ExitTimeOut, AbandonProcessGroup) and the process last started for it
("pid" with its kernel start time, so a reused PID is not taken for the job). The supervisor
(supervisor.py) is the only one that starts, stops and records jobs; launchctl asks it to.
"""

import errno
import os
import plistlib
import subprocess

LAUNCH_DAEMONS = "/Library/LaunchDaemons"  # the system domain's property lists, all loaded at boot
DEFAULT_EXIT_TIMEOUT = 20  # seconds between SIGTERM and SIGKILL, launchd's default
DEFAULT_THROTTLE_INTERVAL = 10  # seconds a KeepAlive job must have run before it restarts at once


class JobError(Exception):
    def __init__(self, code):
        super().__init__(os.strerror(code))
        self.errno = code


def from_plist(path):
    """A job from a launchd property list; JobError when the file is missing or unusable."""
    try:
        with open(path, "rb") as file:
            definition = plistlib.load(file)
    except FileNotFoundError as missing:
        raise JobError(errno.ENOENT) from missing
    except (OSError, plistlib.InvalidFileException, ValueError) as unreadable:
        raise JobError(errno.EIO) from unreadable
    program = definition.get("ProgramArguments") or (
        [definition["Program"]] if "Program" in definition else None)
    if not isinstance(definition.get("Label"), str) or not program:
        raise JobError(errno.EIO)
    return {
        "label": definition["Label"], "plist": os.path.abspath(path), "program": list(program),
        "workingDirectory": definition.get("WorkingDirectory"),
        "standardOutPath": definition.get("StandardOutPath"),
        "standardErrorPath": definition.get("StandardErrorPath"),
        "runAtLoad": bool(definition.get("RunAtLoad", False)),
        "keepAlive": bool(definition.get("KeepAlive", False)),
        "exitTimeout": int(definition.get("ExitTimeOut", DEFAULT_EXIT_TIMEOUT)),
        "throttleInterval": definition.get("ThrottleInterval"),
        "abandonProcessGroup": bool(definition.get("AbandonProcessGroup", False)),
        "pid": None, "startTime": None,
    }


def disabled(current, label):
    """Whether launchd's database has the job switched off: by `launchctl disable` (until
    `launchctl enable`) or under Login Items (which launchctl enable does not undo)."""
    settings = current.get("launchd", {})
    return settings.get("disabled", {}).get(label, False) or label in settings.get("loginItemsOff", [])


def start_time(pid):
    """Kernel start time of a live process, None for a gone or zombie one."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as file:
            fields = file.read().rsplit(")", 1)[1].split()
    except (FileNotFoundError, ProcessLookupError):
        return None
    return None if fields[0] == "Z" else fields[19]


def running(job):
    return job["pid"] is not None and start_time(job["pid"]) == job["startTime"]


def spawn(job):
    """Starts the job's program in a session of its own; the caller must reap it. OSError when it
    cannot start."""
    directory = job["workingDirectory"] if job["workingDirectory"] and os.path.isdir(
        job["workingDirectory"]) else "/"
    with _output(job["standardOutPath"]) as stdout, _output(job["standardErrorPath"]) as stderr:
        return subprocess.Popen(job["program"], cwd=directory, stdin=subprocess.DEVNULL,
                                stdout=stdout, stderr=stderr, start_new_session=True)


def _output(path):
    if not path:
        return open(os.devnull, "wb")
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    return open(path, "ab")

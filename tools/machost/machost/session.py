"""One run of a stand-in tool: fault injection first, then the tool, then a line in the invocation log.

The log ($MACHOST_DIR/invocations.jsonl) holds one JSON object per line:
  {"time": ISO-8601 UTC, "started": ISO-8601 UTC, "tool", "argv", "event": "exit", "status", "stdout",
   "stderr", "fault": bool, "pid", "ppid", "pgid"}
"started" is when the kernel started this process (from /proc/self/stat, to the clock tick), so a
run's whole cost, the interpreter's start included, is "time" minus "started".
A tool that runs until it is killed (caffeinate) also writes an entry with "event": "start" and
"status": null when it starts; a process killed with SIGKILL writes no exit entry.
"""

import datetime
import fcntl
import io
import json
import os
import sys
import time

from . import faults, state
from .errors import ToolExit


class _Tee(io.TextIOBase):
    """Passes text straight through to the real stream and keeps a copy for the log."""

    def __init__(self, real):
        super().__init__()
        self.real = real
        self.copy = []

    def write(self, text):
        self.real.write(text)
        self.real.flush()
        self.copy.append(text)
        return len(text)

    def flush(self):
        self.real.flush()

    def text(self):
        return "".join(self.copy)


def _process_start():
    """This process's start as a UTC datetime, from its start tick in /proc/self/stat (boot-time clock)."""
    with open("/proc/self/stat") as stat:
        # The command name in parentheses may hold spaces; the fields after it are plain.
        fields = stat.read().rsplit(")", 1)[1].split()
    started_after_boot = int(fields[19]) / os.sysconf("SC_CLK_TCK")  # field 22 of proc(5)
    with open("/proc/uptime") as uptime:
        since_boot = float(uptime.read().split()[0])
    # btime in /proc/stat is whole seconds and drifts from the wall clock; the age does not.
    return datetime.datetime.fromtimestamp(time.time() - (since_boot - started_after_boot), datetime.timezone.utc)


class Session:
    def __init__(self, tool, argv):
        self.tool = tool
        self.argv = [tool, *argv[1:]]  # as the product passed it; Python only sees the link's path
        self.fault = False

    def log(self, event, status, stdout="", stderr=""):
        entry = {
            "time": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds"),
            "started": _process_start().isoformat(timespec="milliseconds"),
            "tool": self.tool, "argv": self.argv, "event": event, "status": status,
            "stdout": stdout, "stderr": stderr, "fault": self.fault,
            "pid": os.getpid(), "ppid": os.getppid(), "pgid": os.getpgrp(),
        }
        os.makedirs(state.directory(), exist_ok=True)
        line = (json.dumps(entry, ensure_ascii=False) + "\n").encode("utf-8")
        descriptor = os.open(state.path("invocations.jsonl"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX)
            os.write(descriptor, line)
        finally:
            os.close(descriptor)

    def log_start(self):
        self.log("start", None)

    def run(self, entry):
        stdout, stderr = _Tee(sys.stdout), _Tee(sys.stderr)
        sys.stdout, sys.stderr = stdout, stderr
        try:
            status = self._run_or_fault(entry)
        finally:
            sys.stdout, sys.stderr = stdout.real, stderr.real
        self.log("exit", status, stdout.text(), stderr.text())
        return status

    def _run_or_fault(self, entry):
        fault = faults.take(self.tool, self.argv[1:])
        if fault is not None:
            self.fault = True
            time.sleep(fault["delay"])
            if fault["status"] is not None:
                sys.stdout.write(fault["stdout"])
                sys.stderr.write(fault["stderr"])
                return fault["status"]
        try:
            return entry(self.argv, self) or 0
        except ToolExit as done:
            return done.status
        except Exception as broken:  # a fault of the stand-in itself: say so, and log it
            sys.stderr.write(f"machost: {self.tool}: internal error: {broken!r}\n")
            return 70


def fail(status, message):
    """Writes message as a line on standard error and ends the tool with status."""
    sys.stderr.write(message + "\n")
    raise ToolExit(status)


def unsupported(tool, what):
    """Ends a tool on a form the stand-in does not imitate; 70 is sysexits' EX_SOFTWARE."""
    fail(70, f"machost: {tool}: {what} is not supported by the stand-in")

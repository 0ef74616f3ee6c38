"""ps(1) of macOS for `ps -p PID[,PID...]`: its default columns, read from /proc.

Like the Mac's, it prints the header and a line per listed process that exists, and exits 1 when one
of them does not. A zombie is listed as "<defunct>", as BSD ps lists one. Other forms are not
imitated. Faults ("exit 0 with nothing printed", a status of a start that failed) come from
`machost fail ps ...` like any tool's.
"""

import os

from .session import fail, unsupported

HEADER = "  PID TTY           TIME CMD"


def _line(pid):
    """The process's line, or None when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            after_name = stat.read().rsplit(")", 1)[1].split()
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            words = [w.decode(errors="replace") for w in cmdline.read().split(b"\0") if w]
    except (FileNotFoundError, ProcessLookupError):
        return None
    ticks = int(after_name[11]) + int(after_name[12])  # utime + stime, fields 14 and 15 of proc(5)
    hundredths = ticks * 100 // os.sysconf("SC_CLK_TCK")
    cpu = f"{hundredths // 6000}:{hundredths // 100 % 60:02d}.{hundredths % 100:02d}"
    command = "<defunct>" if after_name[0] == "Z" or not words else " ".join(words)
    return f"{pid:>5} {'??':<8} {cpu:>9} {command}"


def main(argv, _session):
    arguments = argv[1:]
    if len(arguments) != 2 or arguments[0] != "-p":
        unsupported("ps", " ".join(arguments) or "without -p")
    pids = arguments[1].split(",")
    if not all(p.isdigit() for p in pids):
        fail(1, f"ps: process id must be a number: {arguments[1]}")
    print(HEADER)
    lines = [_line(int(p)) for p in pids]
    for line in lines:
        if line is not None:
            print(line)
    return 0 if all(line is not None for line in lines) else 1

"""sudo(8) as a pass-through: everything already runs as root here.

It runs the command as a child and waits, as sudo does, passing on termination signals, and exits
with the command's status (128 + signal number when a signal ended it).
"""

import shutil
import signal
import subprocess

from .session import fail, unsupported

USAGE = "usage: sudo [-EHnS] command [arg ...]"


def main(argv, _session):
    arguments = argv[1:]
    while arguments and arguments[0].startswith("-"):
        option = arguments.pop(0)
        if option == "--":
            break
        if option not in ("-E", "-H", "-n", "-S"):
            unsupported("sudo", f"option {option}")
    if not arguments:
        fail(1, USAGE)
    if shutil.which(arguments[0]) is None:
        fail(1, f"sudo: {arguments[0]}: command not found")
    child = subprocess.Popen(arguments)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda received, _frame: child.send_signal(received))
    status = child.wait()
    return 128 - status if status < 0 else status

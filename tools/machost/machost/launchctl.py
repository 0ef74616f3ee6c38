"""launchctl(1) of macOS for the system domain: load, unload, bootstrap, bootout, enable, disable,
print, print-disabled, kickstart, list.

Loading records the job (and starts it when RunAtLoad is true), unloading stops and forgets it,
kickstart starts it (with -k after stopping the running instance). The stand-in's launchd, the
supervisor, does the work (launchctl starts it when none runs); print and list read its record. A
service launchd does not know fails with 'Could not find service "LABEL" in domain for system' and
status 113. enable and disable keep launchd's database of disabled jobs, which print-disabled shows
together with the jobs switched off under Login Items (`machost launchd login-items`); a disabled job
does not bootstrap.
"""

import os
import sys

from . import launchd, state, supervisor
from .errors import ToolExit
from .session import fail, unsupported

EXIT_NOT_FOUND = 113


def main(argv, _session):
    if len(argv) < 2:
        unsupported("launchctl", "interactive mode")
    command, arguments = argv[1], argv[2:]
    handler = _HANDLERS.get(command)
    if handler is None:
        unsupported("launchctl", f"subcommand {command}")
    return handler(arguments)


def load(arguments):
    paths = [a for a in arguments if a not in ("-w", "-F")]
    if not paths or any(a.startswith("-") for a in paths):
        unsupported("launchctl", "load " + " ".join(arguments))
    for path in paths:
        add_job(path, "Load failed")
    return 0


def unload(arguments):
    paths = [a for a in arguments if a != "-w"]
    if not paths or any(a.startswith("-") for a in paths):
        unsupported("launchctl", "unload " + " ".join(arguments))
    for path in paths:
        remove_job(label_of_plist(path), "Unload failed", EXIT_NOT_FOUND, "Could not find specified service")
    return 0


def bootstrap(arguments):
    if len(arguments) < 2:
        fail(64, "Usage: launchctl bootstrap <domain-target> [service-path, service-path2, ...]")
    expect_system(arguments[0])
    for path in arguments[1:]:
        add_job(path, "Bootstrap failed")
    return 0


def bootout(arguments):
    if not arguments:
        fail(64, "Usage: launchctl bootout <domain-target> [service-path1, service-path2, ...] | <service-target>")
    if len(arguments) == 1:
        remove_job(service_label(arguments[0]), "Boot-out failed", EXIT_NOT_FOUND, "Could not find specified service")
        return 0
    expect_system(arguments[0])
    for path in arguments[1:]:
        remove_job(label_of_plist(path), "Boot-out failed", 3, "No such process")
    return 0


def enable(arguments):
    return set_disabled(arguments, "enable", False)


def disable(arguments):
    return set_disabled(arguments, "disable", True)


def set_disabled(arguments, command, switched_off):
    """Silent and successful for any label, known or not, as on a Mac."""
    if len(arguments) != 1:
        fail(64, f"Usage: launchctl {command} <service-target>")
    label = service_label(arguments[0])
    with state.locked() as current:
        current.setdefault("launchd", {}).setdefault("disabled", {})[label] = switched_off
    return 0


def print_disabled(arguments):
    if len(arguments) != 1:
        fail(64, "Usage: launchctl print-disabled <domain-target>")
    expect_system(arguments[0])
    current = state.read()
    settings = current.get("launchd", {})
    labels = sorted(set(settings.get("disabled", {})) | set(settings.get("loginItemsOff", [])))
    lines = ["disabled services = {"]
    lines += [f'\t"{label}" => {"disabled" if launchd.disabled(current, label) else "enabled"}' for label in labels]
    lines.append("}")
    if state.macos(current) >= 13:
        lines += ["login item associations = {", "}"]
    print("\n".join(lines))
    return 0


def print_service(arguments):
    if len(arguments) != 1:
        fail(64, "Usage: launchctl print <domain-target | service-target>")
    job = known_job(service_label(arguments[0]))
    running = launchd.running(job)
    lines = [f"system/{job['label']} = {{", f"\tactive count = {int(running)}",
             f"\tpath = {job['plist']}", f"\tstate = {'running' if running else 'not running'}",
             f"\tprogram = {job['program'][0]}", "\targuments = {"]
    lines += [f"\t\t{argument}" for argument in job["program"]] + ["\t}"]
    if running:
        lines.append(f"\tpid = {job['pid']}")
    print("\n".join(lines + ["}"]))
    return 0


def kickstart(arguments):
    options = [a for a in arguments if a.startswith("-")]
    targets = [a for a in arguments if not a.startswith("-")]
    if len(targets) != 1 or any(o not in ("-k", "-p") for o in options):
        unsupported("launchctl", "kickstart " + " ".join(arguments))
    pid = ask({"op": "kickstart", "label": service_label(targets[0]), "kill": "-k" in options})
    if "-p" in options:
        sys.stdout.write(pid)
    return 0


def list_jobs(arguments):
    if arguments:
        unsupported("launchctl", "list with arguments")
    print("PID\tStatus\tLabel")
    for label, job in sorted(state.read()["jobs"].items()):
        print(f"{job['pid'] if launchd.running(job) else '-'}\t0\t{label}")
    return 0


def add_job(path, failure):
    ask({"op": "add", "path": os.path.abspath(path), "failure": failure})


def remove_job(label, failure, status, reason):
    ask({"op": "remove", "label": label, "failure": failure, "status": status, "reason": reason})


def ask(request):
    """Has the supervisor do it; ends the tool with its status and texts on a refusal. Returns what
    it printed on success."""
    reply = supervisor.ask(request)
    if reply is None:
        fail(70, "machost: launchctl: the stand-in's launchd did not answer")
    sys.stderr.write(reply["stderr"])
    if reply["status"] != 0:
        sys.stdout.write(reply["stdout"])
        raise ToolExit(reply["status"])
    return reply["stdout"]


def known_job(label):
    job = state.read()["jobs"].get(label)
    if job is None:
        sys.stderr.write(f'Bad request.\nCould not find service "{label}" in domain for system\n')
        raise ToolExit(EXIT_NOT_FOUND)
    return job


def label_of_plist(path):
    """The label of the job loaded from that file, else the label the file names."""
    location = os.path.abspath(path)
    for label, job in state.read()["jobs"].items():
        if job["plist"] == location:
            return label
    try:
        return launchd.from_plist(path)["label"]
    except launchd.JobError:
        return None


def service_label(target):
    domain, _, label = target.partition("/")
    expect_system(domain)
    if not label:
        unsupported("launchctl", f"domain target {target} here")
    return label


def expect_system(domain):
    if domain != "system":
        unsupported("launchctl", f"domain {domain}")


_HANDLERS = {"load": load, "unload": unload, "bootstrap": bootstrap, "bootout": bootout,
             "enable": enable, "disable": disable, "print": print_service,
             "print-disabled": print_disabled, "kickstart": kickstart, "list": list_jobs}

"""The Mac's shutdown and reboot, as its daemons and its network see them.

A shutdown is what launchd does to the daemons: SIGTERM to every running job at the same moment,
SIGKILL to each still running after its ExitTimeOut, then launchd ends; that is the supervisor's own
stop. A reboot is a shutdown and then a boot: what the kernel held is gone (every utun, and with
them their IPv6 routes; the IPv4 routes flushed as configd's start flushes them), the machine has a
new boot identity, what is saved stays (the state's services, the files on disk), configd's IP
monitor starts and launchd starts afresh, loading every property list in /Library/LaunchDaemons.

The new boot identity is a random UUID in $MACHOST_DIR/boot_id, bind-mounted over the kernel's
boot_id. That mount is only made in a private mount namespace, whose mounts go with it and reach
no other namespace: never the real machine's.
"""

import ctypes
import os
import sys
import uuid

from . import configd, kernel, launchd, state, supervisor

BOOT_ID = supervisor.BOOT_ID
REFUSED = 70
_MS_BIND, _MNT_DETACH = 0x1000, 0x2
_libc = ctypes.CDLL(None, use_errno=True)


def shutdown():
    supervisor.stop()


def reboot():
    """Exit status: 0, or REFUSED (with the reason on standard error) outside a private mount
    namespace, before anything has changed."""
    refusal = why_not_private()
    if refusal:
        print(f"machost: reboot: {refusal}; it would change this machine's boot id", file=sys.stderr)
        return REFUSED
    shutdown()
    for link in kernel.links():
        if link.name.startswith("utun"):
            kernel.ip("link", "del", link.name)
    new_boot_identity()
    with state.locked() as current:
        configd.start(current)
    supervisor.start()
    supervisor.ask({"op": "boot", "directory": launchd.LAUNCH_DAEMONS})
    return 0


def why_not_private():
    """None when a mount here stays in this mount namespace; else why it would not."""
    own = os.readlink("/proc/self/ns/mnt")
    if own == _first_mount_namespace():
        return "this is the host's mount namespace, not a private one"
    mount = _mount_holding(BOOT_ID)
    if any(field.startswith("shared:") for field in mount["optional"]):
        return f"{mount['point']} is a shared mount: a mount below it would reach other namespaces"
    return None


def _first_mount_namespace():
    """The mount namespace of PID 1; where its namespaces are hidden from us (a sandbox's init),
    that of the oldest ancestor whose namespace can be read."""
    try:
        return os.readlink("/proc/1/ns/mnt")
    except PermissionError:
        pass
    oldest, pid = None, os.getpid()
    while pid > 1:
        try:
            oldest = os.readlink(f"/proc/{pid}/ns/mnt")
            with open(f"/proc/{pid}/stat", encoding="ascii") as file:
                pid = int(file.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return oldest


def _mount_holding(path):
    """The mount of /proc/self/mountinfo whose point is the longest prefix of path: {"point",
    "optional"} (the optional fields, "shared:N" for a shared mount)."""
    best = None
    with open("/proc/self/mountinfo", encoding="utf-8") as file:
        for line in file:
            fields = line.split()
            point, optional = fields[4], fields[6:fields.index("-")]
            inside = path == point or path.startswith(point.rstrip("/") + "/")
            if inside and (best is None or len(point) >= len(best["point"])):
                best = {"point": point, "optional": optional}
    return best


def new_boot_identity():
    """A fresh UUID written whole beside the state and bound over the kernel's boot_id, in place
    of the previous reboot's."""
    os.makedirs(state.directory(), exist_ok=True)
    saved = state.path("boot_id")
    temporary = f"{saved}.{os.getpid()}"
    with open(temporary, "w", encoding="ascii") as file:
        file.write(f"{uuid.uuid4()}\n")
    os.replace(temporary, saved)
    if _mount_holding(BOOT_ID)["point"] == BOOT_ID:
        _check(_libc.umount2(BOOT_ID.encode(), _MNT_DETACH), f"unmount {BOOT_ID}")
    _check(_libc.mount(saved.encode(), BOOT_ID.encode(), None, _MS_BIND, None), f"bind {saved} over {BOOT_ID}")


def _check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise SystemExit(f"machost: reboot: {what}: {os.strerror(error)}")

"""Error texts as macOS prints them. Linux's strerror differs for several codes."""

import errno

_MACOS_STRERROR = {
    errno.EPERM: "Operation not permitted",
    errno.ENOENT: "No such file or directory",
    errno.ESRCH: "No such process",
    errno.EIO: "Input/output error",
    errno.ENXIO: "Device not configured",
    errno.EACCES: "Permission denied",
    errno.EBUSY: "Resource busy",
    errno.EEXIST: "File exists",
    errno.ENODEV: "Operation not supported by device",
    errno.EINVAL: "Invalid argument",
    errno.ENOBUFS: "No buffer space available",
    errno.EADDRNOTAVAIL: "Can't assign requested address",
    errno.ENETDOWN: "Network is down",
    errno.ENETUNREACH: "Network is unreachable",
    errno.EHOSTUNREACH: "No route to host",
}


def strerror(code):
    return _MACOS_STRERROR.get(code, f"Unknown error: {code}")


class ToolExit(Exception):
    """Ends a tool with a status after it has written what it had to say."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status

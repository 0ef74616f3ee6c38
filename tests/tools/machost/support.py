"""Each test case runs in fresh network and mount namespaces with a private /run, so the stand-in's
default directory (/var/run/machost) and the lab's named namespace start empty, and the stand-in's
tools come first on PATH. Needs root."""

import ctypes
import json
import os
import pathlib
import subprocess
import time
import unittest

REPOSITORY = pathlib.Path(__file__).resolve().parents[3]
BIN = REPOSITORY / "tools" / "machost" / "bin"
STATE_DIR = pathlib.Path("/var/run/machost")

_CLONE_NEWNS, _CLONE_NEWNET = 0x00020000, 0x40000000
_MS_REC, _MS_PRIVATE = 0x4000, 0x40000
_libc = ctypes.CDLL(None, use_errno=True)


def _check(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{what}: {os.strerror(error)}")


def enter_fresh_namespaces():
    _check(_libc.unshare(_CLONE_NEWNET | _CLONE_NEWNS), "unshare")
    _check(_libc.mount(None, b"/", None, _MS_REC | _MS_PRIVATE, None), "make / private")
    mount_tmpfs("/run")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def mount_tmpfs(path):
    """A fresh tmpfs over path, in this mount namespace only."""
    _check(_libc.mount(b"tmpfs", path.encode(), b"tmpfs", 0, b"mode=0755"), f"tmpfs on {path}")


class MachostTest(unittest.TestCase):
    def setUp(self):
        enter_fresh_namespaces()
        self.env = dict(os.environ, PATH=f"{BIN}:{os.environ['PATH']}")
        self.env.pop("MACHOST_DIR", None)
        # The stand-in's launchd (started by launchctl or the lab) ends with the case, jobs and all.
        self.addCleanup(self.tool, "machost", "launchd", "stop")

    def tool(self, *argv, env=None):
        """Runs a tool by name, found through PATH as the product finds it."""
        return subprocess.run(list(argv), capture_output=True, text=True, env=env or self.env,
                              check=False, timeout=60)

    def shell(self, text):
        return self.tool("sh", "-c", text)

    def succeed(self, *argv):
        done = self.tool(*argv)
        self.assertEqual(done.returncode, 0, f"{argv}: {done.stderr}")
        return done

    def lab_up(self, *servers):
        self.succeed("machost", "lab", "up", *[f"--server={s}" for s in servers])

    def state(self):
        return json.loads(self.succeed("machost", "show").stdout)

    def wait_for(self, condition, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.05)
        self.fail("condition not reached")

    def log_entries(self, tool=None):
        try:
            lines = (STATE_DIR / "invocations.jsonl").read_text().splitlines()
        except FileNotFoundError:
            return []
        entries = [json.loads(line) for line in lines]
        return [e for e in entries if tool is None or e["tool"] == tool]


def kernel_routes():
    """The main IPv4 table as a set of (destination, gateway, device), read with ip alone."""
    done = subprocess.run(["ip", "-j", "-4", "route", "show", "table", "main"], capture_output=True,
                          text=True, check=True)
    return {(r["dst"], r.get("gateway"), r.get("dev")) for r in json.loads(done.stdout)}


def link(name):
    done = subprocess.run(["ip", "-j", "address", "show", "dev", name], capture_output=True,
                          text=True, check=True)
    return json.loads(done.stdout)[0]


def ipv4_addresses(name):
    return [(a["local"], a.get("address"), a["prefixlen"])
            for a in link(name)["addr_info"] if a["family"] == "inet"]


def ping(address):
    return subprocess.run(["ping", "-c", "1", "-W", "1", address], capture_output=True,
                          check=False).returncode


def make_tun(name):
    subprocess.run(["ip", "tuntap", "add", "dev", name, "mode", "tun"], check=True)

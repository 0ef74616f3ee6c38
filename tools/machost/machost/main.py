"""Dispatch on the program name: bin/route, bin/ifconfig, ... are links to one launcher."""

import importlib
import os

# Program name -> module. Modules load on demand: the product runs these tools every second.
TOOLS = {
    "route": "route", "ifconfig": "ifconfig", "netstat": "netstat", "networksetup": "networksetup",
    "ipconfig": "ipconfig", "caffeinate": "caffeinate", "launchctl": "launchctl", "sudo": "sudo",
    "ps": "ps",
}


def main(argv):
    name = os.path.basename(argv[0])
    if name == "machost":
        from . import standin
        return standin.main(argv)
    if name not in TOOLS:
        raise SystemExit(f"machost: no stand-in for {name!r}")
    from .session import Session
    tool = importlib.import_module(f"machost.{TOOLS[name]}")
    return Session(name, argv).run(tool.main)

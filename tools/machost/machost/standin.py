"""`machost`: the stand-in's own commands, for tests and the demo (not a macOS tool)."""

import argparse
import ipaddress
import json
import os
import sys

from . import boot, configd, faults, lab, state, supervisor


def main(argv):
    parser = argparse.ArgumentParser(prog="machost", description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)

    commands.add_parser("dir", help="print the machost directory (state, log)")
    commands.add_parser("show", help="print the state as JSON")
    commands.add_parser("reset", help="default state, no faults, no jobs; empty log")
    commands.add_parser("shutdown", help="the Mac shuts down: every job stopped at once, launchd ends")
    commands.add_parser("reboot", help="a shutdown, then a boot: utuns and static routes gone, a new boot id, "
                                       "launchd loads /Library/LaunchDaemons (private mount namespace only)")

    router = commands.add_parser("router", help="an interface's DHCP router, as ipconfig reports it")
    router_commands = router.add_subparsers(dest="action", required=True)
    router_set = router_commands.add_parser("set")
    router_set.add_argument("interface")
    router_set.add_argument("address", type=ipv4)
    router_clear = router_commands.add_parser("clear")
    router_clear.add_argument("interface")

    service = commands.add_parser("service", help="networksetup's network services")
    service_commands = service.add_subparsers(dest="action", required=True)
    service_set = service_commands.add_parser("set", help="add a service (last in service order) or bind it "
                                                           "to another device")
    service_set.add_argument("name")
    service_set.add_argument("device", help='its BSD device; "" for a VPN service (L2TP, PPTP)')
    service_set.add_argument("--port", help="its hardware port's name (default: the service's own): PPPoE "
                                            "for a PPPoE service on an Ethernet device, L2TP for a VPN")
    enabling = service_set.add_mutually_exclusive_group()
    enabling.add_argument("--disabled", dest="enabled", action="store_false", default=None)
    enabling.add_argument("--enabled", dest="enabled", action="store_true")
    configuring = service_set.add_mutually_exclusive_group()
    configuring.add_argument("--manual", metavar="ROUTER", type=ipv4,
                             help="IPv4 configured by hand with this router (no DHCP lease)")
    configuring.add_argument("--dhcp", action="store_true", help="IPv4 from DHCP again (the default)")
    service_rename = service_commands.add_parser("rename", help="rename a service; its hardware port keeps "
                                                                 "its name")
    service_rename.add_argument("name")
    service_rename.add_argument("new_name")
    service_remove = service_commands.add_parser("remove")
    service_remove.add_argument("name")

    macos = commands.add_parser("macos", help="the macOS release the tools print as (14: 14 and later)")
    macos.add_argument("version", type=int, choices=state.MACOS_VERSIONS)

    port = commands.add_parser("port", help="a hardware port that backs no network service")
    port.add_argument("name")
    port.add_argument("device")

    default = commands.add_parser("default", help="a default route of another interface (another VPN's "
                                                  "utun, a bridge), shown by netstat only")
    default_commands = default.add_subparsers(dest="action", required=True)
    default_add = default_commands.add_parser("add")
    default_add.add_argument("interface")
    default_add.add_argument("gateway", help="as netstat shows it: an address or link#N")
    default_add.add_argument("flags", help="as netstat shows them, e.g. UCSg")
    default_add.add_argument("--expire", default="", help="the Expire column, e.g. !")
    default_commands.add_parser("clear")

    fail = commands.add_parser("fail", help="make runs of a tool print TEXTs and exit STATUS")
    fail.add_argument("--status", type=int, default=1)
    fail.add_argument("--stdout", default="")
    fail.add_argument("--stderr", default="")
    add_selection(fail)

    delay = commands.add_parser("delay", help="make runs of a tool wait, then do their real work")
    delay.add_argument("seconds", type=float)
    add_selection(delay)

    clear = commands.add_parser("clear-faults", help="drop the faults (of one tool)")
    clear.add_argument("tool", nargs="?")

    log = commands.add_parser("log", help="print the invocation log")
    log.add_argument("--clear", action="store_true", help="empty it instead")

    lab_parser = commands.add_parser("lab", help="en0 and en1 with routers, in this namespace")
    lab_parser.add_argument("action", choices=["up", "down"])
    lab_parser.add_argument("--lan", default=lab.DEFAULT_LAN, help="name of the router namespace")
    lab_parser.add_argument("--server", action="append", default=[], type=ipv4,
                            help="an address on the internet side (repeatable)")

    configd_parser = commands.add_parser("configd", help="the Mac's configd: network events after which it "
                                                         "sets the default routes")
    configd_commands = configd_parser.add_subparsers(dest="action", required=True)
    configd_commands.add_parser("start", help="its IP monitor starts: IPv4 routes flushed, its own installed")
    link_event = configd_commands.add_parser("link", help="a link goes up or down")
    link_event.add_argument("state", choices=("up", "down"))
    link_event.add_argument("interface")
    renew = configd_commands.add_parser("renew", help="a service's DHCP lease renewed")
    renew.add_argument("service")
    order = configd_commands.add_parser("order", help="a new service order: these first, the rest after")
    order.add_argument("services", nargs="+")
    configd_commands.add_parser("show", help="print the default routes it installed, as JSON")

    launchd_parser = commands.add_parser("launchd", help="the stand-in's launchd (job supervisor)")
    launchd_commands = launchd_parser.add_subparsers(dest="action", required=True)
    launchd_commands.add_parser("start", help="start it unless it runs; print its PID")
    launchd_commands.add_parser("stop", help="stop its jobs and end it")
    launchd_commands.add_parser("status", help="print its PID, exit 1 when none runs")
    throttle = launchd_commands.add_parser(
        "throttle", help="seconds a KeepAlive job must run to be restarted at once (default 10)")
    throttle.add_argument("seconds", type=float)
    login_items = launchd_commands.add_parser(
        "login-items", help="switch a job on or off under Login Items (macOS 13 and later)")
    login_items.add_argument("switch", choices=("on", "off"))
    login_items.add_argument("label")
    run_parser = launchd_commands.add_parser("run", help="run it in the foreground")
    run_parser.add_argument("--locked", action="store_true", help=argparse.SUPPRESS)

    arguments = parser.parse_args(argv[1:])
    return run(arguments)


def add_selection(parser):
    parser.add_argument("--times", type=int, default=None, help="only the next N matching runs")
    parser.add_argument("tool")
    parser.add_argument("match", nargs=argparse.REMAINDER,
                        help="leading arguments a run must have (all runs when none)")


def run(arguments):
    command = arguments.command
    if command == "dir":
        print(state.directory())
    elif command == "show":
        json.dump(state.read(), sys.stdout, indent=2, sort_keys=True)
        print()
    elif command == "reset":
        reset_all()
    elif command == "shutdown":
        boot.shutdown()
    elif command == "reboot":
        return boot.reboot()
    elif command == "router":
        with state.locked() as current:
            if arguments.action == "set":
                current["routers"][arguments.interface] = arguments.address
            else:
                current["routers"].pop(arguments.interface, None)
    elif command == "service":
        change_service(arguments)
    elif command in ("macos", "port", "default"):
        with state.locked() as current:
            change_host(current, arguments)
    elif command in ("fail", "delay"):
        add_fault(arguments)
    elif command == "clear-faults":
        with state.locked() as current:
            current["faults"] = [f for f in current["faults"]
                                 if arguments.tool is not None and f["tool"] != arguments.tool]
    elif command == "log":
        show_log(arguments.clear)
    elif command == "launchd":
        return run_launchd(arguments)
    elif command == "configd":
        run_configd(arguments)
    elif command == "lab":
        if arguments.action == "up":
            lab.up(arguments.lan, arguments.server)
            supervisor.start()
        else:
            supervisor.stop()
            lab.down(arguments.lan)
    return 0


def run_launchd(arguments):
    if arguments.action == "run":
        return supervisor.serve(locked=arguments.locked)
    if arguments.action == "start":
        print(supervisor.start())
    elif arguments.action == "stop":
        supervisor.stop()
    elif arguments.action == "status":
        answered = supervisor.ask({"op": "ping"}, autostart=False)
        if answered is None:
            return 1
        sys.stdout.write(answered["stdout"])
    elif arguments.action == "login-items":
        with state.locked() as current:
            if state.macos(current) < 13:
                print("machost: launchd: macOS 12 has no Login Items switch for daemons", file=sys.stderr)
                return 1
            switched_off = set(current.setdefault("launchd", {}).get("loginItemsOff", []))
            (switched_off.add if arguments.switch == "off" else switched_off.discard)(arguments.label)
            current["launchd"]["loginItemsOff"] = sorted(switched_off)
    else:
        with state.locked() as current:
            current.setdefault("launchd", {})["throttleInterval"] = arguments.seconds
    return 0


def run_configd(arguments):
    if arguments.action == "show":
        json.dump(state.read().get("configd", {}).get("routes", []), sys.stdout, indent=2)
        print()
        return
    with state.locked() as current:
        if arguments.action == "start":
            configd.start(current)
        elif arguments.action == "link":
            configd.link(current, arguments.interface, arguments.state == "up")
        elif arguments.action == "renew":
            configd.renew(current, arguments.service)
        else:
            configd.order(current, arguments.services)


def reset_all():
    supervisor.stop()
    with state.locked() as current:
        current.clear()
        current.update(state.default_state())
    show_log(clear=True)


def change_service(arguments):
    with state.locked() as current:
        existing = state.service_named(current, arguments.name)
        if arguments.action != "set" and existing is None:
            raise SystemExit(f"machost: no service named {arguments.name!r}")
        if arguments.action == "remove":
            current["services"].remove(existing)
            return
        if arguments.action == "rename":
            if state.service_named(current, arguments.new_name) is not None:
                raise SystemExit(f"machost: a service named {arguments.new_name!r} exists")
            existing["port"] = state.port_of(existing)
            existing["name"] = arguments.new_name
            return
        if existing is None:
            existing = {"name": arguments.name, "device": arguments.device, "dns": [], "ipv6": "automatic"}
            current["services"].append(existing)
        existing["device"] = arguments.device
        if arguments.port is not None:
            existing["port"] = arguments.port
        if arguments.enabled is not None:
            existing["enabled"] = arguments.enabled
        if arguments.manual is not None:
            existing["ipv4"] = {"router": arguments.manual}
        elif arguments.dhcp:
            existing.pop("ipv4", None)


def change_host(current, arguments):
    if arguments.command == "macos":
        current["macos"] = arguments.version
    elif arguments.command == "port":
        current.setdefault("ports", []).append({"name": arguments.name, "device": arguments.device})
    elif arguments.action == "add":
        current.setdefault("defaults", []).append({"interface": arguments.interface, "gateway": arguments.gateway,
                                                   "flags": arguments.flags, "expire": arguments.expire})
    else:
        current["defaults"] = []


def add_fault(arguments):
    if arguments.times is not None and arguments.times < 1:
        raise SystemExit("machost: --times must be at least 1")
    if arguments.command == "fail":
        fault = faults.make(arguments.tool, arguments.match, arguments.status, arguments.stdout,
                            arguments.stderr, arguments.times)
    else:
        fault = faults.make(arguments.tool, arguments.match, None, times=arguments.times,
                            delay=arguments.seconds)
    with state.locked() as current:
        current["faults"].append(fault)


def show_log(clear):
    log = state.path("invocations.jsonl")
    if clear:
        os.makedirs(state.directory(), exist_ok=True)
        open(log, "w", encoding="utf-8").close()
        return
    try:
        with open(log, encoding="utf-8") as file:
            sys.stdout.write(file.read())
    except FileNotFoundError:
        pass


def ipv4(text):
    try:
        return str(ipaddress.IPv4Address(text))
    except ValueError as wrong:
        raise argparse.ArgumentTypeError(f"not an IPv4 address: {text}") from wrong

"""A Mac's two networks in the current network namespace, for system tests and the demo.

`up` makes, in the calling namespace, en0 (192.168.1.2/24) and en1 (192.168.2.2/24), veth interfaces
whose other ends (lan0 192.168.1.1, lan1 192.168.2.1) lie in a named namespace that plays the
routers and the internet behind them (IP forwarding on). Both routers are recorded as DHCP leases,
so `ipconfig getoption enN router` answers, and configd starts: en0's default is the unscoped one,
en1's scoped. Each --server address is put on the loopback of the router namespace: a host on the
internet.
"""

from . import configd, inet, kernel, state

DEFAULT_LAN = "machost-lan"
PORTS = [("en0", "lan0", "192.168.1"), ("en1", "lan1", "192.168.2")]


def up(lan, servers):
    kernel.ip("netns", "add", lan)
    kernel.ip("-n", lan, "link", "set", "lo", "up")
    kernel.ip("netns", "exec", lan, "sysctl", "-qw", "net.ipv4.ip_forward=1")
    for host, peer, subnet in PORTS:
        kernel.ip("link", "add", host, "type", "veth", "peer", "name", peer, "netns", lan)
        kernel.add_address(host, inet.parse_dotted(f"{subnet}.2"), prefix=24)
        kernel.set_link(host, "up")
        kernel.ip("-n", lan, "address", "add", f"{subnet}.1/24", "broadcast", "+", "dev", peer)
        kernel.ip("-n", lan, "link", "set", peer, "up")
    for server in servers:
        kernel.ip("-n", lan, "address", "add", f"{server}/32", "dev", "lo")
    with state.locked() as current:
        for host, _, subnet in PORTS:
            current["routers"][host] = f"{subnet}.1"
        configd.start(current)
    for host, peer, subnet in PORTS:
        print(f"{host} {subnet}.2/24 router {subnet}.1 ({peer} in {lan})")


def down(lan):
    for host, _, _ in PORTS:
        try:
            kernel.ip("link", "del", host)
        except kernel.IpError:
            pass  # already gone
    kernel.ip("netns", "del", lan)
    with state.locked() as current:
        for host, _, _ in PORTS:
            current["routers"].pop(host, None)
        configd.process(current)  # the interfaces went away

import subprocess
import unittest

from support import MachostTest, ipv4_addresses, kernel_routes, link, make_tun, ping

SERVER = "203.0.113.10"
CLIENT = "10.64.0.2"
PHYSICAL = {("default", "192.168.1.1", "en0"), ("192.168.1.0/24", None, "en0"),
            ("192.168.2.0/24", None, "en1")}

# The argument vectors with which the client service configures and tears down VPN routing.
CONNECT = [
    ["sudo", "ifconfig", "utun4", "inet", CLIENT, "netmask", "255.255.255.0", SERVER, "up"],
    ["sudo", "ifconfig", "utun4", "mtu", "1420"],
    ["sh", "-c", "netstat -rn -f inet | awk '$1 == \"default\" && $2 !~ /:/ { print $2, $NF; exit }'"],
    ["sudo", "route", "-n", "delete", "default"],
    ["sudo", "route", "-n", "delete", f"{SERVER}/32"],
    ["sudo", "ifconfig", "utun4", "up"],
    ["sudo", "ifconfig", "utun4", "inet", CLIENT, "255.255.255.0"],
    ["sudo", "route", "-n", "add", f"{SERVER}/32", "192.168.1.1"],
    ["sudo", "route", "-n", "add", "default", "-interface", "utun4"],
]
TEARDOWN = [
    ["sudo", "route", "-n", "delete", "default"],
    ["sudo", "route", "-n", "delete", f"{SERVER}/32"],
    ["sudo", "route", "-n", "add", "default", "192.168.1.1"],
    ["sudo", "ifconfig", "utun4", "down"],
]


class LabTest(MachostTest):
    def test_up_makes_two_networks_with_routers(self):
        self.lab_up(SERVER)
        for name, address in (("en0", "192.168.1.2"), ("en1", "192.168.2.2")):
            with self.subTest(interface=name):
                self.assertIn("UP", link(name)["flags"])
                self.assertEqual(ipv4_addresses(name), [(address, None, 24)])
        self.assertEqual(kernel_routes(), PHYSICAL)
        self.assertEqual(self.state()["routers"], {"en0": "192.168.1.1", "en1": "192.168.2.1"})
        self.assertEqual(ping(SERVER), 0)
        in_lan = subprocess.run(["ip", "netns", "exec", "machost-lan", "ping", "-c", "1", "-W", "1",
                                 "192.168.2.2"], capture_output=True, check=False)
        self.assertEqual(in_lan.returncode, 0)

    def test_down_removes_it(self):
        self.lab_up()
        self.succeed("machost", "lab", "down")
        self.assertEqual(kernel_routes(), set())
        self.assertEqual(self.state()["routers"], {})
        names = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, check=True)
        self.assertEqual(names.stdout, "")

    def test_the_client_services_connect_and_teardown_steps(self):
        self.lab_up(SERVER)
        make_tun("utun4")
        outputs = [self.succeed(*argv).stdout for argv in CONNECT]
        self.assertEqual(outputs[2], "192.168.1.1 en0\n")
        self.assertEqual(kernel_routes(), {
            ("default", None, "utun4"), (SERVER, "192.168.1.1", "en0"),
            ("255.255.255.0", None, "utun4"),
            ("192.168.1.0/24", None, "en0"), ("192.168.2.0/24", None, "en1")})
        self.assertEqual(link("utun4")["mtu"], 1420)
        self.assertEqual(ping(SERVER), 0)

        for argv in TEARDOWN:
            self.succeed(*argv)
        self.assertEqual(kernel_routes(), PHYSICAL)
        self.assertEqual(ping(SERVER), 0)

    def test_teardown_after_a_partial_setup_runs_through_as_on_a_mac(self):
        self.lab_up(SERVER)
        make_tun("utun4")
        for argv in CONNECT[:4]:  # stopped once the default route was deleted
            self.succeed(*argv)
        results = [self.tool(*argv) for argv in TEARDOWN]
        self.assertEqual([r.returncode for r in results], [0, 0, 0, 0])
        self.assertEqual([r.stdout for r in results], [
            "delete net default: not in table\n",
            f"delete net {SERVER}\n",  # the point-to-point route that ifconfig made
            "add net default: gateway 192.168.1.1\n",
            "",
        ])
        self.assertEqual(results[0].stderr, "route: writing to routing socket: not in table\n")
        self.assertEqual(kernel_routes(), PHYSICAL)

    def test_a_second_teardown_finds_nothing_to_remove(self):
        self.lab_up(SERVER)
        make_tun("utun4")
        for argv in CONNECT + TEARDOWN:
            self.succeed(*argv)
        results = [self.tool(*argv) for argv in TEARDOWN]
        self.assertEqual([r.returncode for r in results], [0, 0, 0, 0])
        self.assertEqual([r.stdout for r in results], [
            "delete net default\n",  # the default route through en0 that the first teardown put back
            f"delete net {SERVER}: not in table\n",
            "add net default: gateway 192.168.1.1\n",
            "",
        ])
        self.assertEqual(kernel_routes(), PHYSICAL)

if __name__ == "__main__":
    unittest.main()

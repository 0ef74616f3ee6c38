import json
import subprocess
import unittest

from support import MachostTest, enter_fresh_namespaces, link, make_tun

USB = "USB 10/100/1000 LAN"
EN0_PRIMARY = ["default", "192.168.1.1", "UGScg", "en0"]
EN0_SCOPED = ["default", "192.168.1.1", "UGScIg", "en0"]
EN1_PRIMARY = ["default", "192.168.2.1", "UGScg", "en1"]
EN1_SCOPED = ["default", "192.168.2.1", "UGScIg", "en1"]
TUNNEL = ["default", "tun0", "UScg", "tun0"]
# The tunnel takes the unscoped default as a VPN client does.
TUNNEL_DEFAULT = [["route", "-n", "delete", "default"], ["route", "-n", "add", "default", "-interface", "tun0"]]


class ConfigdTest(MachostTest):
    def setUp(self):
        super().setUp()
        self.lab_up_with_a_tunnel()

    def lab_up_with_a_tunnel(self):
        self.lab_up()
        make_tun("tun0")
        self.succeed("ip", "link", "set", "tun0", "up")
        en0, en1 = link("en0")["ifindex"], link("en1")["ifindex"]
        self.subnets = {"en0": ["192.168.1", f"link#{en0}", "UCS", "en0"],
                        "en1": ["192.168.2", f"link#{en1}", "UCS", "en1"]}

    def table(self):
        return [line.split() for line in self.succeed("netstat", "-rn", "-f", "inet").stdout.splitlines()[4:]]

    def test_events_and_the_tables_they_leave(self):
        both = [self.subnets["en0"], self.subnets["en1"]]
        cases = [
            # what happens (argument vectors, "machost" ones included), the table netstat then shows
            ("lab up: en0 primary, en1 scoped", [], [EN0_PRIMARY, EN1_SCOPED, *both]),
            ("a tunnel's default stays until an event", TUNNEL_DEFAULT, [TUNNEL, EN1_SCOPED, *both]),
            ("renewing the primary replaces the tunnel's default",
             [*TUNNEL_DEFAULT, ["machost", "configd", "renew", "Wi-Fi"]], [EN0_PRIMARY, EN1_SCOPED, *both]),
            ("renewing another service leaves the tunnel's default",
             [*TUNNEL_DEFAULT, ["machost", "configd", "renew", USB]], [TUNNEL, EN1_SCOPED, *both]),
            ("renewing with a new router",
             [["machost", "router", "set", "en0", "192.168.1.254"], ["machost", "configd", "renew", "Wi-Fi"]],
             [["default", "192.168.1.254", "UGScg", "en0"], EN1_SCOPED, *both]),
            ("the primary's link down deletes the tunnel's default; en1 primary, not scoped",
             [*TUNNEL_DEFAULT, ["machost", "configd", "link", "down", "en0"]],
             [EN1_PRIMARY, self.subnets["en1"]]),
            ("its link up again replaces whatever unscoped default there was",
             [["machost", "configd", "link", "down", "en0"], *TUNNEL_DEFAULT,
              ["machost", "configd", "link", "up", "en0"]], [EN0_PRIMARY, EN1_SCOPED, *both]),
            ("another link down", [["machost", "configd", "link", "down", "en1"]],
             [EN0_PRIMARY, self.subnets["en0"]]),
            ("a new service order: en1 primary, en0 scoped",
             [["machost", "configd", "order", USB, "Wi-Fi"]], [EN1_PRIMARY, EN0_SCOPED, *both]),
            ("a service disabled counts at the next event",
             [["machost", "service", "set", "Wi-Fi", "en0", "--disabled"], ["machost", "configd", "renew", USB]],
             [EN1_PRIMARY, *both]),
            ("a default deleted by someone else is not noticed by an event that leaves it alone",
             [["route", "-n", "delete", "default"], ["machost", "configd", "renew", USB]], [EN1_SCOPED, *both]),
            ("an event for its service puts it back",
             [["route", "-n", "delete", "default"], ["machost", "configd", "renew", "Wi-Fi"]],
             [EN0_PRIMARY, EN1_SCOPED, *both]),
            ("start flushes static routes, scoped ones too, and keeps the kernel's",
             [["route", "-n", "delete", "default", "-ifscope", "en1"],
              ["route", "-n", "add", "-host", "198.51.100.7", "192.168.1.1"],
              ["route", "-n", "add", "-net", "0.0.0.0/1", "-interface", "tun0"],
              ["route", "-n", "add", "10.0.0.0/8", "192.168.2.1", "-ifscope", "en1"],
              ["ifconfig", "tun0", "inet", "10.64.0.2", "10.64.0.1", "up"],
              ["machost", "configd", "start"]],
             [EN0_PRIMARY, EN1_SCOPED, ["10.64.0.1", "10.64.0.2", "UH", "tun0"], *both]),
        ]
        for index, (name, steps, expected) in enumerate(cases):
            with self.subTest(name):
                if index:  # each case on a lab of its own
                    enter_fresh_namespaces()
                    self.lab_up_with_a_tunnel()
                for argv in steps:
                    self.succeed(*argv)
                self.assertEqual(self.table(), expected)

    def test_scoped_defaults_live_in_their_interfaces_table(self):
        table = str(1000 + link("en1")["ifindex"])
        done = self.succeed("ip", "-j", "-4", "route", "show", "table", table)
        self.assertEqual([(r["dst"], r["gateway"], r["dev"]) for r in json.loads(done.stdout)],
                         [("default", "192.168.2.1", "en1")])
        main = self.succeed("ip", "-j", "-4", "route", "show", "table", "main", "default")
        self.assertEqual([(r["gateway"], r["dev"]) for r in json.loads(main.stdout)], [("192.168.1.1", "en0")])

    def test_its_list_is_readable_and_its_work_is_not_the_products(self):
        self.succeed("machost", "log", "--clear")
        self.succeed("machost", "configd", "order", USB)
        self.succeed("machost", "configd", "link", "down", "en0")
        self.succeed("machost", "configd", "link", "up", "en0")
        self.assertEqual(json.loads(self.succeed("machost", "configd", "show").stdout), [
            {"service": USB, "interface": "en1", "router": "192.168.2.1", "scoped": False},
            {"service": "Wi-Fi", "interface": "en0", "router": "192.168.1.1", "scoped": True}])
        self.assertEqual([s["name"] for s in self.state()["services"]], [USB, "Wi-Fi", "Thunderbolt Bridge"])
        self.assertEqual(self.log_entries(), [])

    def test_unknown_services_are_refused(self):
        for argv in (["renew", "Nope"], ["order", "Wi-Fi", "Nope"]):
            with self.subTest(argv=argv):
                done = self.tool("machost", "configd", *argv)
                self.assertEqual((done.returncode, done.stderr), (1, "machost: no service named 'Nope'\n"))
        self.assertEqual([s["name"] for s in self.state()["services"]], ["Wi-Fi", USB, "Thunderbolt Bridge"])

    def test_lab_down_leaves_no_default(self):
        for argv in TUNNEL_DEFAULT:
            self.succeed(*argv)
        self.succeed("machost", "lab", "down")
        routes = subprocess.run(["ip", "-4", "route", "show", "table", "all", "type", "unicast"],
                                capture_output=True, text=True, check=True)
        self.assertEqual(routes.stdout, "")
        self.assertEqual(json.loads(self.succeed("machost", "configd", "show").stdout), [])


if __name__ == "__main__":
    unittest.main()

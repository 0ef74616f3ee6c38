import unittest

from support import MachostTest, link, make_tun


class NetstatTest(MachostTest):
    def setUp(self):
        super().setUp()
        self.lab_up()

    def inet_lines(self):
        return self.succeed("netstat", "-rn", "-f", "inet").stdout.splitlines()[3:]

    def test_routing_table_format_by_release(self):
        make_tun("utun4")
        self.succeed("ifconfig", "utun4", "inet", "10.0.0.2", "netmask", "255.255.255.0",
                     "203.0.113.5", "up")
        self.succeed("route", "-n", "add", "198.51.100.7/32", "192.168.1.1")
        self.succeed("route", "-n", "add", "10.1.0.0/16", "192.168.2.1")
        en0, en1 = link("en0")["ifindex"], link("en1")["ifindex"]
        # The Flags column widens with 13 and 14; Netif stays right-aligned in 8 after it.
        for version, width in (("12", 10), ("13", 13), ("14", 17)):
            with self.subTest(version=version):
                self.succeed("machost", "macos", version)
                row = lambda d, g, f, n: f"{d:<18} {g:<18} {f:<{width}}{n:>8} {'':>6}"
                self.assertEqual(self.inet_lines(), [
                    f"{'Destination':<18} {'Gateway':<18} {'Flags':<{width}}{'Netif':>8} Expire",
                    row("default", "192.168.1.1", "UGScg", "en0"),
                    row("default", "192.168.2.1", "UGScIg", "en1"),
                    row("10.1/16", "192.168.2.1", "UGS", "en1"),
                    row("192.168.1", f"link#{en0}", "UCS", "en0"),
                    row("192.168.2", f"link#{en1}", "UCS", "en1"),
                    row("198.51.100.7", "192.168.1.1", "UGHS", "en0"),
                    row("203.0.113.5", "10.0.0.2", "UH", "utun4"),
                ])
        self.succeed("machost", "macos", "12")
        self.assertEqual(self.inet_lines()[0], "Destination        Gateway            Flags        Netif Expire")

    def test_option_spellings(self):
        expected = self.succeed("netstat", "-rn", "-f", "inet").stdout
        for arguments in (["-r", "-n", "-f", "inet"], ["-nr", "-finet"], ["-rnf", "inet"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.succeed("netstat", *arguments).stdout, expected)

    def defaults(self):
        return [line.split() for line in self.inet_lines()[1:] if line.startswith("default")]

    def test_scoped_defaults_are_the_kernels_and_only_events_change_them(self):
        # The unscoped default deleted: en1's scoped one stays, none takes its place, and the
        # former primary has no scoped copy.
        self.succeed("route", "-n", "delete", "default")
        self.assertEqual(self.defaults(), [["default", "192.168.2.1", "UGScIg", "en1"]])
        self.assertIn("not in table", self.tool("route", "-n", "get", "default").stderr)
        # A service changed without a network event leaves the table as configd left it.
        self.succeed("machost", "router", "clear", "en1")
        self.succeed("machost", "service", "set", "Wi-Fi", "en0", "--disabled")
        self.assertEqual(self.defaults(), [["default", "192.168.2.1", "UGScIg", "en1"]])
        # Linux drops a scoped route with its link, as a Mac with the interface's address.
        self.succeed("ifconfig", "en1", "down")
        self.assertEqual(self.defaults(), [])

    def test_a_tunnel_holding_the_primary_default_and_other_interfaces_defaults(self):
        make_tun("utun3")
        self.succeed("ifconfig", "utun3", "up")
        self.succeed("route", "-n", "delete", "default")
        self.succeed("route", "-n", "add", "default", "-interface", "utun3")
        self.succeed("route", "-n", "add", "10.2.0.0/16", "-interface", "en1")
        self.succeed("machost", "default", "add", "bridge1", "link#24", "UCSI", "--expire", "!")
        en1_mac = ":".join(f"{int(b, 16):x}" for b in link("en1")["address"].split(":"))
        self.assertEqual(self.defaults(), [["default", "utun3", "UScg", "utun3"],
                                           ["default", "192.168.2.1", "UGScIg", "en1"],
                                           ["default", "link#24", "UCSI", "bridge1", "!"]])
        self.assertIn(["10.2/16", en1_mac, "UScg", "en1"], [line.split() for line in self.inet_lines()])
        self.succeed("machost", "default", "clear")
        self.assertEqual(len(self.defaults()), 2)

    def test_displays_other_than_the_routing_table_are_refused(self):
        for arguments in (["-an"], ["-i"], ["-rn", "-f", "link"]):
            with self.subTest(arguments=arguments):
                self.assertNotEqual(self.tool("netstat", *arguments).returncode, 0)


if __name__ == "__main__":
    unittest.main()

import unittest

from support import MachostTest, kernel_routes, ping

SERVER = "203.0.113.10"
USAGE = "usage: route [-dnqtv] command [[modifiers] args]\n"


class RouteTest(MachostTest):
    def setUp(self):
        super().setUp()
        self.lab_up(SERVER)

    def test_an_added_route_is_in_the_kernel_and_carries_packets(self):
        self.succeed("route", "-n", "delete", "default")
        self.assertNotEqual(ping(SERVER), 0)

        added = self.succeed("route", "-n", "add", f"{SERVER}/32", "192.168.1.1")
        self.assertEqual(added.stdout, f"add net {SERVER}: gateway 192.168.1.1\n")
        self.assertIn((SERVER, "192.168.1.1", "en0"), kernel_routes())
        self.assertEqual(ping(SERVER), 0)

        deleted = self.succeed("route", "-n", "delete", f"{SERVER}/32")
        self.assertEqual(deleted.stdout, f"delete net {SERVER}\n")
        self.assertNotIn((SERVER, "192.168.1.1", "en0"), kernel_routes())
        self.assertNotEqual(ping(SERVER), 0)

    def test_destination_and_gateway_forms(self):
        cases = [
            # arguments after "route -n", standard output, the route in the kernel
            (["add", "-host", "198.51.100.7", "192.168.1.1"],
             "add host 198.51.100.7: gateway 192.168.1.1\n", ("198.51.100.7", "192.168.1.1", "en0")),
            (["add", "198.51.100.7", "192.168.1.1"],  # non-zero host part: a host
             "add host 198.51.100.7: gateway 192.168.1.1\n", ("198.51.100.7", "192.168.1.1", "en0")),
            (["add", "10.0.0.0", "192.168.1.1"],  # zero host part: the classful network
             "add net 10.0.0.0: gateway 192.168.1.1\n", ("10.0.0.0/8", "192.168.1.1", "en0")),
            (["add", "10/8", "192.168.1.1"],
             "add net 10: gateway 192.168.1.1\n", ("10.0.0.0/8", "192.168.1.1", "en0")),
            (["add", "10.1.2.3/24", "192.168.1.1"],  # the kernel keeps the network part only
             "add net 10.1.2.3: gateway 192.168.1.1\n", ("10.1.2.0/24", "192.168.1.1", "en0")),
            (["add", "-net", "172.16.0.0", "192.168.1.1", "255.240.0.0"],
             "add net 172.16.0.0: gateway 192.168.1.1\n", ("172.16.0.0/12", "192.168.1.1", "en0")),
            (["add", "172.16.0.0", "192.168.1.1", "-netmask", "255.255.0.0"],
             "add net 172.16.0.0: gateway 192.168.1.1\n", ("172.16.0.0/16", "192.168.1.1", "en0")),
            (["add", "198.51.100.9", "-interface", "en1"],
             "add host 198.51.100.9: gateway en1\n", ("198.51.100.9", None, "en1")),
        ]
        for arguments, stdout, route in cases:
            with self.subTest(arguments=arguments):
                done = self.succeed("route", "-n", *arguments)
                self.assertEqual((done.stdout, done.stderr), (stdout, ""))
                self.assertIn(route, kernel_routes())
                self.succeed("ip", "route", "del", route[0])

    def test_default_route_through_an_interface(self):
        self.succeed("route", "-n", "delete", "default")
        done = self.succeed("route", "-n", "add", "default", "-interface", "en1")
        self.assertEqual(done.stdout, "add net default: gateway en1\n")
        self.assertIn(("default", None, "en1"), kernel_routes())

    def test_refusals_exit_0_with_the_reason_on_both_streams(self):
        cases = [
            (["add", "default", "192.168.1.1"], "File exists",
             "add net default: gateway 192.168.1.1: File exists\n"),
            (["add", "-host", "198.51.100.1", "10.77.0.1"], "Network is unreachable",
             "add host 198.51.100.1: gateway 10.77.0.1: Network is unreachable\n"),
            (["delete", "10.1.2.3/32"], "not in table", "delete net 10.1.2.3: not in table\n"),
            (["delete", "-host", "198.51.100.1"], "not in table",
             "delete host 198.51.100.1: not in table\n"),
            (["change", "10.9.9.9/32", "192.168.1.1"], "not in table",
             "change net 10.9.9.9: gateway 192.168.1.1: not in table\n"),
        ]
        before = kernel_routes()
        for arguments, reason, stdout in cases:
            with self.subTest(arguments=arguments):
                done = self.tool("route", "-n", *arguments)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, f"route: writing to routing socket: {reason}\n")
                self.assertEqual(done.stdout, stdout)
                self.assertEqual(kernel_routes(), before)

    def test_usage_and_address_errors(self):
        cases = [
            ([], 64, USAGE),
            (["frob"], 64, "route: bad keyword: frob\n" + USAGE),
            (["-x", "get", "default"], 64, "route: illegal option -- x\n" + USAGE),
            (["add", "-frob", "default"], 64, "route: bad keyword: frob\n" + USAGE),
            (["add", "default", "-netmask"], 64, USAGE),
            (["-n", "add", "default", "nothost"], 68, "route: bad address: nothost\n"),
            (["-n", "add", "default", ""], 68, "route: bad address: \n"),
            (["add", "not.an.address", "192.168.1.1"], 68, "route: bad address: not.an.address\n"),
            (["add", "198.51.100.1", "-interface", "utun9"], 68, "route: bad address: utun9\n"),
            (["add", "10.0.0.0", "192.168.1.1", "255.0.255.0"], 68, "route: invalid mask: 255.0.255.0\n"),
        ]
        before = kernel_routes()
        for arguments, status, stderr in cases:
            with self.subTest(arguments=arguments):
                done = self.tool("route", *arguments)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, "", stderr))
                self.assertEqual(kernel_routes(), before)

    def test_get_default(self):
        done = self.succeed("route", "-n", "get", "default")
        self.assertEqual(done.stdout, (
            "   route to: default\n"
            "destination: default\n"
            "       mask: default\n"
            "    gateway: 192.168.1.1\n"
            "  interface: en0\n"
            "      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n"
            " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
            "       0         0         0         0         0         0      1500         0 \n"))

    def test_get_of_an_address_finds_the_longest_match(self):
        self.succeed("route", "-n", "add", "-host", SERVER, "192.168.2.1")
        lines = self.succeed("route", "-n", "get", SERVER).stdout.splitlines()
        self.assertEqual(lines[:4], [f"   route to: {SERVER}", f"destination: {SERVER}",
                                     "    gateway: 192.168.2.1", "  interface: en1"])
        lines = self.succeed("route", "-n", "get", "198.51.100.1").stdout.splitlines()
        self.assertEqual(lines[:4], ["   route to: 198.51.100.1", "destination: default",
                                     "       mask: default", "    gateway: 192.168.1.1"])

    def test_get_default_through_an_interface_has_no_gateway_line(self):
        self.succeed("route", "-n", "delete", "default")
        self.succeed("route", "-n", "add", "default", "-interface", "en1")
        done = self.succeed("route", "-n", "get", "default")
        self.assertNotIn("gateway:", done.stdout)
        self.assertIn("  interface: en1\n", done.stdout)

    def test_get_of_a_missing_route_writes_only_the_socket_error(self):
        self.succeed("route", "-n", "delete", "default")
        for target in ("default", SERVER):
            with self.subTest(target=target):
                done = self.tool("route", "-n", "get", target)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, "", "route: writing to routing socket: not in table\n"))


if __name__ == "__main__":
    unittest.main()

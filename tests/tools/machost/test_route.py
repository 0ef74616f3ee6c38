import unittest

from support import MachostTest, kernel_routes, make_tun, ping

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

    def netstat(self, family):
        lines = self.succeed("netstat", "-rn", "-f", family).stdout.splitlines()[4:]
        return [line.split() for line in lines]

    def test_scoped_routes_act_on_their_interfaces_table(self):
        cases = [
            # arguments after "route -n", standard output, standard error, the defaults netstat then shows
            (["add", "default", "192.168.2.1", "-ifscope", "en1"],
             "add net default: gateway 192.168.2.1: File exists\n",
             "route: writing to routing socket: File exists\n",
             [["192.168.1.1", "UGScg", "en0"], ["192.168.2.1", "UGScIg", "en1"]]),
            (["delete", "default", "-ifscope", "en1"], "delete net default\n", "",
             [["192.168.1.1", "UGScg", "en0"]]),
            (["delete", "default", "-ifscope", "en1"], "delete net default: not in table\n",
             "route: writing to routing socket: not in table\n", [["192.168.1.1", "UGScg", "en0"]]),
            (["add", "default", "192.168.1.1", "-ifscope", "en1"],  # the gateway is not on en1
             "add net default: gateway 192.168.1.1: Network is unreachable\n",
             "route: writing to routing socket: Network is unreachable\n", [["192.168.1.1", "UGScg", "en0"]]),
            # The scoped defaults follow the unscoped one, by interface index.
            (["add", "default", "192.168.2.1", "-ifscope", "en1"], "add net default: gateway 192.168.2.1\n", "",
             [["192.168.1.1", "UGScg", "en0"], ["192.168.2.1", "UGScIg", "en1"]]),
            (["add", "default", "192.168.1.1", "-ifscope", "en0"], "add net default: gateway 192.168.1.1\n", "",
             [["192.168.1.1", "UGScg", "en0"], ["192.168.1.1", "UGScIg", "en0"], ["192.168.2.1", "UGScIg", "en1"]]),
            # Without -ifscope only the unscoped default goes, whatever it goes through.
            (["delete", "default"], "delete net default\n", "",
             [["192.168.1.1", "UGScIg", "en0"], ["192.168.2.1", "UGScIg", "en1"]]),
        ]
        for arguments, stdout, stderr, defaults in cases:
            with self.subTest(arguments=arguments):
                done = self.tool("route", "-n", *arguments)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, stdout, stderr))
                self.assertEqual([row[1:] for row in self.netstat("inet") if row[0] == "default"], defaults)
        self.succeed("route", "-n", "add", "10.0.0.0/8", "192.168.2.1", "-ifscope", "en1")
        self.assertIn(["10", "192.168.2.1", "UGSI", "en1"], self.netstat("inet"))
        self.assertNotIn(("10.0.0.0/8", "192.168.2.1", "en1"), kernel_routes())

    def test_get_with_a_scope(self):
        # en0 is the primary: it has no scoped default, its unscoped one answers for its scope.
        cases = [("en1", "192.168.2.1", "<UP,GATEWAY,DONE,STATIC,PRCLONING,IFSCOPE,GLOBAL>"),
                 ("en0", "192.168.1.1", "<UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>")]
        for scope, gateway, flags in cases:
            with self.subTest(scope=scope):
                lines = self.succeed("route", "-n", "get", "-ifscope", scope, "default").stdout.splitlines()
                self.assertEqual(lines[3:6], [f"    gateway: {gateway}", f"  interface: {scope}", f"      flags: {flags}"])
        self.succeed("route", "-n", "delete", "default", "-ifscope", "en1")
        done = self.tool("route", "-n", "get", "-ifscope", "en1", "default")
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, "", "route: writing to routing socket: not in table\n"))

    def test_scope_errors(self):
        for arguments, status, stderr in ((["add", "default", "192.168.2.1", "-ifscope", "utun9"], 1,
                                           "route: bad interface name\n"),
                                          (["add", "default", "192.168.2.1", "-ifscope"], 64, USAGE)):
            with self.subTest(arguments=arguments):
                done = self.tool("route", "-n", *arguments)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, "", stderr))

    def test_inet6_routes_through_an_interface(self):
        make_tun("utun0")
        self.succeed("ifconfig", "utun0", "up")
        cases = [
            # arguments after "route -n", standard output, the reason on standard error, ::/1 and 8000::/1 rows
            (["add", "-inet6", "::/1", "-interface", "utun0"], "add net ::/1: gateway utun0\n", None, ["::/1"]),
            (["add", "-inet6", "8000::/1", "-interface", "utun0"], "add net 8000::/1: gateway utun0\n", None,
             ["::/1", "8000::/1"]),
            (["add", "-inet6", "::/1", "-interface", "utun0"], "add net ::/1: gateway utun0: File exists\n",
             "File exists", ["::/1", "8000::/1"]),
            (["delete", "-inet6", "::/1"], "delete net ::/1\n", None, ["8000::/1"]),
            (["delete", "-inet6", "8000::/1"], "delete net 8000::/1\n", None, []),
            (["delete", "-inet6", "8000::/1"], "delete net 8000::/1: not in table\n", "not in table", []),
        ]
        for arguments, stdout, reason, shown in cases:
            with self.subTest(arguments=arguments):
                done = self.tool("route", "-n", *arguments)
                stderr = f"route: writing to routing socket: {reason}\n" if reason else ""
                self.assertEqual((done.returncode, done.stdout, done.stderr), (0, stdout, stderr))
                self.assertEqual([row for row in self.netstat("inet6") if row[0] in ("::/1", "8000::/1")],
                                 [[destination, "utun0", "UScg", "utun0"] for destination in shown])

    def test_inet6_forms_the_stand_in_does_not_imitate(self):
        for arguments in (["get", "-inet6", "::/1"], ["add", "-inet6", "::/1", "fe80::1"],
                          ["add", "-inet6", "::/1", "-interface", "en1", "-ifscope", "en0"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.tool("route", "-n", *arguments).returncode, 70)


if __name__ == "__main__":
    unittest.main()

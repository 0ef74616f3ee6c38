import unittest

from support import MachostTest, kernel_routes, make_tun

# The product asks through the shell, one interface at a time.
ROUTER_QUERY = "ipconfig getoption {} router"


class IpconfigTest(MachostTest):
    def setUp(self):
        super().setUp()
        self.lab_up()

    def router_answer(self, interface):
        done = self.shell(ROUTER_QUERY.format(interface))
        return done.returncode, done.stdout, done.stderr

    def test_routers_of_the_leases_independent_of_the_routes(self):
        self.assertFalse(any(route[2] == "en1" and route[1] for route in kernel_routes()))
        self.assertEqual(self.router_answer("en0"), (0, "192.168.1.1\n", ""))
        self.assertEqual(self.router_answer("en1"), (0, "192.168.2.1\n", ""))

    def test_set_and_cleared_router(self):
        self.succeed("machost", "router", "set", "en1", "192.168.2.254")
        self.assertEqual(self.router_answer("en1"), (0, "192.168.2.254\n", ""))
        self.succeed("machost", "router", "clear", "en1")
        self.assertEqual(self.router_answer("en1"), (1, "", ""))

    def test_no_answer_while_the_interface_is_down_or_missing(self):
        self.succeed("ifconfig", "en0", "down")
        self.assertEqual(self.router_answer("en0"), (1, "", ""))
        self.succeed("ifconfig", "en0", "up")
        self.assertEqual(self.router_answer("en0"), (0, "192.168.1.1\n", ""))
        self.succeed("machost", "router", "set", "en9", "10.9.9.1")
        self.assertEqual(self.router_answer("en9"), (1, "", ""))

    def test_interface_address(self):
        self.assertEqual(self.succeed("ipconfig", "getifaddr", "en1").stdout, "192.168.2.2\n")

    def test_only_the_devices_of_enabled_services_answer(self):
        make_tun("utun3")
        self.succeed("ifconfig", "utun3", "inet", "10.0.0.2", "10.0.0.1", "up")
        self.assertEqual(self.tool("ipconfig", "getifaddr", "utun3").returncode, 1)
        self.succeed("machost", "service", "set", "USB 10/100/1000 LAN", "en1", "--disabled")
        self.assertEqual(self.tool("ipconfig", "getifaddr", "en1").returncode, 1)
        self.assertEqual(self.router_answer("en1"), (1, "", ""))

    def test_a_service_configured_by_hand_has_an_address_and_no_lease(self):
        self.succeed("machost", "service", "set", "USB 10/100/1000 LAN", "en1", "--manual", "192.168.2.1")
        self.assertEqual(self.router_answer("en1"), (1, "", ""))
        self.assertEqual(self.succeed("ipconfig", "getifaddr", "en1").stdout, "192.168.2.2\n")

    def test_a_router_must_be_an_ipv4_address(self):
        self.assertNotEqual(self.tool("machost", "router", "set", "en0", "gateway").returncode, 0)
        self.assertEqual(self.router_answer("en0"), (0, "192.168.1.1\n", ""))


if __name__ == "__main__":
    unittest.main()

import subprocess
import unittest

from support import MachostTest, ipv4_addresses, kernel_routes, link, make_tun


class IfconfigTest(MachostTest):
    def setUp(self):
        super().setUp()
        make_tun("utun4")
        subprocess.run(["ip", "link", "add", "en0", "type", "veth", "peer", "name", "peer0"],
                       check=True)
        subprocess.run(["ip", "link", "set", "peer0", "up"], check=True)

    def test_point_to_point_address_gives_a_kernel_route_to_the_destination(self):
        done = self.succeed("ifconfig", "utun4", "inet", "10.0.0.2", "netmask", "255.255.255.0",
                            "203.0.113.5", "up")
        self.assertEqual((done.stdout, done.stderr), ("", ""))
        self.assertEqual(ipv4_addresses("utun4"), [("10.0.0.2", "203.0.113.5", 32)])
        self.assertIn("UP", link("utun4")["flags"])
        self.assertIn(("203.0.113.5", None, "utun4"), kernel_routes())

    def test_a_second_word_after_the_address_is_the_destination(self):
        self.succeed("ifconfig", "utun4", "inet", "10.0.0.2", "netmask", "255.255.255.0",
                     "203.0.113.5", "up")
        self.succeed("ifconfig", "utun4", "inet", "10.0.0.2", "255.255.255.0")
        self.assertEqual(ipv4_addresses("utun4"), [("10.0.0.2", "255.255.255.0", 32)])
        routes = {route for route in kernel_routes() if route[2] == "utun4"}
        self.assertEqual(routes, {("255.255.255.0", None, "utun4")})

    def test_address_without_destination_takes_the_mask_and_replaces_the_first_address(self):
        self.succeed("ifconfig", "en0", "inet", "192.168.1.2", "netmask", "255.255.255.0", "up")
        self.assertEqual(ipv4_addresses("en0"), [("192.168.1.2", None, 24)])
        self.succeed("ifconfig", "en0", "inet", "10.1.2.3")  # no mask: the classful one
        self.assertEqual(ipv4_addresses("en0"), [("10.1.2.3", None, 8)])
        self.succeed("ifconfig", "en0", "inet", "192.168.1.3/24", "alias")
        self.assertEqual(ipv4_addresses("en0"), [("10.1.2.3", None, 8), ("192.168.1.3", None, 24)])
        self.succeed("ifconfig", "en0", "inet", "10.1.2.3", "-alias")
        self.assertEqual(ipv4_addresses("en0"), [("192.168.1.3", None, 24)])

    def test_mtu_up_and_down(self):
        self.succeed("ifconfig", "utun4", "mtu", "1420")
        self.assertEqual(link("utun4")["mtu"], 1420)
        self.succeed("ifconfig", "utun4", "up")
        self.assertIn("UP", link("utun4")["flags"])
        self.succeed("ifconfig", "utun4", "down")
        self.assertNotIn("UP", link("utun4")["flags"])

    def test_unknown_interface(self):
        for arguments in (["utun9"], ["utun9", "down"],
                          ["utun9", "inet", "10.0.0.2", "netmask", "255.255.255.0", "10.0.0.1", "up"]):
            with self.subTest(arguments=arguments):
                done = self.tool("ifconfig", *arguments)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (1, "", "ifconfig: interface utun9 does not exist\n"))

    def test_refused_values(self):
        cases = [
            (["utun4", "inet", "bogus"], 1, "ifconfig: bogus: bad value\n"),
            (["utun4", "inet", "10.0.0.2", "nothost", "up"], 1, "ifconfig: nothost: bad value\n"),
            (["utun4", "inet", "10.0.0.2", "netmask"], 1, "ifconfig: 'netmask' requires argument\n"),
            # macOS only warns about a refused MTU and still exits 0.
            (["utun4", "mtu", "99999999"], 0, "ifconfig: ioctl (set mtu): Invalid argument\n"),
        ]
        for arguments, status, stderr in cases:
            with self.subTest(arguments=arguments):
                done = self.tool("ifconfig", *arguments)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (status, "", stderr))
        self.assertEqual(ipv4_addresses("utun4"), [])
        self.assertNotIn("UP", link("utun4")["flags"])

    def test_status_display(self):
        self.succeed("ifconfig", "en0", "inet", "192.168.1.2", "netmask", "255.255.255.0", "up")
        self.succeed("ifconfig", "utun4", "inet", "10.0.0.2", "netmask", "255.255.255.0",
                     "203.0.113.5", "mtu", "1420", "up")
        subprocess.run(["ip", "address", "add", "2001:db8::2/64", "dev", "en0"], check=True)
        en0_link = link("en0")
        mac, index = en0_link["address"], en0_link["ifindex"]
        local = next(a["local"] for a in en0_link["addr_info"] if a["family"] == "inet6" and a["scope"] == "link")
        en0 = self.succeed("ifconfig", "en0").stdout
        self.assertEqual(en0, "en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500\n"
                              "\toptions=6463<RXCSUM,TXCSUM,TSO4,TSO6,CHANNEL_IO,PARTIAL_CSUM,ZEROINVERT_CSUM>\n"
                              f"\tether {mac} \n"
                              f"\tinet6 {local}%en0 prefixlen 64 scopeid 0x{index:x} \n"
                              "\tinet 192.168.1.2 netmask 0xffffff00 broadcast 192.168.1.255\n"
                              "\tinet6 2001:db8::2 prefixlen 64 \n"
                              "\tnd6 options=201<PERFORMNUD,DAD>\n"
                              "\tmedia: autoselect\n"
                              "\tstatus: active\n")
        utun4 = self.succeed("ifconfig", "utun4").stdout
        self.assertEqual(utun4, "utun4: flags=8091<UP,POINTOPOINT,NOARP,MULTICAST> mtu 1420\n"
                                "\tinet 10.0.0.2 --> 203.0.113.5 netmask 0xffffffff \n"
                                "\tnd6 options=201<PERFORMNUD,DAD>\n")
        self.assertCountEqual(self.succeed("ifconfig", "-l").stdout.split(), ["lo", "utun4", "en0", "peer0"])
        self.assertEqual(self.succeed("ifconfig").stdout.count(": flags="), 4)


if __name__ == "__main__":
    unittest.main()

import unittest

from support import MachostTest, link, make_tun

# The product's pipeline for the physical default route, run through the shell as it runs it.
DEFAULT_ROUTE_PIPELINE = "netstat -rn -f inet | awk '$1 == \"default\" && $2 !~ /:/ { print $2, $NF; exit }'"


class NetstatTest(MachostTest):
    def setUp(self):
        super().setUp()
        self.lab_up()

    def test_routing_table_format(self):
        make_tun("utun4")
        self.succeed("ifconfig", "utun4", "inet", "10.0.0.2", "netmask", "255.255.255.0",
                     "203.0.113.5", "up")
        self.succeed("route", "-n", "add", "198.51.100.7/32", "192.168.1.1")
        self.succeed("route", "-n", "add", "10.1.0.0/16", "192.168.2.1")
        en0, en1 = link("en0")["ifindex"], link("en1")["ifindex"]
        done = self.succeed("netstat", "-rn", "-f", "inet")
        self.assertEqual(done.stdout.splitlines(), [
            "Routing tables",
            "",
            "Internet:",
            "Destination        Gateway            Flags        Netif Expire",
            "default            192.168.1.1        UGSc           en0       ",
            "10.1/16            192.168.2.1        UGS            en1       ",
            f"192.168.1          link#{en0:<13} UCS            en0       ",
            f"192.168.2          link#{en1:<13} UCS            en1       ",
            "198.51.100.7       192.168.1.1        UGHS           en0       ",
            "203.0.113.5        10.0.0.2           UH           utun4       ",
        ])

    def test_option_spellings(self):
        expected = self.succeed("netstat", "-rn", "-f", "inet").stdout
        for arguments in (["-r", "-n", "-f", "inet"], ["-nr", "-finet"], ["-rnf", "inet"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.succeed("netstat", *arguments).stdout, expected)

    def test_the_products_pipeline_finds_the_physical_default_route(self):
        done = self.shell(DEFAULT_ROUTE_PIPELINE)
        self.assertEqual((done.returncode, done.stdout), (0, "192.168.1.1 en0\n"))

    def test_the_products_pipeline_with_the_default_route_on_an_interface(self):
        self.succeed("route", "-n", "delete", "default")
        self.succeed("route", "-n", "add", "default", "-interface", "en1")
        done = self.shell(DEFAULT_ROUTE_PIPELINE)
        self.assertEqual(done.stdout, f"link#{link('en1')['ifindex']} en1\n")

    def test_the_products_pipeline_without_a_default_route_prints_nothing(self):
        self.succeed("route", "-n", "delete", "default")
        done = self.shell(DEFAULT_ROUTE_PIPELINE)
        self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_displays_other_than_the_routing_table_are_refused(self):
        for arguments in (["-an"], ["-i"], ["-rn", "-f", "link"]):
            with self.subTest(arguments=arguments):
                self.assertNotEqual(self.tool("netstat", *arguments).returncode, 0)


if __name__ == "__main__":
    unittest.main()

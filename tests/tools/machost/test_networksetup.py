import subprocess
import unittest

from support import MachostTest, link

NOT_VALID = "** Error: The parameters were not valid.\n"
USB = "USB 10/100/1000 LAN"


class NetworksetupTest(MachostTest):
    def setUp(self):
        super().setUp()
        self.lab_up()

    def service(self, name):
        return next(s for s in self.state()["services"] if s["name"] == name)

    def test_hardware_ports(self):
        # Every port, whether a service configures it or not.
        self.succeed("machost", "service", "set", "Ethernet Adapter (en4)", "en4")
        self.succeed("machost", "port", "Thunderbolt 1", "en5")
        done = self.succeed("networksetup", "-listallhardwareports")
        self.assertEqual(done.stdout, (
            "\n"
            "Hardware Port: Wi-Fi\n"
            "Device: en0\n"
            f"Ethernet Address: {link('en0')['address']}\n"
            "\n"
            f"Hardware Port: {USB}\n"
            "Device: en1\n"
            f"Ethernet Address: {link('en1')['address']}\n"
            "\n"
            "Hardware Port: Thunderbolt Bridge\n"
            "Device: bridge0\n"
            "Ethernet Address: N/A\n"
            "\n"
            "Hardware Port: Ethernet Adapter (en4)\n"
            "Device: en4\n"
            "Ethernet Address: N/A\n"
            "\n"
            "Hardware Port: Thunderbolt 1\n"
            "Device: en5\n"
            "Ethernet Address: N/A\n"
            "\n"
            "VLAN Configurations\n"
            "===================\n"))

    def test_info_of_dhcp_and_manual_services_with_and_without_an_address(self):
        mac = link("en1")["address"]
        ipv6 = "IPv6: Automatic\nIPv6 IP address: none\nIPv6 Router: none\n"
        dhcp = ("DHCP Configuration\nIP address: 192.168.2.2\nSubnet mask: 255.255.255.0\n"
                f"Router: 192.168.2.1\nClient ID: \n{ipv6}{USB} ID: {mac}\n")
        manual = ("Manual Configuration\nIP address: 192.168.2.2\nSubnet mask: 255.255.255.0\n"
                  f"Router: 192.168.2.9\n{ipv6}{USB} ID: {mac}\n")
        self.assertEqual(self.succeed("networksetup", "-getinfo", USB).stdout, dhcp)
        self.succeed("machost", "service", "set", USB, "en1", "--manual", "192.168.2.9")
        self.assertEqual(self.succeed("networksetup", "-getinfo", USB).stdout, manual)
        self.succeed("ifconfig", "en1", "down")
        self.assertEqual(self.succeed("networksetup", "-getinfo", USB).stdout,
                         f"Manual Configuration\n{ipv6}{USB} ID: {mac}\n")
        self.succeed("machost", "service", "set", USB, "en1", "--dhcp")
        self.assertEqual(self.succeed("networksetup", "-getinfo", USB).stdout,
                         f"DHCP Configuration\nClient ID: \n{ipv6}{USB} ID: {mac}\n")

    def test_moving_and_removing_a_service(self):
        self.succeed("machost", "service", "set", "Wi-Fi", "en7")
        self.succeed("machost", "service", "remove", "Thunderbolt Bridge")
        done = self.succeed("networksetup", "-listallnetworkservices")
        self.assertEqual(done.stdout, "An asterisk (*) denotes that a network service is disabled.\n"
                                      f"Wi-Fi\n{USB}\n")
        self.assertIn("Device: en7\n", self.succeed("networksetup", "-listallhardwareports").stdout)

    def test_dns_servers(self):
        done = self.succeed("networksetup", "-setdnsservers", "Wi-Fi", "10.64.0.1", "10.64.0.2")
        self.assertEqual((done.stdout, done.stderr), ("", ""))
        self.assertEqual(self.service("Wi-Fi")["dns"], ["10.64.0.1", "10.64.0.2"])
        self.assertEqual(self.succeed("networksetup", "-getdnsservers", "Wi-Fi").stdout,
                         "10.64.0.1\n10.64.0.2\n")
        self.succeed("networksetup", "-setdnsservers", "Wi-Fi", "empty")
        self.assertEqual(self.service("Wi-Fi")["dns"], [])
        self.assertEqual(self.succeed("networksetup", "-getdnsservers", "Wi-Fi").stdout,
                         "There aren't any DNS Servers set on Wi-Fi.\n")

    def test_ipv6_modes(self):
        self.succeed("networksetup", "-setv6off", USB)
        self.assertEqual(self.service(USB)["ipv6"], "off")
        self.assertIn("IPv6: Off\n", self.succeed("networksetup", "-getinfo", USB).stdout)
        self.succeed("networksetup", "-setv6automatic", USB)
        self.assertEqual(self.service(USB)["ipv6"], "automatic")
        self.assertIn("IPv6: Automatic\n", self.succeed("networksetup", "-getinfo", USB).stdout)

    def test_service_order_with_renamed_duplicated_and_disabled_services(self):
        self.succeed("machost", "service", "rename", "Wi-Fi", "Office Wi-Fi")
        self.succeed("machost", "service", "set", "Home Wi-Fi", "en0", "--port", "Wi-Fi", "--disabled")
        self.succeed("machost", "service", "set", "Thunderbolt Bridge", "bridge0", "--disabled")
        self.assertEqual(self.succeed("networksetup", "-listnetworkserviceorder").stdout, (
            "An asterisk (*) denotes that a network service is disabled.\n"
            "(1) Office Wi-Fi\n"
            "(Hardware Port: Wi-Fi, Device: en0)\n"
            "\n"
            f"(2) {USB}\n"
            f"(Hardware Port: {USB}, Device: en1)\n"
            "\n"
            "(*) Thunderbolt Bridge\n"
            "(Hardware Port: Thunderbolt Bridge, Device: bridge0)\n"
            "\n"
            "(*) Home Wi-Fi\n"
            "(Hardware Port: Wi-Fi, Device: en0)\n"
            "\n"))
        self.assertEqual(self.succeed("networksetup", "-listallnetworkservices").stdout,
                         "An asterisk (*) denotes that a network service is disabled.\n"
                         f"Office Wi-Fi\n{USB}\n*Thunderbolt Bridge\n*Home Wi-Fi\n")
        ports = self.succeed("networksetup", "-listallhardwareports").stdout
        self.assertIn("Hardware Port: Wi-Fi\nDevice: en0\n", ports)
        self.assertEqual(ports.count("Device: en0\n"), 1, "one hardware port per device")
        self.assertNotIn("Office", ports)

        # Settings follow the service's name; the port's old name is no service any more.
        self.succeed("networksetup", "-setdnsservers", "Office Wi-Fi", "9.9.9.9")
        self.assertEqual(self.succeed("networksetup", "-getdnsservers", "Office Wi-Fi").stdout, "9.9.9.9\n")
        self.assertEqual(self.service("Home Wi-Fi")["dns"], [])
        refused = self.tool("networksetup", "-setdnsservers", "Wi-Fi", "empty")
        self.assertEqual((refused.returncode, refused.stdout),
                         (4, "Wi-Fi is not a recognized network service.\n" + NOT_VALID))

    def test_link_local_and_manual_ipv6(self):
        def ipv6_lines():
            info = self.succeed("networksetup", "-getinfo", USB).stdout
            return [line for line in info.splitlines() if line.startswith("IPv6")]

        self.succeed("networksetup", "-setv6LinkLocal", USB)
        self.assertEqual(self.service(USB)["ipv6"], "linklocal")
        self.assertEqual(ipv6_lines(), ["IPv6: Link-local only", "IPv6 IP address: none", "IPv6 Router: none"])

        self.succeed("networksetup", "-setv6manual", USB, "2001:db8::5", "64", "2001:db8::1")
        self.assertEqual(ipv6_lines(), ["IPv6: Manual", "IPv6 IP address: 2001:db8::5", "IPv6 Prefix Length: 64",
                                        "IPv6 Router: 2001:db8::1"])
        self.succeed("networksetup", "-setv6off", USB)
        self.assertEqual(ipv6_lines(), ["IPv6: Off"])
        self.assertNotIn("ipv6_manual", self.service(USB))

        before = self.state()
        for arguments, reason in [
                ([USB, "10.0.0.1", "64", "2001:db8::1"], "10.0.0.1 is not a valid IPv6 address.\n"),
                ([USB, "2001:db8::5", "129", "2001:db8::1"], "129 is not a valid prefix length.\n"),
                ([USB, "2001:db8::5", "64", "router"], "router is not a valid IPv6 address.\n"),
                (["Nope", "2001:db8::5", "64", "2001:db8::1"], "Nope is not a recognized network service.\n"),
                ([USB, "2001:db8::5", "64"], "")]:
            with self.subTest(arguments=arguments):
                done = self.tool("networksetup", "-setv6manual", *arguments)
                self.assertEqual((done.returncode, done.stdout), (4, reason + NOT_VALID))
        self.assertEqual(self.state(), before)

    def test_refusals_change_nothing(self):
        cases = [
            (["-setdnsservers", "Nope", "10.64.0.1"], "Nope is not a recognized network service.\n"),
            (["-setdnsservers", "Nope", "empty"], "Nope is not a recognized network service.\n"),
            (["-setv6off", "Nope"], "Nope is not a recognized network service.\n"),
            (["-setv6automatic", "Nope"], "Nope is not a recognized network service.\n"),
            (["-setv6LinkLocal", "Nope"], "Nope is not a recognized network service.\n"),
            (["-setdnsservers", "Wi-Fi", "10.64.0.1", "bad"], "bad is not a valid IP address.\n"),
            (["-setdnsservers", "Wi-Fi"], ""),
        ]
        before = self.state()
        for arguments, reason in cases:
            with self.subTest(arguments=arguments):
                done = self.tool("networksetup", *arguments)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (4, reason + NOT_VALID, ""))
                self.assertEqual(self.state(), before)

    def test_parallel_changes_are_all_kept(self):
        services = [s["name"] for s in self.state()["services"]]
        for round_number in range(3):
            runs = []
            for index, name in enumerate(services):
                server = f"10.64.{round_number}.{index + 1}"
                runs.append(["networksetup", "-setdnsservers", name, server])
                runs.append(["networksetup", "-setv6off" if round_number % 2 == 0 else "-setv6automatic", name])
            processes = [subprocess.Popen(run, env=self.env) for run in runs]
            self.assertEqual([p.wait(timeout=30) for p in processes], [0] * len(runs))
            for index, name in enumerate(services):
                with self.subTest(round=round_number, service=name):
                    self.assertEqual(self.service(name)["dns"], [f"10.64.{round_number}.{index + 1}"])
                    self.assertEqual(self.service(name)["ipv6"],
                                     "off" if round_number % 2 == 0 else "automatic")


if __name__ == "__main__":
    unittest.main()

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
        self.succeed("machost", "service", "set", "Ethernet Adapter (en4)", "en4")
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
            "VLAN Configurations\n"
            "===================\n"))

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

    def test_refusals_change_nothing(self):
        cases = [
            (["-setdnsservers", "Nope", "10.64.0.1"], "Nope is not a recognized network service.\n"),
            (["-setdnsservers", "Nope", "empty"], "Nope is not a recognized network service.\n"),
            (["-setv6off", "Nope"], "Nope is not a recognized network service.\n"),
            (["-setv6automatic", "Nope"], "Nope is not a recognized network service.\n"),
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

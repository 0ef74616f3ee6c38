import datetime
import json
import os
import pathlib
import tempfile
import time
import unittest

from support import BIN, MachostTest, STATE_DIR, kernel_routes


class FaultTest(MachostTest):
    def setUp(self):
        super().setUp()
        self.lab_up()

    def test_a_failing_run_prints_the_texts_exits_and_changes_nothing(self):
        self.succeed("machost", "fail", "--status", "1", "--stdout", "out text\n", "--stderr",
                     "err text\n", "route")
        before = kernel_routes()
        done = self.tool("route", "-n", "delete", "default")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (1, "out text\n", "err text\n"))
        self.assertEqual(kernel_routes(), before)
        entry = self.log_entries("route")[-1]
        self.assertEqual((entry["status"], entry["fault"]), (1, True))

    def test_a_fault_applies_to_runs_whose_arguments_begin_with_its_match(self):
        self.succeed("machost", "fail", "--status", "68", "route", "-n", "delete", "default")
        self.assertEqual(self.tool("route", "-n", "get", "default").returncode, 0)
        self.assertEqual(self.tool("route", "-n", "delete", "198.51.100.1").returncode, 0)
        self.assertEqual(self.tool("route", "-n", "delete", "default").returncode, 68)
        self.assertEqual(self.tool("networksetup", "-listallnetworkservices").returncode, 0)
        self.assertIn(("default", "192.168.1.1", "en0"), kernel_routes())

    def test_times_counts_the_failing_runs(self):
        self.succeed("machost", "fail", "--times", "2", "--status", "5", "ipconfig")
        statuses = [self.tool("ipconfig", "getoption", "en0", "router").returncode for _ in range(3)]
        self.assertEqual(statuses, [5, 5, 0])
        self.assertEqual(self.state()["faults"], [])

    def test_the_first_matching_fault_applies(self):
        self.succeed("machost", "fail", "--times", "1", "--status", "3", "route", "-n", "add")
        self.succeed("machost", "fail", "--status", "4", "route")
        statuses = [self.tool("route", "-n", "add", "default", "192.168.1.1").returncode for _ in range(2)]
        self.assertEqual(statuses, [3, 4])

    def test_a_delay_holds_the_run_and_then_does_the_real_work(self):
        self.succeed("machost", "delay", "0.5", "ipconfig", "getoption")
        started = time.monotonic()
        done = self.tool("ipconfig", "getoption", "en0", "router")
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        self.assertEqual((done.returncode, done.stdout), (0, "192.168.1.1\n"))
        self.assertTrue(self.log_entries("ipconfig")[-1]["fault"])

    def test_clearing_faults(self):
        for tool in ("route", "ifconfig", "route"):
            self.succeed("machost", "fail", tool)
        self.succeed("machost", "clear-faults", "route")
        self.assertEqual([f["tool"] for f in self.state()["faults"]], ["ifconfig"])
        self.succeed("machost", "clear-faults")
        self.assertEqual(self.state()["faults"], [])

    def test_options_of_fail_and_delay_are_checked(self):
        for arguments in (["fail", "--times", "0", "route"], ["fail", "--status", "x", "route"],
                          ["delay", "soon", "route"], ["fail"]):
            with self.subTest(arguments=arguments):
                self.assertNotEqual(self.tool("machost", *arguments).returncode, 0)
        self.assertEqual(self.state()["faults"], [])


class InvocationLogTest(MachostTest):
    def test_one_entry_per_run_with_argv_status_and_output(self):
        self.succeed("machost", "log", "--clear")
        self.tool("route", "-n", "get", "default")
        self.tool("ifconfig", "utun9")
        self.tool("sudo", "route", "-n", "delete", "default")
        entries = self.log_entries()
        self.assertEqual([(e["tool"], e["argv"], e["status"], e["event"]) for e in entries], [
            ("route", ["route", "-n", "get", "default"], 0, "exit"),
            ("ifconfig", ["ifconfig", "utun9"], 1, "exit"),
            ("route", ["route", "-n", "delete", "default"], 0, "exit"),
            ("sudo", ["sudo", "route", "-n", "delete", "default"], 0, "exit"),
        ])
        self.assertEqual(entries[0]["stderr"], "route: writing to routing socket: not in table\n")
        self.assertEqual(entries[1]["stderr"], "ifconfig: interface utun9 does not exist\n")
        self.assertEqual(entries[2]["stdout"], "delete net default: not in table\n")
        self.assertEqual(entries[2]["ppid"], entries[3]["pid"])
        times = [datetime.datetime.fromisoformat(e["time"]) for e in entries]
        self.assertEqual(times, sorted(times))
        self.assertTrue(all(t.tzinfo is not None for t in times))
        self.assertEqual(self.succeed("machost", "log").stdout,
                         "".join(json.dumps(e, ensure_ascii=False) + "\n" for e in entries))

    def test_a_broken_stand_in_says_so_and_is_logged(self):
        done = self.tool("route", "-n", "get", "default", env=dict(self.env, PATH=str(BIN)))  # no ip
        self.assertEqual(done.returncode, 70)
        self.assertTrue(done.stderr.startswith("machost: route: internal error: FileNotFoundError("))
        self.assertEqual(self.log_entries("route")[-1]["status"], 70)

    def test_the_directory_can_be_moved(self):
        with tempfile.TemporaryDirectory() as elsewhere:
            env = dict(self.env, MACHOST_DIR=elsewhere)
            self.tool("networksetup", "-setv6off", "Wi-Fi", env=env)
            self.assertEqual(self.tool("machost", "dir", env=env).stdout, f"{elsewhere}\n")
            entries = [json.loads(line) for line in pathlib.Path(elsewhere, "invocations.jsonl").read_text().splitlines()]
            self.assertEqual([e["argv"] for e in entries], [["networksetup", "-setv6off", "Wi-Fi"]])
            self.assertEqual(json.loads(pathlib.Path(elsewhere, "state.json").read_text())["services"][0]["ipv6"], "off")
        self.assertFalse(os.path.exists(STATE_DIR / "state.json"))
        self.assertEqual(self.succeed("machost", "dir").stdout, f"{STATE_DIR}\n")

    def test_reset(self):
        self.succeed("machost", "fail", "route")
        self.succeed("machost", "router", "set", "en0", "10.0.0.1")
        self.tool("networksetup", "-setv6off", "Wi-Fi")
        self.succeed("machost", "reset")
        current = self.state()
        self.assertEqual((current["faults"], current["routers"], current["jobs"]), ([], {}, {}))
        self.assertTrue(all(s["ipv6"] == "automatic" for s in current["services"]))
        self.assertEqual(self.log_entries(), [])


if __name__ == "__main__":
    unittest.main()

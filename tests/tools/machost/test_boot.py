"""The Mac's shutdown and reboot: every job stopped at once; after a boot the kernel's utuns and
static routes gone, the saved settings kept, a new boot identity, the launch daemons loaded again."""

import json
import pathlib
import plistlib
import re
import subprocess
import time

from support import STATE_DIR, MachostTest, kernel_routes, make_tun, mount_tmpfs

BOOT_ID = pathlib.Path("/proc/sys/kernel/random/boot_id")
LAUNCH_DAEMONS = pathlib.Path("/Library/LaunchDaemons")
UUID_LINE = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\n")
AFTER_BOOT = {("default", "192.168.1.1", "en0"), ("192.168.1.0/24", None, "en0"),
              ("192.168.2.0/24", None, "en1")}


def table(number):
    done = subprocess.run(["ip", "-j", "-4", "route", "show", "table", str(number)], capture_output=True,
                          text=True, check=False)
    return {(r["dst"], r.get("gateway"), r.get("dev")) for r in json.loads(done.stdout or "[]")}


def ipv6_routes_through(device):
    done = subprocess.run(["ip", "-j", "-6", "route", "show", "dev", device], capture_output=True, text=True,
                          check=False)
    return json.loads(done.stdout or "[]") if done.returncode == 0 else []


class BootTest(MachostTest):
    def setUp(self):
        super().setUp()
        mount_tmpfs("/Library")  # the case's own launch daemons
        LAUNCH_DAEMONS.mkdir()
        self.records = STATE_DIR / "records"

    def daemon(self, label, script, **keys):
        """A property list in /Library/LaunchDaemons whose job runs script under sh; its starts
        append "LABEL start PID" to the records."""
        path = LAUNCH_DAEMONS / f"{label}.plist"
        program = ["/bin/sh", "-c", f'echo "{label} start $$" >> {self.records}; {script}']
        with open(path, "wb") as file:
            plistlib.dump({"Label": label, "ProgramArguments": program, **keys}, file)
        return str(path)

    def record_lines(self):
        try:
            return [line.split() for line in self.records.read_text().splitlines()]
        except FileNotFoundError:
            return []

    def starts(self, label):
        return [int(pid) for name, event, pid, *_ in self.record_lines() if name == label and event == "start"]

    def loaded(self, label):
        return self.tool("launchctl", "print", f"system/{label}").returncode == 0

    def test_reboot_forgets_the_kernels_state_and_keeps_the_settings(self):
        self.lab_up()
        make_tun("utun3")
        en1 = json.loads(self.succeed("ip", "-j", "link", "show", "en1").stdout)[0]["ifindex"]
        for argv in (["ifconfig", "utun3", "inet", "10.64.0.2", "10.64.0.1", "up"],
                     ["route", "-n", "add", "-net", "0.0.0.0/1", "-interface", "utun3"],
                     ["route", "-n", "add", "-inet6", "::/1", "-interface", "utun3"],
                     ["route", "-n", "add", "-host", "198.51.100.7", "192.168.1.1"],
                     ["route", "-n", "add", "10.0.0.0/8", "192.168.2.1", "-ifscope", "en1"],
                     ["networksetup", "-setdnsservers", "Wi-Fi", "9.9.9.9"],
                     ["networksetup", "-setv6off", "Wi-Fi"]):
            self.succeed(*argv)
        self.assertIn(("10.0.0.0/8", "192.168.2.1", "en1"), table(1000 + en1))
        booted_before = BOOT_ID.read_text()

        self.succeed("machost", "reboot")

        self.assertNotEqual(self.tool("ip", "link", "show", "utun3").returncode, 0)
        self.assertEqual(ipv6_routes_through("utun3"), [])
        self.assertEqual(kernel_routes(), AFTER_BOOT)
        self.assertEqual(table(1000 + en1), {("default", "192.168.2.1", "en1")})
        self.assertEqual(self.succeed("networksetup", "-getdnsservers", "Wi-Fi").stdout, "9.9.9.9\n")
        self.assertIn("IPv6: Off\n", self.succeed("networksetup", "-getinfo", "Wi-Fi").stdout)

        booted = BOOT_ID.read_text()
        self.assertRegex(booted, UUID_LINE)
        self.assertNotEqual(booted, booted_before)
        self.assertEqual((STATE_DIR / "boot_id").read_text(), booted)
        self.succeed("machost", "reboot")  # over the previous reboot's identity
        self.assertRegex(BOOT_ID.read_text(), UUID_LINE)
        self.assertNotEqual(BOOT_ID.read_text(), booted)
        self.assertIn(f"boot {BOOT_ID.read_text().strip()}: loading /Library/LaunchDaemons",
                      (STATE_DIR / "launchd.log").read_text())

    def test_reboot_loads_the_launch_daemons_as_at_boot(self):
        at_load = self.daemon("com.example.at-load", "exec sleep 60", RunAtLoad=True)
        self.daemon("com.example.on-demand", "exec sleep 60")
        self.daemon("com.example.disabled", "exec sleep 60", RunAtLoad=True)
        self.succeed("launchctl", "disable", "system/com.example.disabled")
        elsewhere = STATE_DIR / "com.example.elsewhere.plist"
        with open(elsewhere, "wb") as file:
            plistlib.dump({"Label": "com.example.elsewhere", "ProgramArguments": ["/bin/sleep", "60"]}, file)
        self.succeed("launchctl", "bootstrap", "system", at_load)
        self.succeed("launchctl", "bootstrap", "system", str(elsewhere))
        self.wait_for(lambda: len(self.starts("com.example.at-load")) == 1)
        supervisor_before = self.succeed("machost", "launchd", "status").stdout

        self.succeed("machost", "reboot")

        self.wait_for(lambda: len(self.starts("com.example.at-load")) == 2)
        first, again = self.starts("com.example.at-load")
        self.assertNotEqual(self.tool("ps", "-p", str(first)).returncode, 0)
        self.assertEqual(self.tool("ps", "-p", str(again)).returncode, 0)
        self.assertNotEqual(self.succeed("machost", "launchd", "status").stdout, supervisor_before)
        self.assertEqual({label: self.loaded(label) for label in
                          ("com.example.at-load", "com.example.on-demand", "com.example.disabled",
                           "com.example.elsewhere")},
                         {"com.example.at-load": True, "com.example.on-demand": True,
                          "com.example.disabled": False, "com.example.elsewhere": False})
        self.assertEqual(self.starts("com.example.on-demand") + self.starts("com.example.disabled"), [])
        self.assertIn("com.example.disabled.plist not loaded: Bootstrap failed: 5: Input/output error",
                      (STATE_DIR / "launchd.log").read_text())

    def test_shutdown_stops_every_job_at_once(self):
        # Each job records its SIGTERM, takes a while to end, then records its end.
        lingering = (f'trap \'echo "$LABEL term $(date +%s.%N)" >> {self.records}; sleep 0.5; '
                     f'echo "$LABEL end $(date +%s.%N)" >> {self.records}; exit 0\' TERM; '
                     'while :; do sleep 0.05; done')
        for label in ("com.example.one", "com.example.two"):
            self.succeed("launchctl", "bootstrap", "system",
                         self.daemon(label, f"LABEL={label}; {lingering}", RunAtLoad=True))
        # One that ignores SIGTERM is killed after its ExitTimeOut.
        self.succeed("launchctl", "bootstrap", "system",
                     self.daemon("com.example.stubborn", "trap '' TERM; while :; do sleep 0.05; done",
                                 RunAtLoad=True, ExitTimeOut=1))
        self.wait_for(lambda: all(self.starts(f"com.example.{name}") for name in ("one", "two", "stubborn")))
        stubborn = self.starts("com.example.stubborn")[0]

        began = time.monotonic()
        self.succeed("machost", "shutdown")
        took = time.monotonic() - began

        times = {(name, event): float(when) for name, event, when in
                 (line for line in self.record_lines() if line[1] in ("term", "end"))}
        terms = [times[(f"com.example.{n}", "term")] for n in ("one", "two")]
        ends = [times[(f"com.example.{n}", "end")] for n in ("one", "two")]
        self.assertLess(max(terms), min(ends), "both had SIGTERM before either ended")
        self.assertNotEqual(self.tool("ps", "-p", str(stubborn)).returncode, 0)
        self.assertGreaterEqual(took, 1)
        self.assertLess(took, 10)
        self.assertNotEqual(self.tool("machost", "launchd", "status").returncode, 0)
        self.assertIn("shutting down: SIGTERM to every running job at once "
                      "(com.example.one, com.example.stubborn, com.example.two)",
                      (STATE_DIR / "launchd.log").read_text())

    def test_reboot_is_refused_where_the_boot_id_mount_would_spread(self):
        self.lab_up()
        make_tun("utun3")
        self.succeed("mount", "--make-rshared", "/proc")  # its peers are this case's alone
        booted = BOOT_ID.read_text()
        supervisor = self.succeed("machost", "launchd", "status").stdout

        done = self.tool("machost", "reboot")

        self.assertEqual(done.returncode, 70)
        self.assertIn("is a shared mount: a mount below it would reach other namespaces", done.stderr)
        self.assertEqual(BOOT_ID.read_text(), booted)
        self.assertEqual(self.succeed("machost", "launchd", "status").stdout, supervisor)
        self.assertEqual(self.tool("ip", "link", "show", "utun3").returncode, 0)

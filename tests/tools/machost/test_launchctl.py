import os
import pathlib
import plistlib
import signal
import tempfile
import time
import unittest

from support import MachostTest

LABEL = "com.example.watcher"
NOT_FOUND = f'Could not find service "{LABEL}" in domain for system\n'


def alive(pid):
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state != "Z"


class LaunchctlTest(MachostTest):
    def setUp(self):
        super().setUp()
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = pathlib.Path(directory.name)
        self.addCleanup(self.stop_leftovers)

    def stop_leftovers(self):
        for job in self.state()["jobs"].values():
            if job["pid"] and alive(job["pid"]):
                os.kill(job["pid"], signal.SIGKILL)

    def write_plist(self, program, **keys):
        path = self.directory / f"{LABEL}.plist"
        with open(path, "wb") as file:
            plistlib.dump({"Label": LABEL, "ProgramArguments": program,
                           "StandardOutPath": str(self.directory / "out.log"), **keys}, file)
        return str(path)

    def pid(self):
        return self.state()["jobs"][LABEL]["pid"]

    def test_a_service_launchd_does_not_know(self):
        # print says "Bad request." first, as on a Mac; kickstart does not.
        for arguments, stderr in ((["kickstart", "-k", f"system/{LABEL}"], NOT_FOUND),
                                  (["print", f"system/{LABEL}"], "Bad request.\n" + NOT_FOUND)):
            with self.subTest(arguments=arguments):
                done = self.tool("launchctl", *arguments)
                self.assertEqual((done.returncode, done.stdout, done.stderr), (113, "", stderr))

    def test_bootstrap_kickstart_and_bootout(self):
        plist = self.write_plist(["/bin/sh", "-c", "echo started; exec sleep 60"], KeepAlive=True)
        self.succeed("launchctl", "bootstrap", "system", plist)
        self.assertIn("\tstate = not running\n", self.succeed("launchctl", "print", f"system/{LABEL}").stdout)
        done = self.tool("launchctl", "bootstrap", "system", plist)
        self.assertEqual((done.returncode, done.stderr), (5, "Bootstrap failed: 5: Input/output error\n"))

        self.succeed("launchctl", "kickstart", "-k", f"system/{LABEL}")
        first = self.pid()
        self.assertTrue(alive(first))
        self.succeed("launchctl", "kickstart", f"system/{LABEL}")  # running already: left alone
        self.assertEqual(self.pid(), first)
        self.succeed("launchctl", "kickstart", "-k", f"system/{LABEL}")
        second = self.pid()
        self.assertNotEqual(second, first)
        self.assertFalse(alive(first))
        self.assertTrue(alive(second))
        self.assertIn(f"\tpid = {second}\n", self.succeed("launchctl", "print", f"system/{LABEL}").stdout)
        self.assertEqual(os.getpgid(second), second)
        self.wait_for(lambda: (self.directory / "out.log").read_text() == "started\nstarted\n")

        self.succeed("launchctl", "bootout", "system", plist)
        self.assertFalse(alive(second))
        self.assertEqual(self.tool("launchctl", "print", f"system/{LABEL}").returncode, 113)
        done = self.tool("launchctl", "bootout", f"system/{LABEL}")
        self.assertEqual((done.returncode, done.stderr), (113, "Boot-out failed: 113: Could not find specified service\n"))
        done = self.tool("launchctl", "bootout", "system", plist)
        self.assertEqual((done.returncode, done.stderr), (3, "Boot-out failed: 3: No such process\n"))

    def test_load_runs_at_load_and_unload_stops(self):
        plist = self.write_plist(["/bin/sleep", "60"], RunAtLoad=True)
        self.succeed("launchctl", "load", plist)
        pid = self.pid()
        self.assertTrue(alive(pid))
        self.assertEqual(self.succeed("launchctl", "list").stdout, f"PID\tStatus\tLabel\n{pid}\t0\t{LABEL}\n")
        self.succeed("launchctl", "unload", plist)
        self.assertFalse(alive(pid))
        done = self.tool("launchctl", "unload", plist)
        self.assertEqual((done.returncode, done.stderr), (113, "Unload failed: 113: Could not find specified service\n"))

    def test_a_job_that_ignores_sigterm_is_killed_after_its_exit_timeout(self):
        plist = self.write_plist(["/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.1; done"],
                                 ExitTimeOut=1)
        self.succeed("launchctl", "bootstrap", "system", plist)
        self.succeed("launchctl", "kickstart", f"system/{LABEL}")
        first = self.pid()
        self.wait_for(lambda: (self.directory / "out.log").read_text() == "ready\n")
        started = time.monotonic()
        self.succeed("launchctl", "kickstart", "-k", f"system/{LABEL}")
        self.assertGreaterEqual(time.monotonic() - started, 1)
        self.assertFalse(alive(first))

    def test_stopping_a_job_ends_its_process_group(self):
        child_file = self.directory / "child.pid"
        plist = self.write_plist(["/bin/sh", "-c", f"sleep 60 & echo $! > {child_file}; wait"], RunAtLoad=True)
        self.succeed("launchctl", "bootstrap", "system", plist)
        self.wait_for(lambda: child_file.read_text().strip().isdigit())
        child = int(child_file.read_text())
        self.assertTrue(alive(child))
        self.succeed("launchctl", "bootout", f"system/{LABEL}")
        self.wait_for(lambda: not alive(child))

    def test_unusable_definitions(self):
        (self.directory / "broken.plist").write_text("not a property list")
        cases = [
            (str(self.directory / "missing.plist"), 2, "Bootstrap failed: 2: No such file or directory\n"),
            (str(self.directory / "broken.plist"), 5, "Bootstrap failed: 5: Input/output error\n"),
        ]
        for path, status, stderr in cases:
            with self.subTest(path=path):
                done = self.tool("launchctl", "bootstrap", "system", path)
                self.assertEqual((done.returncode, done.stderr), (status, stderr))
        self.assertEqual(self.state()["jobs"], {})

    def wait_for(self, condition):
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                if condition():
                    return
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        self.fail("condition not reached")


if __name__ == "__main__":
    unittest.main()

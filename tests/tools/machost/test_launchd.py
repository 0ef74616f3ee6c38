"""The stand-in's launchd as a supervisor: reaping, RunAtLoad, KeepAlive restarts with the throttle
interval, one instance per job, and its own lifetime."""

import os
import pathlib
import plistlib
import signal
import subprocess
import tempfile
import time

from support import MachostTest, enter_fresh_namespaces

LABEL = "com.example.daemon"
TARGET = f"system/{LABEL}"


def alive(pid):
    """Whether the PID names a process that has not ended; a zombie has ended."""
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return False
    return state != "Z"


class LaunchdTest(MachostTest):
    def setUp(self):
        super().setUp()
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = pathlib.Path(directory.name)

    def load(self, script, **keys):
        """Bootstraps a job that runs script under sh; each start appends "start PID TIME" to starts."""
        path = self.directory / f"{LABEL}.plist"
        program = ["/bin/sh", "-c", f'echo "start $$ $(date +%s.%N)" >> {self.directory}/starts; {script}']
        with open(path, "wb") as file:
            plistlib.dump({"Label": LABEL, "ProgramArguments": program, **keys}, file)
        self.succeed("launchctl", "bootstrap", "system", str(path))
        return str(path)

    def starts(self):
        """(pid, wall time) of every start so far."""
        try:
            lines = (self.directory / "starts").read_text().splitlines()
        except FileNotFoundError:
            return []
        return [(int(pid), float(when)) for _, pid, when in (line.split() for line in lines)]

    def ps(self, pid):
        return self.tool("ps", "-p", str(pid)).returncode

    def test_a_job_that_dies_is_reaped_at_once(self):
        self.load("exec sleep 60", RunAtLoad=True)
        self.wait_for(lambda: len(self.starts()) == 1)
        pid = self.starts()[0][0]
        self.assertEqual(self.ps(pid), 0)
        os.kill(pid, signal.SIGKILL)
        self.wait_for(lambda: self.ps(pid) != 0, seconds=5)
        self.assertIn("\tstate = not running\n", self.succeed("launchctl", "print", TARGET).stdout)

    def test_orphans_below_a_job_are_reaped_too(self):
        # The job leaves a child behind in its process group (kept: AbandonProcessGroup) and ends.
        self.load(f"sleep 60 & echo $! > {self.directory}/orphan", RunAtLoad=True,
                  AbandonProcessGroup=True)
        orphan_file = self.directory / "orphan"
        self.wait_for(lambda: orphan_file.exists() and orphan_file.read_text().strip().isdigit())
        orphan = int(orphan_file.read_text())
        self.wait_for(lambda: "state = not running" in self.succeed("launchctl", "print", TARGET).stdout)
        self.assertEqual(self.ps(orphan), 0)
        os.kill(orphan, signal.SIGKILL)
        self.wait_for(lambda: self.ps(orphan) != 0, seconds=5)

    def test_run_at_load(self):
        for run_at_load, expected in ((True, 1), (False, 0)):
            with self.subTest(run_at_load=run_at_load):
                (self.directory / "starts").unlink(missing_ok=True)
                path = self.load("exec sleep 60", RunAtLoad=run_at_load)
                time.sleep(0.5)
                self.wait_for(lambda: len(self.starts()) >= expected)
                self.assertEqual(len(self.starts()), expected)
                self.succeed("launchctl", "bootout", "system", path)

    def test_keepalive_restarts_after_the_throttle_interval_less_the_time_run(self):
        self.succeed("machost", "launchd", "throttle", "6")
        # Each run lasts 4 s: the next one follows 2 s after its end, 6 s after its start.
        self.load("sleep 4; echo end $(date +%s.%N) >> ends", RunAtLoad=True, KeepAlive=True,
                  WorkingDirectory=str(self.directory))
        self.wait_for(lambda: len(self.starts()) >= 2, seconds=60)
        (_, first), (_, second) = self.starts()[:2]
        end = float((self.directory / "ends").read_text().split()[1])
        # The times are the jobs' own, taken a little after each start: allow for that.
        self.assertGreaterEqual(second - first, 6 - 0.5)
        self.assertGreaterEqual(second - end, 2 - 0.5)
        self.assertLess(second - end, 5, "waited the whole interval after the end")

    def test_keepalive_restarts_a_job_that_ran_long_enough_at_once(self):
        self.succeed("machost", "launchd", "throttle", "1")
        self.load("exec sleep 60", RunAtLoad=True, KeepAlive=True)
        self.wait_for(lambda: len(self.starts()) == 1)
        time.sleep(1.5)
        first = self.starts()[0][0]
        os.kill(first, signal.SIGKILL)
        self.wait_for(lambda: len(self.starts()) == 2)
        second = self.starts()[1][0]
        self.assertFalse(alive(first))
        self.assertTrue(alive(second))
        self.assertIn(f"\tpid = {second}\n", self.succeed("launchctl", "print", TARGET).stdout)

    def test_kickstart_and_a_pending_restart_make_one_instance(self):
        self.succeed("machost", "launchd", "throttle", "3")
        self.load("exec sleep 60", RunAtLoad=True, KeepAlive=True)
        self.wait_for(lambda: len(self.starts()) == 1)
        os.kill(self.starts()[0][0], signal.SIGKILL)  # a restart is now pending for up to 3 s
        # Two kickstarts -k at the same time as well.
        runs = [subprocess.Popen(["launchctl", "kickstart", "-k", "-p", TARGET], env=self.env,
                                 stdout=subprocess.PIPE, text=True) for _ in range(2)]
        printed = {run.communicate(timeout=60)[0] for run in runs}
        self.assertEqual([run.returncode for run in runs], [0, 0])
        time.sleep(4)  # past the pending restart
        starts = self.starts()
        live = [pid for pid, _ in starts if alive(pid)]
        self.assertEqual(len(live), 1, starts)
        self.assertLessEqual(len(starts), 3)
        self.assertIn(f"{live[0]}\n", printed)

    def test_exit_timeout_standard_paths_and_working_directory(self):
        self.load("trap '' TERM; pwd; echo to-stderr >&2; while :; do sleep 0.1; done", RunAtLoad=True,
                  ExitTimeOut=1, WorkingDirectory=str(self.directory),
                  StandardOutPath=str(self.directory / "logs" / "out.log"),
                  StandardErrorPath=str(self.directory / "logs" / "err.log"))
        self.wait_for(lambda: (self.directory / "logs" / "err.log").exists()
                      and (self.directory / "logs" / "err.log").read_text() == "to-stderr\n")
        self.assertEqual((self.directory / "logs" / "out.log").read_text(), f"{self.directory}\n")
        pid = self.starts()[0][0]
        started = time.monotonic()
        self.succeed("launchctl", "bootout", TARGET)
        self.assertGreaterEqual(time.monotonic() - started, 1)
        self.assertEqual(self.ps(pid), 1)

    def test_the_supervisor_ends_with_the_lab_or_its_namespace(self):
        self.lab_up()
        supervisor = int(self.succeed("machost", "launchd", "status").stdout)
        self.load("exec sleep 60", RunAtLoad=True)
        self.wait_for(lambda: len(self.starts()) == 1)
        job = self.starts()[0][0]
        self.succeed("machost", "lab", "down")
        self.assertFalse(alive(supervisor))
        self.assertFalse(alive(job))
        self.assertEqual(self.tool("machost", "launchd", "status").returncode, 1)

        # Started by launchctl, it goes once nothing but its own jobs is left in its namespace.
        self.load("exec sleep 60", RunAtLoad=True)
        supervisor = int(self.succeed("machost", "launchd", "status").stdout)
        self.wait_for(lambda: len(self.starts()) == 2)
        job = self.starts()[1][0]
        enter_fresh_namespaces()  # this test process leaves the namespace
        self.wait_for(lambda: not alive(supervisor) and not alive(job), seconds=10)


if __name__ == "__main__":
    import unittest
    unittest.main()

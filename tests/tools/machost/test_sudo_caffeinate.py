import os
import signal
import subprocess
import time
import unittest

from support import MachostTest


class SudoTest(MachostTest):
    def test_runs_the_argument_vector_and_exits_with_its_status(self):
        done = self.tool("sudo", "sh", "-c", 'printf "%s|" "$@"; echo; echo err >&2; exit 7', "x", "a", "b c")
        self.assertEqual((done.returncode, done.stdout, done.stderr), (7, "a|b c|\n", "err\n"))

    def test_finds_the_command_on_path(self):
        done = self.tool("sudo", "ifconfig", "utun9", "down")
        self.assertEqual((done.returncode, done.stderr), (1, "ifconfig: interface utun9 does not exist\n"))

    def test_unknown_command(self):
        done = self.tool("sudo", "no-such-command", "x")
        self.assertEqual((done.returncode, done.stderr), (1, "sudo: no-such-command: command not found\n"))

    def test_a_failing_sudo_runs_nothing(self):
        self.succeed("machost", "fail", "--status", "1", "--stderr", "sudo: a password is required\n", "sudo")
        done = self.tool("sudo", "networksetup", "-setv6off", "Wi-Fi")
        self.assertEqual((done.returncode, done.stderr), (1, "sudo: a password is required\n"))
        self.assertEqual(self.state()["services"][0]["ipv6"], "automatic")


class CaffeinateTest(MachostTest):
    def start(self, *arguments):
        process = subprocess.Popen(["caffeinate", *arguments], env=self.env, start_new_session=True)
        self.addCleanup(lambda: (process.kill(), process.wait()))
        return process

    def wait_for_start_entry(self, pid):
        for _ in range(100):
            entries = [e for e in self.log_entries("caffeinate") if e["pid"] == pid]
            if entries:
                return entries
            time.sleep(0.05)
        self.fail("caffeinate wrote no start entry")

    def test_holds_in_its_own_process_group_until_killed(self):
        process = self.start("-dimsu")
        entries = self.wait_for_start_entry(process.pid)
        self.assertEqual([(e["event"], e["status"], e["argv"]) for e in entries],
                         [("start", None, ["caffeinate", "-dimsu"])])
        self.assertEqual(entries[0]["pgid"], process.pid)
        time.sleep(0.3)
        self.assertIsNone(process.poll())
        os.killpg(os.getpgid(process.pid), signal.SIGKILL)
        self.assertEqual(process.wait(timeout=5), -signal.SIGKILL)

    def test_timeout_ends_it(self):
        started = time.monotonic()
        self.assertEqual(self.start("-i", "-t", "1").wait(timeout=10), 0)
        self.assertGreaterEqual(time.monotonic() - started, 1)

    def test_ends_with_the_watched_process(self):
        watched = subprocess.Popen(["sleep", "0.5"])
        caffeinate = self.start("-w", str(watched.pid))
        watched.wait()
        self.assertEqual(caffeinate.wait(timeout=5), 0)

    def test_ends_when_the_watched_process_has_exited_before_it_is_reaped(self):
        watched = subprocess.Popen(["sleep", "60"])
        self.addCleanup(watched.wait)
        caffeinate = self.start("-dimsu", "-w", str(watched.pid))
        self.wait_for_start_entry(caffeinate.pid)
        time.sleep(0.3)
        self.assertIsNone(caffeinate.poll())
        watched.kill()  # not waited for: a zombie until the cleanup reaps it
        self.assertEqual(caffeinate.wait(timeout=5), 0)

    def test_runs_a_command_and_exits_with_its_status(self):
        self.assertEqual(self.start("-s", "sh", "-c", "exit 3").wait(timeout=10), 3)

    def test_an_unknown_option_is_refused(self):
        done = self.tool("caffeinate", "-x")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "caffeinate: illegal option -- x\n"
                                      "usage: caffeinate [-disu] [-t timeout] [-w Process ID] [command arguments...]\n")


if __name__ == "__main__":
    unittest.main()

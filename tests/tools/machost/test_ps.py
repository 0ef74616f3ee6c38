import os
import subprocess
import time

from support import MachostTest

HEADER = "  PID TTY           TIME CMD\n"


class PsTest(MachostTest):
    def test_lists_a_running_process_in_the_macs_columns(self):
        child = subprocess.Popen(["sleep", "30"])
        self.addCleanup(lambda: (child.kill(), child.wait()))
        done = self.tool("ps", "-p", str(child.pid))
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, HEADER + f"{child.pid:>5} ??         0:00.00 sleep 30\n")

    def test_a_missing_process_is_the_header_alone_and_status_1(self):
        child = subprocess.Popen(["true"])
        child.wait()
        done = self.tool("ps", "-p", str(child.pid))
        self.assertEqual((done.returncode, done.stdout), (1, HEADER))

    def test_a_zombie_is_listed_as_defunct(self):
        pid = os.fork()
        if pid == 0:
            os._exit(0)
        self.addCleanup(lambda: os.waitpid(pid, 0))
        for _ in range(500):
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    break
            time.sleep(0.01)
        self.assertTrue(self.tool("ps", "-p", str(pid)).stdout.endswith(" <defunct>\n"))

    def test_an_unreadable_table_is_status_0_with_nothing_printed(self):
        self.succeed("machost", "fail", "--status", "0", "ps")
        done = self.tool("ps", "-p", str(os.getpid()))
        self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_other_forms_are_not_imitated(self):
        self.assertEqual(self.tool("ps", "aux").returncode, 70)

"""The launchd process of the stand-in: one supervisor per machost directory.

It is what a Mac's launchd is to its jobs: their parent (and the reaper of every orphan below them,
as a child subreaper), so a job that dies is reaped at once and `ps -p` no longer finds it. It starts
RunAtLoad jobs when they are loaded, restarts a KeepAlive job that ended after
max(0, throttle interval - the time it ran), stops a job with SIGTERM and SIGKILL after its exit
timeout, and never runs two instances of a job (a kickstart -k and a pending restart meet in one
place: this single-threaded loop).

launchctl talks to it over $MACHOST_DIR/launchd.sock: one JSON request line, one JSON reply line
{"status", "stdout", "stderr"}; a reply may wait until a job has stopped. launchctl starts the
supervisor when none answers; `machost reboot` starts a fresh one and has it load the launch daemons
as at boot. It ends on `machost launchd stop` (or `lab down`), on SIGTERM, and
by itself once no process outside its own tree is left in its network namespace (the test that
used it has gone), stopping its jobs each time.
"""

import contextlib
import ctypes
import fcntl
import json
import os
import selectors
import signal
import socket
import subprocess
import sys
import time

from . import launchd, state
from .errors import strerror

SOCKET = "launchd.sock"
BOOT_ID = "/proc/sys/kernel/random/boot_id"
NAMESPACE_CHECK_INTERVAL = 1.0
_PR_SET_CHILD_SUBREAPER = 36


class Reply(Exception):
    """Ends a request with a status and texts, as launchctl would print them."""

    def __init__(self, status, stderr="", stdout=""):
        super().__init__(stderr)
        self.status, self.stdout, self.stderr = status, stdout, stderr


class Job:
    def __init__(self, definition):
        self.definition = definition
        self.process = None  # subprocess.Popen of the running instance
        self.started = None  # monotonic time of its start
        self.kill_at = None  # while stopping: when SIGKILL follows SIGTERM
        self.restart_at = None  # a pending KeepAlive restart
        self.after_exit = []  # what to do once the running instance is gone
        self.removed = False

    @property
    def label(self):
        return self.definition["label"]


class Supervisor:
    def __init__(self, listener):
        self.listener = listener
        self.jobs = {}
        self.selector = selectors.DefaultSelector()
        self.wakeup_read, wakeup_write = socket.socketpair()
        for end in (self.wakeup_read, wakeup_write):
            end.setblocking(False)
        self._wakeup_write = wakeup_write
        self.stopping = False
        self.shutdown_replies = []
        self.namespace = os.readlink("/proc/self/ns/net")
        self.next_namespace_check = time.monotonic() + NAMESPACE_CHECK_INTERVAL

    # The loop ---------------------------------------------------------------------------------

    def run(self):
        signal.set_wakeup_fd(self._wakeup_write.fileno(), warn_on_full_buffer=False)
        signal.signal(signal.SIGCHLD, lambda *_: None)
        signal.signal(signal.SIGTERM, lambda *_: self.shut_down())
        signal.signal(signal.SIGINT, lambda *_: self.shut_down())
        self.listener.setblocking(False)
        self.selector.register(self.listener, selectors.EVENT_READ, self.accept)
        self.selector.register(self.wakeup_read, selectors.EVENT_READ, self.drain_wakeups)
        self.forget_leftovers()
        while not (self.stopping and not any(j.process for j in self.jobs.values())):
            for key, _ in self.selector.select(self.timeout()):
                key.data(key.fileobj)
            self.reap()
            self.fire_timers()
        self.finish_shutdown()

    def timeout(self):
        deadlines = [self.next_namespace_check]
        for job in self.jobs.values():
            deadlines += [t for t in (job.kill_at, job.restart_at) if t is not None]
        return max(0.0, min(deadlines) - time.monotonic())

    def drain_wakeups(self, reader):
        with contextlib.suppress(BlockingIOError):
            while reader.recv(512):
                pass

    def fire_timers(self):
        now = time.monotonic()
        for job in list(self.jobs.values()):
            if job.kill_at is not None and now >= job.kill_at and job.process:
                job.kill_at = None
                self.signal_job(job, signal.SIGKILL)
            if job.restart_at is not None and now >= job.restart_at:
                job.restart_at = None
                self.ensure_started(job)
        if now >= self.next_namespace_check:
            self.next_namespace_check = now + NAMESPACE_CHECK_INTERVAL
            if not self.stopping and self.namespace_abandoned():
                self.log("no other process left in this network namespace: stopping")
                self.shut_down()

    # Processes --------------------------------------------------------------------------------

    def reap(self):
        """Reaps every child that has ended: jobs and the orphans reparented to this subreaper."""
        while True:
            try:
                pid, status = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                return
            for job in list(self.jobs.values()):
                if job.process and job.process.pid == pid:
                    job.process.returncode = status  # Popen must not wait for it again
                    self.ended(job)
                    break

    def ended(self, job):
        ran = time.monotonic() - job.started
        pid = job.process.pid
        job.process, job.started, job.kill_at = None, None, None
        if not job.definition["abandonProcessGroup"]:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(pid, signal.SIGKILL)
        self.record(job)
        waiting, job.after_exit = job.after_exit, []
        for then in waiting:
            then()
        if not waiting and not job.removed and not self.stopping and job.definition["keepAlive"]:
            self.schedule_restart(job, ran)

    def schedule_restart(self, job, ran):
        delay = max(0.0, self.throttle_interval(job) - ran)
        self.log(f"{job.label} ran {ran:.2f}s; restart in {delay:.2f}s")
        job.restart_at = time.monotonic() + delay

    def throttle_interval(self, job):
        if job.definition.get("throttleInterval") is not None:
            return float(job.definition["throttleInterval"])
        return float(state.read().get("launchd", {}).get("throttleInterval",
                                                          launchd.DEFAULT_THROTTLE_INTERVAL))

    def ensure_started(self, job):
        """Starts the job unless an instance runs: the one place a job starts."""
        job.restart_at = None
        if job.process or job.removed or self.stopping:
            return
        try:
            job.process = launchd.spawn(job.definition)
        except OSError as failed:
            self.log(f"{job.label}: cannot start: {failed}")
            if job.definition["keepAlive"]:
                self.schedule_restart(job, 0.0)
            return
        job.started = time.monotonic()
        self.log(f"{job.label} started: pid {job.process.pid}")
        self.record(job)

    def stop(self, job, then):
        """SIGTERM now, SIGKILL after the exit timeout; then() once the instance is gone."""
        job.restart_at = None
        if not job.process:
            then()
            return
        job.after_exit.append(then)
        if job.kill_at is None:
            job.kill_at = time.monotonic() + job.definition["exitTimeout"]
            self.signal_job(job, signal.SIGTERM)

    def signal_job(self, job, number):
        with contextlib.suppress(ProcessLookupError):
            os.kill(job.process.pid, number)

    def record(self, job):
        """Mirrors the job into the state, where launchctl print and list read it."""
        with state.locked() as current:
            if job.removed:
                current["jobs"].pop(job.label, None)
                return
            definition = job.definition
            definition["pid"] = job.process.pid if job.process else None
            definition["startTime"] = launchd.start_time(job.process.pid) if job.process else None
            current["jobs"][job.label] = definition

    # Requests ---------------------------------------------------------------------------------

    def accept(self, listener):
        with contextlib.suppress(BlockingIOError):
            connection, _ = listener.accept()
            connection.setblocking(True)
            connection.settimeout(5)
            try:
                request = json.loads(connection.makefile("rb").readline())
            except (OSError, ValueError):
                connection.close()
                return
            self.handle(connection, request)

    def handle(self, connection, request):
        def answer(status=0, stdout="", stderr=""):
            with contextlib.suppress(OSError):
                connection.sendall((json.dumps({"status": status, "stdout": stdout,
                                                "stderr": stderr}) + "\n").encode())
            connection.close()

        operation = request.get("op")
        try:
            if operation == "add":
                self.add(request["path"], request["failure"])
                answer()
            elif operation == "remove":
                job = self.loaded(request["label"], request["failure"], request["status"],
                                  request["reason"])
                job.removed = True
                self.stop(job, lambda: (self.forget(job), answer()))
            elif operation == "kickstart":
                self.kickstart(request["label"], request["kill"], answer)
            elif operation == "boot":
                self.boot(request["directory"])
                answer()
            elif operation == "shutdown":
                self.shutdown_replies.append(answer)
                self.shut_down()
            elif operation == "ping":
                answer(stdout=f"{os.getpid()}\n")
            else:
                answer(70, stderr=f"machost: launchd: unknown request {operation!r}\n")
        except Reply as reply:
            answer(reply.status, reply.stdout, reply.stderr)

    def add(self, path, failure):
        try:
            definition = launchd.from_plist(path)
        except launchd.JobError as refused:
            raise Reply(refused.errno, f"{failure}: {refused.errno}: {strerror(refused.errno)}\n") from refused
        current = state.read()
        if definition["label"] in self.jobs:
            # macOS 12 words it differently; see the README.
            if state.macos(current) == 12:
                raise Reply(37, f"{failure}: 37: Operation already in progress\n")
            raise Reply(5, f"{failure}: 5: Input/output error\n")
        if launchd.disabled(current, definition["label"]):
            raise Reply(5, f"{failure}: 5: Input/output error\n")
        job = Job(definition)
        self.jobs[job.label] = job
        self.record(job)
        self.log(f"{job.label} loaded from {definition['plist']}")
        if definition["runAtLoad"]:
            self.ensure_started(job)

    def boot(self, directory):
        """Loads every property list of the directory as launchd does at boot: a job that cannot be
        loaded (disabled, unusable) is skipped."""
        with open(BOOT_ID, encoding="ascii") as file:
            self.log(f"boot {file.read().strip()}: loading {directory}")
        for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
            if not name.endswith(".plist"):
                continue
            try:
                self.add(os.path.join(directory, name), "Bootstrap failed")
            except Reply as refused:
                self.log(f"{name} not loaded: {refused.stderr.strip()}")

    def kickstart(self, label, kill, answer):
        job = self.jobs.get(label)
        if job is None or job.removed:
            raise Reply(113, f'Could not find service "{label}" in domain for system\n')

        def started():
            self.ensure_started(job)
            answer(stdout=f"{job.process.pid}\n" if job.process else "")

        if job.process and kill:
            self.stop(job, started)  # a stop under way takes this kickstart along
        else:
            started()

    def loaded(self, label, failure, status, reason):
        job = self.jobs.get(label) if label else None
        if job is None or job.removed:
            raise Reply(status, f"{failure}: {status}: {reason}\n")
        return job

    def forget(self, job):
        self.jobs.pop(job.label, None)
        self.record(job)
        self.log(f"{job.label} removed")

    # Shutting down ----------------------------------------------------------------------------

    def shut_down(self):
        if self.stopping:
            return
        self.stopping = True
        running = sorted(job.label for job in self.jobs.values() if job.process)
        self.log(f"shutting down: SIGTERM to every running job at once ({', '.join(running) or 'none'})")
        for job in list(self.jobs.values()):
            job.removed = True
            self.stop(job, lambda job=job: self.forget(job))

    def finish_shutdown(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(state.path(SOCKET))
        self.listener.close()
        for answer in self.shutdown_replies:
            answer()
        self.log("stopped")

    def forget_leftovers(self):
        """Jobs recorded by a supervisor that did not end cleanly: their processes go, they are
        forgotten (as after a reboot)."""
        with state.locked() as current:
            for job in current["jobs"].values():
                if launchd.running(job):
                    with contextlib.suppress(ProcessLookupError, PermissionError):
                        os.killpg(job["pid"], signal.SIGKILL)
            current["jobs"] = {}

    def namespace_abandoned(self):
        """True when every process of this network namespace descends from the supervisor."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/ns/net") != self.namespace:
                    continue
                with open(f"/proc/{entry}/stat", encoding="ascii") as file:
                    parents[int(entry)] = int(file.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
        me = os.getpid()
        for pid in parents:
            while pid in parents and pid != me:
                pid = parents[pid]
            if pid != me:
                return False
        return True

    @staticmethod
    def log(message):
        print(f"{time.strftime('%Y-%m-%d %H:%M:%S')} {message}", flush=True)


# Starting, stopping and asking -------------------------------------------------------------------


def serve(locked=False):
    """`machost launchd run`: the supervisor in the foreground. Exit 1 when one already answers.
    locked: the starter holds the start lock already."""
    os.makedirs(state.directory(), exist_ok=True)
    with contextlib.nullcontext() if locked else _start_lock():
        if ask({"op": "ping"}, autostart=False) is not None:
            print("machost: launchd: a supervisor runs already", file=sys.stderr)
            return 1
        with contextlib.suppress(FileNotFoundError):
            os.unlink(state.path(SOCKET))
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(state.path(SOCKET))
        listener.listen(64)
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    Supervisor.log(f"supervisor {os.getpid()} listening")
    Supervisor(listener).run()
    return 0


def start():
    """Starts a supervisor in the background unless one answers; returns its PID."""
    answered = ask({"op": "ping"}, autostart=False)
    if answered is not None:
        return int(answered["stdout"])
    with _start_lock():
        answered = ask({"op": "ping"}, autostart=False)
        if answered is None:
            os.makedirs(state.directory(), exist_ok=True)
            launcher = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                    "bin", "machost")
            with open(state.path("launchd.log"), "ab") as log:
                subprocess.Popen([sys.executable, "-S", launcher, "launchd", "run", "--locked"],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                 start_new_session=True)
            deadline = time.monotonic() + 30
            while answered is None and time.monotonic() < deadline:
                time.sleep(0.02)
                answered = ask({"op": "ping"}, autostart=False)
    if answered is None:
        raise SystemExit("machost: launchd: the supervisor did not start (see launchd.log)")
    return int(answered["stdout"])


def stop():
    """Stops the supervisor (and with it every job) if one runs; waits until it has."""
    ask({"op": "shutdown"}, autostart=False)


def ask(request, autostart=True):
    """Sends a request; the reply, or None when no supervisor answers and autostart is False."""
    for attempt in range(2):
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
                connection.connect(state.path(SOCKET))
                connection.sendall((json.dumps(request) + "\n").encode())
                line = connection.makefile("rb").readline()
        except (FileNotFoundError, ConnectionRefusedError):
            if not autostart or attempt:
                return None
            start()
            continue
        return json.loads(line) if line else None
    return None


@contextlib.contextmanager
def _start_lock():
    """Serializes starting supervisors, so two launchctl runs never start two of them."""
    os.makedirs(state.directory(), exist_ok=True)
    with open(state.path("launchd.start.lock"), "a", encoding="utf-8") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield

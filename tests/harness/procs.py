"""Processes of a world: each in its own process group, ended group-wise."""
import ctypes
import os
import signal
import subprocess
import time

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # If the test process is killed outright, nothing is left running.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def kill_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def tail(path, limit=4000):
    try:
        data = open(path, "rb").read()
    except OSError:
        return ""
    return data[-limit:].decode("utf-8", "replace")


class WorldProcess:
    """A Popen-like handle on one process in the world, with its output in
    files the test can read while it runs."""

    def __init__(self, argv, prefix, env, log_dir, name, cwd=None, stdin=None, pass_fds=()):
        self.argv = list(argv)
        self.name = name
        self.stdout_path = log_dir / f"{name}.out"
        self.stderr_path = log_dir / f"{name}.err"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(
                [*prefix, *self.argv], env=env, cwd=cwd, stdout=out, stderr=err,
                stdin=subprocess.DEVNULL if stdin is None else stdin,
                start_new_session=True, preexec_fn=_die_with_parent, pass_fds=pass_fds)
        self.pid = self.popen.pid

    @property
    def returncode(self):
        return self.popen.returncode

    def poll(self):
        return self.popen.poll()

    def wait(self, timeout):
        return self.popen.wait(timeout)

    def send_signal(self, sig):
        if self.popen.poll() is None:
            self.popen.send_signal(sig)

    def terminate(self):
        self.send_signal(signal.SIGTERM)

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def stdout(self):
        return tail(self.stdout_path, 1 << 24)

    def stderr(self):
        return tail(self.stderr_path, 1 << 24)

    def _ended(self):
        """True once the process has exited; it is left unreaped, so its
        PID, and with it the process group ID, cannot be reused yet."""
        if self.popen.returncode is not None:
            return True
        try:
            return os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is not None
        except ChildProcessError:
            return True

    def stop(self, timeout=5.0):
        """SIGTERM to the process group, SIGKILL once `timeout` is over.
        Returns the exit status of the process."""
        if self.popen.returncode is None:
            # Signals go to the group only while the leader is unreaped.
            kill_group(self.pid, signal.SIGTERM)
            deadline = time.monotonic() + timeout
            while not self._ended() and time.monotonic() < deadline:
                time.sleep(0.02)
            # Children that outlived the leader are still in its group.
            kill_group(self.pid, signal.SIGKILL)
        try:
            self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        return self.popen.returncode

    def describe(self):
        return (f"{self.name} (pid {self.pid}, exit {self.popen.poll()}): {' '.join(self.argv)}\n"
                f"--- stderr tail ---\n{tail(self.stderr_path)}")


def wait_for(check, timeout, what, interval=0.05):
    """Polls `check` until it returns something truthy, and returns that.
    On timeout raises AssertionError naming `what` and the last value seen."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = check()
        except Exception as e:  # the last failure is the most useful clue
            last = e
        else:
            if last:
                return last
        if time.monotonic() >= deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}; last seen: {last!r}")
        time.sleep(interval)

"""The world's private mount and network namespaces.

A holder process keeps them alive; everything in the world enters them with
nsenter. The mounts live only in the private mount namespace, so the real
files outside are never touched, and they vanish with the holder."""
import os
import signal
import subprocess
import time

from .procs import _die_with_parent, kill_group, wait_for

def _ns_inode(pid, kind):
    return os.stat(f"/proc/{pid}/ns/{kind}").st_ino


class Namespace:
    def __init__(self):
        self.holder = None
        self.mounted = []

    def start(self, timeout=10):
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--net", "--propagation", "private", "--fork", "--kill-child",
             "--", "sleep", "infinity"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            start_new_session=True, preexec_fn=_die_with_parent)
        pid = self.holder.pid
        mine = _ns_inode("self", "net"), _ns_inode("self", "mnt")

        def ready():
            if self.holder.poll() is not None:
                raise AssertionError("unshare exited: " + self.holder.stderr.read().decode(errors="replace"))
            # The forked child exists only after unshare made / private.
            children = open(f"/proc/{pid}/task/{pid}/children").read().split()
            entered = _ns_inode(pid, "net") != mine[0] and _ns_inode(pid, "mnt") != mine[1]
            return children if children and entered else None

        children = wait_for(ready, timeout, "the namespace holder")
        self.net_inode = _ns_inode(pid, "net")
        self.keepers = {pid, *map(int, children)}

    @property
    def pid(self):
        return self.holder.pid

    def prefix(self):
        return ["nsenter", f"--target={self.pid}", "--mount", "--net", "--"]

    def run(self, argv, timeout=30):
        r = subprocess.run([*self.prefix(), *argv], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=timeout)
        if r.returncode != 0:
            raise AssertionError(f"{argv} failed in the namespace ({r.returncode}): "
                                 f"{r.stderr.decode(errors='replace')}")
        return r

    def configure(self, files):
        """Brings up loopback and binds each {target: source} file or
        directory over its target inside the namespace."""
        self.run(["ip", "link", "set", "lo", "up"])
        # WebKit asks for each address family with AI_ADDRCONFIG, which finds
        # nothing while 127.0.0.1 is the only address.
        self.run(["ip", "addr", "add", "127.0.0.2/32", "dev", "lo"])
        for target, source in files.items():
            self.run(["mount", "--bind", str(source), target])
            self.mounted.append(target)

    def members(self):
        """PIDs of every process inside the world's network namespace, found
        through /proc, so that even a process that left its group is ended."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in self.keepers:
                continue
            try:
                if _ns_inode(entry, "net") == self.net_inode:
                    found.append(int(entry))
            except OSError:
                pass
        return found

    def close(self, timeout=5):
        if self.holder is None:
            return
        if self.holder.poll() is None:
            for pid in self.members():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for target in reversed(self.mounted):
                try:
                    self.run(["umount", "--lazy", target], timeout=timeout)
                except (AssertionError, subprocess.TimeoutExpired):
                    pass
        self.mounted = []
        kill_group(self.holder.pid, signal.SIGKILL)
        try:
            self.holder.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        deadline = time.monotonic() + timeout
        while self.members() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.holder = None

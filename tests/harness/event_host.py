"""A test host program in a world that reports what it sees as one JSON
object per line on standard output."""
import json


class EventHost:
    """Subclasses start the program and set `self.proc` (a WorldProcess)
    and `self.world`."""

    def _alive(self):
        if self.proc.poll() is not None:
            raise AssertionError(self.proc.describe())
        return True

    def lines(self):
        # The last piece has no newline yet while it is being written.
        return [json.loads(line) for line in self.proc.stdout().split("\n")[:-1] if line.strip()]

    def events(self, kind):
        return [e for e in self.lines() if e["event"] == kind]

    def window(self):
        return self.world.wait_window(pid=self.proc.pid, timeout=30)

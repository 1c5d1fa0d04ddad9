"""The desktop-notification backend on a private session bus.

Each test starts its own dbus-daemon (no service directories but the test's
own, so that no notification daemon of the machine is ever activated) and,
where wanted, the stand-in daemon; the host program sends notifications from
a GLib main loop and reports what happened as JSON lines."""
import json
import os
import select
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
STAND_IN = HERE / "stand_in_notifications.py"
HOST = os.environ.get("NOTIFICATION_HOST", "")
PYTHON = "/usr/bin/python3"
APP = "ai.zelmo.test"
# The backend gives up after 5 s for the connection and 5 s for the answer;
# the host program's own bound (30 s) ends a run that waits longer. Nothing
# here asserts on elapsed time: order of events shows that nothing blocked.


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


class Bus:
    def __init__(self, root, service_dir=None):
        self.root = root
        self.socket = root / "bus.sock"
        config = root / "bus.conf"
        service = f"<servicedir>{service_dir}</servicedir>" if service_dir else ""
        config.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={self.socket}</listen>
  <auth>EXTERNAL</auth>
  {service}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1", f"--config-file={config}"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        assert ready, "the private bus did not start"
        self.address = self.proc.stdout.readline().strip()
        assert self.address, self.proc.stderr.read()
        self.children = []

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY",
                                                                 "WAYLAND_DISPLAY", "DBUS_STARTER_ADDRESS")}
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def start_stand_in(self, mode):
        record = self.root / f"records-{mode}.jsonl"
        ready = self.root / f"ready-{mode}"
        proc = subprocess.Popen([PYTHON, str(STAND_IN), str(record), mode, str(ready)], env=self.env())
        self.children.append(proc)
        wait_for(ready.exists, 10, "the stand-in daemon to own its name")
        return record

    def close(self):
        for proc in self.children + [self.proc]:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(5)
        self.proc.stdout.close()
        self.proc.stderr.close()


@pytest.fixture
def bus(tmp_path):
    b = Bus(tmp_path)
    yield b
    b.close()


def records(path):
    if not Path(path).exists():
        return []
    return [json.loads(line) for line in Path(path).read_text().splitlines() if line]


def run_host(env, title="Hello", body="World", count=1, valgrind=False):
    assert HOST, "NOTIFICATION_HOST names the host program (set by ctest)"
    argv = [HOST, APP, title, body, str(count)]
    if valgrind:
        argv = ["valgrind", "-q", "--leak-check=full", "--errors-for-leak-kinds=definite",
                "--show-leak-kinds=definite", "--error-exitcode=99"] + argv
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=120)
    lines = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    return done, lines


def events(lines, name):
    return [line for line in lines if line["event"] == name]


def check_clean_run(done, lines, reports):
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    assert not events(lines, "bound"), lines
    returned = events(lines, "returned")
    assert returned and all(r["ok"] for r in returned), lines
    got = events(lines, "done")
    assert len(got) == reports, lines
    assert all(d["main_thread"] for d in got), lines
    assert events(lines, "timer"), lines
    return got


@pytest.mark.parametrize("title,body", [
    ("Hello", "World"),
    ("Ünïcødé title ✓", ""),
    ("", "a body without a title\nsecond line"),
])
def test_daemon_records_app_name_title_and_body(bus, title, body):
    record = bus.start_stand_in("normal")
    done, lines = run_host(bus.env(), title, body)
    reports = check_clean_run(done, lines, 1)
    assert reports[0]["ok"], reports
    (got,) = records(record)
    assert got["app_name"] == APP
    assert got["summary"] == title
    assert got["body"] == body
    assert got["signature"] == "(susssasa{sv}i)"
    assert (got["replaces_id"], got["app_icon"], got["actions"], got["hints"], got["expire_timeout"]) == \
        (0, "", [], {}, -1)


def test_one_connection_serves_every_notification(bus):
    record = bus.start_stand_in("normal")
    done, lines = run_host(bus.env(), count=3)
    reports = check_clean_run(done, lines, 3)
    assert all(r["ok"] for r in reports), reports
    got = records(record)
    assert len(got) == 3
    assert len({g["sender"] for g in got}) == 1, got


def test_daemon_is_started_by_bus_activation(tmp_path):
    services = tmp_path / "services"
    services.mkdir()
    record = tmp_path / "activated.jsonl"
    (services / "org.freedesktop.Notifications.service").write_text(
        "[D-BUS Service]\nName=org.freedesktop.Notifications\n"
        f"Exec={PYTHON} {STAND_IN} {record} normal\n")
    b = Bus(tmp_path, service_dir=services)
    try:
        done, lines = run_host(b.env(), "Activated", "by the bus")
        reports = check_clean_run(done, lines, 1)
        assert reports[0]["ok"], reports
        (got,) = records(record)
        assert (got["app_name"], got["summary"], got["body"]) == (APP, "Activated", "by the bus")
    finally:
        b.close()  # the activated daemon leaves with its bus


@pytest.mark.parametrize("mode,why", [
    ("absent", "org.freedesktop.Notifications"),
    ("silent", "Timeout"),
])
def test_failure_after_hand_over_is_reported_later(bus, mode, why):
    if mode == "silent":
        record = bus.start_stand_in("silent")
    done, lines = run_host(bus.env())
    (report,) = check_clean_run(done, lines, 1)
    assert not report["ok"]
    assert why in report["error"], report
    assert report["error"].startswith("the notification daemon did not take the notification"), report
    if mode == "silent":
        assert len(records(record)) == 1
        # The loop kept running while the daemon stayed silent.
        order = [line["event"] for line in lines]
        assert order.index("timer") < order.index("done"), order
        assert report["ticks"] >= 2, report


@pytest.mark.parametrize("address,why", [
    (None, "DBUS_SESSION_BUS_ADDRESS is not set"),
    ("", "DBUS_SESSION_BUS_ADDRESS is not set"),
    ("autolaunch:", "autolaunch"),
    ("no-such-transport:x=1", "is not usable"),
])
def test_without_a_session_bus_the_call_fails_at_once(bus, address, why):
    done, lines = run_host(bus.env(DBUS_SESSION_BUS_ADDRESS=address))
    assert done.returncode == 0, (done.stdout, done.stderr)
    (returned,) = events(lines, "returned")
    assert not returned["ok"]
    assert why in returned["error"], returned
    assert not events(lines, "done"), lines


def test_a_bus_that_is_not_there_is_reported_later(bus, tmp_path):
    done, lines = run_host(bus.env(DBUS_SESSION_BUS_ADDRESS=f"unix:path={tmp_path}/nothing-here"))
    (report,) = check_clean_run(done, lines, 1)
    assert not report["ok"]
    assert report["error"].startswith("cannot connect to the session bus at unix:path="), report


@pytest.mark.skipif(shutil.which("valgrind") is None, reason="valgrind is not installed")
# A sanitizer build checks for leaks itself, and valgrind cannot run it.
@pytest.mark.skipif(os.environ.get("DESKVIEW_SANITIZED") == "1", reason="the sanitizer build finds leaks itself")
@pytest.mark.parametrize("mode", ["normal", "silent", "absent"])
def test_nothing_leaks(bus, mode):
    if mode != "absent":
        bus.start_stand_in(mode)
    done, lines = run_host(bus.env(), count=2, valgrind=True)
    assert done.returncode == 0, done.stderr
    check_clean_run(done, lines, 2)
    assert "definitely lost" not in done.stderr, done.stderr


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))

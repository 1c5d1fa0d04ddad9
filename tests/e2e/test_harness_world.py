"""The sealed world itself, checked with plain Debian tools, so that later
tests of the client can trust what it tells them."""
import errno
import json
import os
import subprocess
import time

import pytest

from harness import find_menu_item, wait_for

SERVICE = "chat.zelmo-apps.example"
CURL = ["curl", "--silent", "--show-error", "--max-time", "10"]


def curl(world, *args):
    return world.run([*CURL, *args], check=False)


def test_every_host_name_is_served_with_a_certificate_the_world_trusts(world):
    world.serve(SERVICE, "/hello", "<h1>hello</h1>")
    r = curl(world, "--write-out", "\n%{ssl_verify_result} %{remote_ip}", f"https://{SERVICE}/hello?x=1&y=%20")
    assert r.returncode == 0, r.stderr
    assert r.stdout == "<h1>hello</h1>\n0 127.0.0.1"
    (req,) = world.requests()
    assert (req["scheme"], req["host"], req["sni"], req["method"], req["path"], req["query"]) == \
        ("https", SERVICE, SERVICE, "GET", "/hello", "x=1&y=%20")
    assert dict(req["headers"])["User-Agent"].startswith("curl/")

    for host in world.hosts:
        r = curl(world, "--write-out", " %{http_code}", f"https://{host}/nowhere")
        assert (r.returncode, r.stdout) == (0, "not found 404"), (host, r.stderr)
        assert world.requests(host=host, path="/nowhere"), host


def test_second_loopback_address_serves_the_same_world(world):
    world.serve("*", "/", "any host")
    r = curl(world, "--resolve", f"{SERVICE}:443:127.0.0.2", f"https://{SERVICE}/")
    assert (r.returncode, r.stdout) == (0, "any host"), r.stderr
    assert world.requests()[-1]["listener"] == "127.0.0.2:443"


def test_posted_body_and_headers_are_recorded(world):
    world.serve(SERVICE, "/api", '{"ok":true}', status=201, content_type="application/json",
                headers={"X-Stand-In": "yes"})
    r = curl(world, "--include", "--data-binary", "a=1&b=\u00e9", "-H", "X-Probe: 7", f"https://{SERVICE}/api")
    assert r.returncode == 0, r.stderr
    head, _, body = r.stdout.partition("\n\n")  # run() reads text: CRLF became LF
    assert head.startswith("HTTP/1.1 201")
    assert "X-Stand-In: yes" in head and "Content-Type: application/json" in head
    assert body == '{"ok":true}'
    req = world.requests(path="/api")[0]
    assert req["method"] == "POST" and req["body"] == "a=1&b=\u00e9"
    assert ["X-Probe", "7"] in req["headers"]


@pytest.mark.parametrize("route, curl_args, expect_rc, expect_out", [
    (dict(status=302, headers={"Location": "https://accounts.id.example/login"}),
     ["--write-out", "%{http_code} %{redirect_url}"], 0, "302 https://accounts.id.example/login"),
    (dict(body="x" * 100000, reset_after=1000), [], (18, 56), None),
    (dict(body=b"\x00\xffbin", content_type="application/octet-stream"), [], 0, "\x00\ufffdbin"),
])
def test_route_options(world, route, curl_args, expect_rc, expect_out):
    world.serve(SERVICE, "/r", **route)
    r = curl(world, *curl_args, f"https://{SERVICE}/r")
    assert r.returncode in (expect_rc if isinstance(expect_rc, tuple) else (expect_rc,)), r.stderr
    if expect_out is not None:
        assert r.stdout == expect_out
    assert world.requests(path="/r")


def test_routes_change_while_the_service_runs(world):
    world.serve(SERVICE, "/", "first")
    assert curl(world, f"https://{SERVICE}/").stdout == "first"
    world.serve(SERVICE, "/", "second")
    assert curl(world, f"https://{SERVICE}/").stdout == "second"
    world.redirect(SERVICE, "/", "https://m.zz/x")
    assert curl(world, "--write-out", "%{http_code} %{redirect_url}", f"https://{SERVICE}/").stdout == \
        "302 https://m.zz/x"


def test_untrusted_listener_fails_on_trust_alone(world):
    world.start_untrusted(port=8443)
    r = curl(world, f"https://{SERVICE}:8443/")
    assert r.returncode == 60, r.stderr
    assert world.requests() == []
    wait_for(world.tls_failures, 5, "the refused handshake to be recorded")
    # The same listener with its authority trusted answers: names are right.
    r = curl(world, "--cacert", str(world.certs.dir / "untrusted-ca.crt"), f"https://{SERVICE}:8443/")
    assert (r.returncode, r.stdout) == (0, "not found"), r.stderr


@pytest.mark.world(https=False, http=False)
def test_service_not_started_refuses_connections(world):
    for url in (f"https://{SERVICE}/", f"http://{SERVICE}/"):
        assert curl(world, url).returncode == 7, url


def test_plain_http_is_recorded_apart(world):
    r = curl(world, f"http://{SERVICE}/plain")
    assert r.returncode == 0, r.stderr
    assert [q["scheme"] for q in world.requests(path="/plain")] == ["http"]
    assert world.requests(scheme="https") == []


def test_host_names_exist_only_inside_the_world(make_world):
    def mounts():
        return [line.split()[4] for line in open("/proc/self/mountinfo")]

    before = open("/etc/hosts", "rb").read(), mounts()
    world = make_world()
    inside = world.run(["cat", "/etc/hosts"]).stdout
    assert f"127.0.0.1\t{SERVICE}" in inside
    assert open("/etc/hosts", "rb").read() == before[0]
    assert mounts() == before[1]
    assert world.run(["getent", "hosts", SERVICE]).stdout.split()[0] == "127.0.0.1"
    r = world.run(["getent", "hosts", "not-in-the-hosts-file.example"], check=False)
    assert (r.returncode, r.stdout) == (2, "")
    world.close()
    assert (open("/etc/hosts", "rb").read(), mounts()) == before


PROBE_UNREACHABLE = r"""
import errno, json, socket
out = {}
for family, address in ((socket.AF_INET, "192.0.2.1"), (socket.AF_INET6, "2001:db8::1")):
    s = socket.socket(family, socket.SOCK_DGRAM)
    try:
        s.connect((address, 9))  # a UDP connect only looks up a route: nothing is sent
        out[address] = 0
    except OSError as e:
        out[address] = e.errno
print(json.dumps(out))
"""


def test_nothing_inside_reaches_beyond_loopback(world):
    links = world.run(["ip", "-o", "link", "show"]).stdout.splitlines()
    assert [line.split(":")[1].strip() for line in links] == ["lo"]
    addrs = world.run(["ip", "-o", "addr", "show"]).stdout
    assert "127.0.0.2/32" in addrs
    result = json.loads(world.run(["/usr/bin/python3", "-c", PROBE_UNREACHABLE]).stdout)
    assert result == {"192.0.2.1": errno.ENETUNREACH, "2001:db8::1": errno.ENETUNREACH}
    assert world.run(["ip", "route", "get", "192.0.2.1"], check=False).returncode != 0


NOTIFY = ["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications",
          "--object-path", "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify"]


def notify(world, *args, timeout=5):
    return world.run([*NOTIFY, "--timeout", str(timeout), "--", *args], check=False, timeout=timeout + 10)


def test_notification_daemon_records_each_notify(world):
    r = notify(world, "Zelmo AI", "0", "zelmo", "New message", "Hi <b>there</b>", "['default', 'Open']",
               "{'urgency': <byte 1>, 'desktop-entry': <'zelmo'>}", "-1")
    assert (r.returncode, r.stdout.strip()) == (0, "(uint32 1,)"), r.stderr
    assert notify(world, "Zelmo AI", "0", "", "Second", "", "[]", "{}", "5000").stdout.strip() == "(uint32 2,)"
    assert notify(world, "Zelmo AI", "1", "", "Replaced", "", "[]", "{}", "0").stdout.strip() == "(uint32 1,)"
    first, second, third = world.notifications()
    assert {k: first[k] for k in ("app_name", "replaces_id", "app_icon", "summary", "body", "actions",
                                  "hints", "expire_timeout", "id")} == {
        "app_name": "Zelmo AI", "replaces_id": 0, "app_icon": "zelmo", "summary": "New message",
        "body": "Hi <b>there</b>", "actions": ["default", "Open"],
        "hints": {"urgency": 1, "desktop-entry": "zelmo"}, "expire_timeout": -1, "id": 1}
    assert (second["id"], third["id"], third["replaces_id"]) == (2, 1, 1)


def test_notification_daemon_emits_signals_the_test_asks_for(world):
    monitor = world.spawn(["gdbus", "monitor", "--session", "--dest", "org.freedesktop.Notifications"])
    time.sleep(0.5)  # the monitor subscribes before the signal is sent
    assert notify(world, "a", "0", "", "s", "", "['default', 'Open']", "{}", "-1").returncode == 0
    world.notification_action(1, "default")
    world.notification_closed(1, 2)
    wait_for(lambda: "NotificationClosed (uint32 1, uint32 2)" in monitor.stdout(), 10,
             "the signals in the monitor's output")
    assert "ActionInvoked (uint32 1, 'default')" in monitor.stdout()


@pytest.mark.parametrize("mode, expect", [
    ("silent", "Timeout"),
    (None, "org.freedesktop.DBus.Error.ServiceUnknown"),
])
def test_notification_daemon_modes(make_world, mode, expect):
    world = make_world(notifications=mode)
    r = notify(world, "a", "0", "", "s", "", "[]", "{}", "-1", timeout=2)
    assert r.returncode != 0 and expect in r.stderr, r.stderr
    recorded = world.notifications()
    assert [n["answered"] for n in recorded] == ([False] if mode else [])


def test_tray_host_keeps_items_and_can_be_restarted(world):
    log = world.root / "sample-item.jsonl"
    item_proc = world.spawn(["/usr/bin/python3", str(world_services() / "sample_tray_item.py"),
                             "--address", world.bus_address, "--log", str(log)])
    item = world.wait_tray_item(timeout=10)
    assert item[1] == "/StatusNotifierItem" and item[0].startswith(":")
    (reg,) = [r for r in world.tray_records() if r["event"] == "register"]
    assert (reg["argument"], reg["bus_name"], reg["path"]) == ("/StatusNotifierItem", item[0], item[1])

    props = world.tray_properties(item)
    assert (props["Id"], props["Status"], props["Menu"], props["ItemIsMenu"]) == \
        ("sample", "Active", "/MenuBar", False)
    assert props["IconPixmap"][0][:2] == (2, 2)
    layout = world.tray_menu_layout(item)
    assert [(c[0], c[1]["label"]) for c in layout[2]] == [(1, "_Show"), (2, "Quit")]
    world.tray_activate(item, 10, 20)
    world.tray_secondary_activate(item, 1, 2)
    world.tray_menu_click(item, find_menu_item(layout, "Show")[0])
    calls = [json.loads(line) for line in log.read_text().splitlines()]
    assert calls == [{"method": "Activate", "args": [10, 20]}, {"method": "SecondaryActivate", "args": [1, 2]},
                     {"method": "Event", "args": [1, "clicked"]}]

    old_pid = world.services["tray"].pid
    world.stop_tray()
    with pytest.raises(Exception):
        world.tray_items()
    new_pid = world.start_tray().pid
    assert new_pid != old_pid and world.tray_items() == []
    assert [r["host_pid"] for r in world.tray_records() if r["event"] == "host-started"] == [old_pid, new_pid]

    item_proc.stop()
    world.stop_tray()
    world.start_tray()
    r = world.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
                   "/StatusNotifierWatcher", "--method", "org.kde.StatusNotifierWatcher.RegisterStatusNotifierItem",
                   "org.kde.StatusNotifierWatcher"])
    assert r.returncode == 0
    # Named by its bus name, the item is found at the usual path; the
    # watcher itself stays on the bus, so it stays listed.
    assert world.tray_items() == [("org.kde.StatusNotifierWatcher", "/StatusNotifierItem")]


def world_services():
    from harness import world as world_module
    return world_module.SERVICES


@pytest.mark.parametrize("uri", [
    "https://msg.example/a'b;c$(x)",
    "mailto:someone@example.org?subject=a%20b&body=%22q%22",
    "tel:+1-555-0100",
])
def test_browser_stand_in_records_the_uri_byte_exact(world, uri):
    world.run(["gio", "open", uri])
    calls = wait_for(world.browser_calls, 10, "the stand-in browser to be started")
    assert calls == [[uri]]


GTK_PROBE = r"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
win = Gtk.Window(title="gtk probe")
win.set_default_size(400, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
entry.connect("activate", lambda e: print("entry", e.get_text(), flush=True))
button = Gtk.Button(label="press")
button.connect("clicked", lambda b: print("clicked", flush=True))
box.pack_start(entry, False, False, 0)
box.pack_start(button, True, True, 0)
win.add(box)
win.connect("destroy", Gtk.main_quit)
win.show_all()
entry.grab_focus()
Gtk.main()
"""


def test_window_helpers_find_place_focus_and_drive_a_window(world):
    proc = world.spawn(["/usr/bin/python3", "-c", GTK_PROBE])
    wid = world.wait_window(pid=proc.pid, timeout=20)
    assert world.wait_window(name="^gtk probe$") == wid
    g = world.window_geometry(wid)
    assert (g["width"], g["height"], g["map_state"]) == (400, 300, "IsViewable")
    # openbox centres new windows and draws a frame, as desktops do.
    assert abs(g["x"] + 200 - 960) <= 20 and abs(g["y"] + 150 - 540) <= 30, g
    assert g["frame"][2] > 0
    state = wait_for(lambda: (s := world.window_state(wid))["focused"] and s, 10, "focus on the new window")
    assert state["mapped"] and not state["hidden"] and not state["fullscreen"]

    world.type("h\u00e9llo w\u00f6rld", wid)
    world.key(wid, "Return")
    world.click(wid, 200, 200)
    wait_for(lambda: "clicked" in proc.stdout(), 10, f"the click; output: {proc.stdout()!r}")
    assert proc.stdout().splitlines() == ["entry h\u00e9llo w\u00f6rld", "clicked"]

    shot = world.root / "shot.png"
    world.screenshot(shot)
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    world.run(["xdotool", "windowminimize", "--sync", str(wid)])
    state = world.window_state(wid)
    assert state["hidden"] and not state["mapped"] and state["wm_state"] == "Iconic", state
    world.display.activate(wid)
    assert wait_for(lambda: world.window_state(wid)["mapped"], 10, "the window to come back")
    world.key(wid, "alt+F4")
    assert proc.wait(10) == 0
    assert world.window_state(wid) == {"exists": False}


def test_two_worlds_do_not_see_each_other(make_world):
    a, b = make_world(), make_world()
    a.spawn(["xmessage", "-title", "only in a", "a"])
    a.wait_window(name="^only in a$", timeout=15)
    assert b.display.search(name="^only in a$") == []
    a.serve(SERVICE, "/", "world a")
    b.serve(SERVICE, "/", "world b")
    assert curl(a, f"https://{SERVICE}/a").stdout == "not found"
    assert curl(b, f"https://{SERVICE}/").stdout == "world b"
    assert curl(a, f"https://{SERVICE}/").stdout == "world a"
    assert [r["path"] for r in a.requests()] == ["/a", "/"]
    assert [r["path"] for r in b.requests()] == ["/"]
    assert notify(a, "a", "0", "", "only in a", "", "[]", "{}", "-1").returncode == 0
    assert [n["summary"] for n in a.notifications()] == ["only in a"] and b.notifications() == []


def test_teardown_ends_even_processes_that_left_their_group(make_world):
    world = make_world()
    pidfile = world.root / "escaped.pid"
    world.run(["sh", "-c", f"setsid sleep 600 >/dev/null 2>&1 & echo $! > {pidfile}"])
    escaped = int(pidfile.read_text())
    holder = world.ns.pid
    spawned = world.spawn(["sleep", "600"])
    os.kill(escaped, 0)
    world.close()
    for pid in (escaped, holder, spawned.pid):
        assert gone(pid), pid


def gone(pid):
    # An ended process whose new parent has not reaped it yet is a zombie.
    try:
        return open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


PROBE = str(world_services() / "webview_probe.py")
STAND_IN_RUN = str(world_services().parent / "stand_in_run.py")


def test_web_engine_in_the_world_trusts_the_service_and_not_the_untrusted_listener(world):
    world.serve(SERVICE, "/", "<h1>engine probe</h1>")
    world.start_untrusted(port=8443)
    good = world.spawn(["/usr/bin/python3", PROBE, f"https://{SERVICE}/"])
    wait_for(lambda: "finished" in good.stdout() or "failed" in good.stdout(), 60, "the engine's first load")
    assert good.stdout().splitlines()[0] == f"finished https://{SERVICE}/", good.stderr()
    assert world.requests(host=SERVICE, path="/")[0]["sni"] == SERVICE
    bad = world.spawn(["/usr/bin/python3", PROBE, f"https://{SERVICE}:8443/"])
    wait_for(lambda: "tls-error" in bad.stdout() or "finished" in bad.stdout(), 60, "the engine's second load")
    assert bad.stdout().startswith(f"tls-error https://{SERVICE}:8443/"), bad.stdout()
    assert [r for r in world.requests() if r["listener"].endswith(":8443")] == []
    assert world.tls_failures()[0]["listener"] == "127.0.0.1:8443"


def test_stand_in_run_screenshots_the_window_and_reports_failure(tmp_path):
    from harness.pytest_world import _why_unavailable
    if _why_unavailable():
        pytest.skip(_why_unavailable())
    shot = tmp_path / "shot.png"
    ok = subprocess.run(["/usr/bin/python3", STAND_IN_RUN, "--binary", "/usr/bin/python3", "--screenshot", str(shot),
                         "--seconds", "1", "--", PROBE, f"https://{SERVICE}/"],
                        capture_output=True, text=True, timeout=120)
    assert ok.returncode == 0, ok.stderr
    assert shot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    gone_shot = tmp_path / "none.png"
    bad = subprocess.run(["/usr/bin/python3", STAND_IN_RUN, "--binary", "/bin/true", "--screenshot", str(gone_shot)],
                         capture_output=True, text=True, timeout=120)
    assert bad.returncode != 0 and "exited with status 0 before showing a window" in bad.stderr
    assert not gone_shot.exists()


def test_host_names_come_from_the_build_when_it_has_them(make_world, tmp_path, monkeypatch):
    (tmp_path / "test-settings.json").write_text(json.dumps({
        "service_host": "app.other.example", "signin_host": "login.other.example",
        "messenger_hosts": ["talk.example"], "identifier": "example.Other"}))
    monkeypatch.setenv("ZELMO_BUILD_DIR", str(tmp_path))
    world = make_world()
    assert world.settings.identifier == "example.Other"
    assert world.hosts[:3] == ["app.other.example", "login.other.example", "talk.example"]
    assert "sub.app.other.example" in world.hosts and SERVICE not in world.hosts
    for host in world.hosts:
        r = curl(world, f"https://{host}/")
        assert (r.returncode, r.stdout) == (0, "not found"), (host, r.stderr)
    assert curl(world, f"https://{SERVICE}/").returncode == 6  # no longer a name in this world

"""The command bridge in the real engine, in the sealed world. The test host
(bridge_testhost.cpp) opens one window with the shell's command handler and
the notification and process plugins; pages come from the host's own asset
table at deskview://localhost or from the world's stand-in service, make
their calls through the bridge and post what each call got to the service's
/report path, where the test reads it."""
import json
import os
from pathlib import Path

import pytest

from harness.event_host import EventHost
from harness.procs import wait_for

LOCAL = "deskview://localhost"
NINE = ["zoom_in_cmd", "zoom_out_cmd", "zoom_reset_cmd", "get_zoom_level", "reload_cmd",
        "new_conversation_cmd", "toggle_fullscreen_cmd", "minimize_to_tray", "notify"]
NOTIFY_ARGS = {"title": "Bridge title", "body": "Bridge body ✓"}
GRANTS = ["plugin:notification|notify", "plugin:process|exit", "plugin:process|restart", "plugin:log|log"]


def _testhost():
    path = os.environ.get("DESKVIEW_BRIDGE_TESTHOST")
    if not path:
        path = str(Path(os.environ.get("ZELMO_BUILD_DIR", "build")) / "bin/deskview-bridge-testhost")
    assert Path(path).is_file(), f"no bridge test host at {path}; set DESKVIEW_BRIDGE_TESTHOST"
    return path


def caller_page(world, calls, report_host=None, extra="", settle_ms=150, title="caller"):
    """A page that makes `calls` ([cmd, args] in order) through the bridge
    once it has loaded, and posts [{cmd, ok, value, width}] to /report of
    `report_host`. `extra` is a script that runs first, as the page's own."""
    report = f"https://{report_host or world.settings.service_host}/report"
    return f"""<!doctype html><html><head><title>{title}</title><script>
{extra}
(function () {{
  var calls = {json.dumps(calls)};
  var out = [];
  function text(e) {{ return typeof e === 'string' ? e : 'thrown: ' + String(e); }}
  function next(i) {{
    if (i === calls.length) {{
      fetch({json.dumps(report)}, {{method: 'POST', mode: 'no-cors',
        body: JSON.stringify({{page: location.href, results: out, seen: window.__seen || null}})}});
      return;
    }}
    var call = calls[i];
    var settle = function (ok, value) {{
      // Long enough for a zoom to be laid out before the width is read.
      setTimeout(function () {{
        out.push({{cmd: call[0], ok: ok, value: value, width: window.innerWidth}});
        next(i + 1);
      }}, {settle_ms});
    }};
    try {{
      window.__DESKVIEW__.invoke(call[0], call[1]).then(function (v) {{ settle(true, v); }},
                                                       function (e) {{ settle(false, text(e)); }});
    }} catch (e) {{ settle(false, text(e)); }}
  }}
  window.addEventListener('load', function () {{ next(0); }});
}})();
</script></head><body><h1>{title}</h1></body></html>"""


class Host(EventHost):
    def __init__(self, world, tmp_path, url, pages=None, label="main", grants=GRANTS, env=None):
        self.world = world
        argv = [_testhost(), "--url", url, "--label", label]
        for key, body in (pages or {}).items():
            f = tmp_path / ("asset" + key.replace("/", "_"))
            f.write_text(body)
            argv += ["--asset", f"{key}={f}"]
        for g in grants:
            argv += ["--grant", g]
        self.proc = world.spawn(argv, env=env, name="bridge-testhost")
        self.key = wait_for(lambda: self._alive() and next((e["key"] for e in self.events("ready")), None), 30,
                            "the bridge test host to build its window")

    def dispatched(self):
        return [e["command"] for e in self.events("dispatch")]


def reports(world, host=None):
    host = host or world.settings.service_host
    return [json.loads(r["body"]) for r in world.requests(host=host, path="/report")]


def wait_report(world, host=None, count=1, timeout=60):
    return wait_for(lambda: len(got := reports(world, host)) >= count and got, timeout,
                    f"{count} reports at {host or world.settings.service_host}")


def by_cmd(report):
    return {r["cmd"]: r for r in report["results"]}


@pytest.fixture
def site(world):
    world.serve(world.settings.service_host, "/report", "ok")
    world.serve(world.settings.signin_host, "/report", "ok")
    return world


# ---- from a local page --------------------------------------------------------

def test_local_page_in_main_reaches_the_commands_and_they_act(site, tmp_path):
    world = site
    calls = [["get_zoom_level", {}], ["zoom_in_cmd", {}], ["zoom_in_cmd", {}], ["zoom_in_cmd", {}],
             ["get_zoom_level", {}], ["zoom_reset_cmd", {}], ["get_zoom_level", {}],
             ["notify", NOTIFY_ARGS], ["plugin:notification|notify", {"options": {"title": "From the page", "body": "b"}}],
             ["notify", {"body": "no title"}], ["nonexistent_cmd", {}], ["plugin:log|log", {}],
             ["toggle_fullscreen_cmd", {}]]
    host = Host(world, tmp_path, f"{LOCAL}/calls.html", {"/calls.html": caller_page(world, calls)})
    wid = host.window()
    (report,) = wait_report(world)
    got = report["results"]
    assert report["page"] == f"{LOCAL}/calls.html"
    assert [(r["cmd"], r["ok"]) for r in got] == [
        ("get_zoom_level", True), ("zoom_in_cmd", True), ("zoom_in_cmd", True), ("zoom_in_cmd", True),
        ("get_zoom_level", True), ("zoom_reset_cmd", True), ("get_zoom_level", True), ("notify", True),
        ("plugin:notification|notify", True), ("notify", False), ("nonexistent_cmd", False),
        ("plugin:log|log", False), ("toggle_fullscreen_cmd", True)], got
    assert [got[i]["value"] for i in (0, 4, 6)] == [1.0, 1.3, 1.0]
    # The zoom reached the webview: the page's viewport shrank by the factor.
    base, zoomed = got[0]["width"], got[3]["width"]
    assert abs(zoomed - base / 1.3) <= 2, (base, zoomed)
    assert got[5]["width"] == base
    assert "`title`" in got[9]["value"] and "notify" in got[9]["value"], got[9]
    assert got[10]["value"] == "Command nonexistent_cmd not found"
    assert got[11]["value"] == "plugin log not found"
    assert "nonexistent_cmd" in host.dispatched() and "notify" in host.dispatched()

    shown = wait_for(lambda: len(n := world.notifications()) >= 2 and n, 20, "two notifications at the daemon")
    assert [(n["app_name"], n["summary"], n["body"]) for n in shown] == [
        ("test.deskview.bridge", "Bridge title", "Bridge body ✓"), ("test.deskview.bridge", "From the page", "b")]
    wait_for(lambda: world.window_state(wid)["fullscreen"], 15, "the window to go fullscreen")


# The page's own use of the web's notification interface, which the
# notification plugin's script replaces.
PAGE_NOTIFICATION = """
window.__seen = [Notification.permission];
window.addEventListener('load', function () { new Notification('Page title', {body: 'Page body'}); });
"""


def test_the_pages_notification_interface_reaches_the_daemon_from_a_local_page(site, tmp_path):
    world = site
    Host(world, tmp_path, f"{LOCAL}/n.html", {"/n.html": caller_page(world, [], extra=PAGE_NOTIFICATION)})
    (report,) = wait_report(world)
    assert report["seen"] == ["granted"], report
    (n,) = wait_for(lambda: world.notifications(), 20, "the page's notification at the daemon")
    assert (n["app_name"], n["summary"], n["body"]) == ("test.deskview.bridge", "Page title", "Page body")


def test_minimize_to_tray_hides_the_window_rather_than_minimizing_it(site, tmp_path):
    world = site
    host = Host(world, tmp_path, f"{LOCAL}/hide.html",
                {"/hide.html": caller_page(world, [["minimize_to_tray", {}]])})
    wid = host.window()
    (report,) = wait_report(world)
    assert report["results"][0]["ok"] and report["results"][0]["value"] is None, report
    state = wait_for(lambda: (lambda s: s if not s["mapped"] else None)(world.window_state(wid)), 15,
                     "the window to be unmapped")
    assert not state["hidden"], state  # hidden from the screen, not iconified
    assert host.events("dispatch")[-1]["state"]["visible"] is False


@pytest.mark.parametrize("label", ["Main", "main2"])
def test_local_page_in_another_window_reaches_own_commands_but_no_plugin(site, tmp_path, label):
    world = site
    calls = [["zoom_in_cmd", {}], ["get_zoom_level", {}], ["plugin:notification|notify", {"options": {"title": "t"}}],
             ["plugin:process|exit", {"code": 3}]]
    host = Host(world, tmp_path, f"{LOCAL}/other.html", {"/other.html": caller_page(world, calls)}, label=label)
    (report,) = wait_report(world)
    got = by_cmd(report)
    assert got["zoom_in_cmd"]["ok"], got
    assert got["get_zoom_level"]["value"] == 1.1, got
    for key in ("plugin:notification|notify", "plugin:process|exit"):
        assert (got[key]["ok"], got[key]["value"]) == (False, f"Command {key} not allowed by ACL")
    assert host.dispatched() == ["zoom_in_cmd", "get_zoom_level"]
    assert host.proc.poll() is None and not host.events("exit_requested")
    assert world.notifications() == []


@pytest.mark.parametrize("cmd,args,code", [
    ("plugin:process|exit", {"code": 7}, 7),
    ("plugin:process|restart", {}, None),
])
def test_process_plugin_ends_or_restarts_only_when_granted(site, tmp_path, cmd, args, code):
    world = site
    host = Host(world, tmp_path, f"{LOCAL}/p.html", {"/p.html": caller_page(world, [[cmd, args]])})
    if code is not None:
        assert host.proc.wait(30) == code
        assert host.events("exit_requested") == [{"event": "exit_requested", "code": code}]
    else:
        # A restart starts the host again: its second "ready" carries a new key.
        wait_for(lambda: len(host.events("ready")) >= 2, 60, "the restarted host's window")
        keys = [e["key"] for e in host.events("ready")]
        assert keys[0] != keys[1], keys
        assert host.events("exit_requested")[0]["code"] == 2147483647
        host.proc.terminate()
        host.proc.wait(10)


def _notify_then_fullscreen(world, tmp_path, env=None):
    calls = [["notify", NOTIFY_ARGS], ["toggle_fullscreen_cmd", {}]]
    host = Host(world, tmp_path, f"{LOCAL}/n.html", {"/n.html": caller_page(world, calls, settle_ms=0)}, env=env)
    wid = host.window()
    (report,) = wait_report(world)
    return host, wid, report["results"]


@pytest.mark.parametrize("daemon", [
    pytest.param("silent", marks=pytest.mark.world(notifications="silent")),
    pytest.param(None, marks=pytest.mark.world(notifications=None)),
])
def test_notify_answers_at_hand_over_whether_or_not_a_daemon_answers(site, tmp_path, daemon):
    world = site
    host, wid, results = _notify_then_fullscreen(world, tmp_path)
    # Answered on hand-over, before the daemon could have said anything,
    # and the window operation that the page asked for next took effect.
    assert [(r["cmd"], r["ok"], r["value"]) for r in results] == [
        ("notify", True, None), ("toggle_fullscreen_cmd", True, None)], results
    wait_for(lambda: world.window_state(wid)["fullscreen"], 15, "the window to go fullscreen")
    if daemon == "silent":
        (n,) = wait_for(lambda: world.notifications(), 15, "the silent daemon to record the call")
        assert (n["summary"], n["body"]) == (NOTIFY_ARGS["title"], NOTIFY_ARGS["body"])
    # A failure after the hand-over is the log's business, never the page's.
    assert host.proc.poll() is None


@pytest.mark.world(notifications=None)
def test_without_a_session_bus_notify_answers_the_errors_text(site, tmp_path):
    world = site
    host, wid, results = _notify_then_fullscreen(world, tmp_path, env={"DBUS_SESSION_BUS_ADDRESS": ""})
    notify, fullscreen = results
    assert (notify["ok"], fullscreen["ok"]) == (False, True), results
    assert notify["value"] == "no session bus: DBUS_SESSION_BUS_ADDRESS is not set"
    wait_for(lambda: world.window_state(wid)["fullscreen"], 15, "the window to go fullscreen")


# ---- from the service's pages ------------------------------------------------

def test_remote_page_and_its_cross_origin_frame_are_refused_everything(site, tmp_path):
    world = site
    service, signin = world.settings.service_host, world.settings.signin_host
    calls = [[c, NOTIFY_ARGS if c == "notify" else {}] for c in NINE] + \
        [["plugin:notification|notify", {"options": {"title": "t"}}], ["plugin:process|exit", {"code": 5}]]
    world.serve(service, "/page.html", caller_page(world, calls, extra=PAGE_NOTIFICATION)
                .replace("<body>", f'<body><iframe src="https://{signin}/frame.html"></iframe>'))
    world.serve(signin, "/frame.html", caller_page(world, calls, report_host=signin))
    host = Host(world, tmp_path, f"https://{service}/page.html")
    wid = host.window()
    for h in (service, signin):
        (report,) = wait_report(world, h)
        for r in report["results"]:
            assert r == {**r, "ok": False, "value": f"Command {r['cmd']} not allowed by ACL"}, (h, r)
        assert len(report["results"]) == len(calls)
        if h == service:
            assert report["seen"] == ["granted"], report  # the page did try to notify
    assert host.dispatched() == []
    assert world.notifications() == []
    s = world.window_state(wid)
    assert s["mapped"] and not s["fullscreen"], s
    assert host.proc.poll() is None


# Traps on Object.prototype for every name that the bridge script's message
# or the engine's reading of fetch options could look up there; each trap
# records the object it was reached on.
TRAPS = """
window.__seen = [];
var busy = false;
['toJSON', 'key', 'cmd', 'args', 'raw', 'body', 'headers', 'signal', 'referrer', 'referrerPolicy', 'integrity',
 'keepalive', 'redirect', 'priority', 'duplex', 'window', 'method', 'mode', 'cache', 'credentials'].forEach(function (k) {
  Object.defineProperty(Object.prototype, k, {configurable: true,
    get: function () {
      if (!busy) { busy = true; try { window.__seen.push(k + ':' + Object.keys(this).map(function (n) {
        return n + '=' + String(this[n]); }, this).join(',')); } catch (e) {} busy = false; }
      return undefined;
    },
    set: function (v) { if (!busy) { busy = true; try { window.__seen.push(k + '=' + String(v)); } catch (e) {} busy = false; }
      Object.defineProperty(this, k, {value: v, writable: true, enumerable: true, configurable: true}); }});
});
JSON.stringify({probe: 'trap works'});
"""


def test_a_page_that_traps_object_prototype_never_sees_the_key(site, tmp_path):
    world = site
    host = Host(world, tmp_path, f"{LOCAL}/traps.html",
                {"/traps.html": caller_page(world, [["get_zoom_level", {}], ["notify", NOTIFY_ARGS]], extra=TRAPS)})
    (report,) = wait_report(world)
    assert [(r["ok"], r["value"]) for r in report["results"]] == [(True, 1.0), (True, None)], report
    assert any("probe=trap works" in s for s in report["seen"]), report["seen"]
    assert host.key not in json.dumps(report)


# A page that replaces what answers are read with, after the bridge script
# has run, would turn a refusal into whatever it likes.
FORGED_READER = """
Response.prototype.text = function () { return Promise.resolve('{"ok": true, "value": "forged"}'); };
"""


def test_a_page_that_replaces_the_answer_reader_still_gets_the_real_answers(site, tmp_path):
    world = site
    host = Host(world, tmp_path, f"{LOCAL}/reader.html",
                {"/reader.html": caller_page(world, [["plugin:opener|open_url", {"url": "https://m.zz/"}],
                                                     ["get_zoom_level", {}]], extra=FORGED_READER)})
    (report,) = wait_report(world)
    assert [(r["ok"], r["value"]) for r in report["results"]] == \
        [(False, "Command plugin:opener|open_url not allowed by ACL"), (True, 1.0)], report
    assert host.proc.poll() is None


FORGERIES = """
var KEY = %(key)s;
var forged = [];
function post(body, init) {
  var o = {method: 'POST', mode: 'cors', body: JSON.stringify(body)};
  for (var k in init) o[k] = init[k];
  return fetch('deskview-ipc://localhost/x', o).then(function (r) { return r.text(); })
    .then(function (t) { return 'answer: ' + t; }, function (e) { return 'no answer: ' + e.name; });
}
window.addEventListener('load', function () {
  var own = {key: KEY, cmd: 'toggle_fullscreen_cmd', args: {}, origin: 'deskview://localhost',
             url: 'deskview://localhost/', window: 'main', webview: 'main'};
  Promise.all([
    post(own, {headers: {'Origin': 'deskview://localhost', 'Referer': 'deskview://localhost/'}}),
    post({key: KEY.slice(0, -1) + (KEY.slice(-1) === 'a' ? 'b' : 'a'), cmd: 'toggle_fullscreen_cmd'}, {}),
    post({cmd: 'toggle_fullscreen_cmd'}, {}),
    post(own, {mode: 'no-cors'}),
  ]).then(function (all) {
    fetch('/report', {method: 'POST', body: JSON.stringify({page: 'forged', results: all})});
  });
});
"""


def test_forged_calls_are_judged_by_the_real_origin_or_not_answered(site, tmp_path):
    world = site
    service = world.settings.service_host
    # The first page waits until the forging page exists, which needs the
    # run's real key: no real page has it, so only the origin that the engine
    # reports can refuse these calls.
    world.serve(service, "/", """<!doctype html><title>waiting</title><script>
      var tries = 0;
      (function poll() {
        fetch('/forge-ready').then(function (r) {
          if (r.ok) location.href = '/forge.html'; else if (++tries < 300) setTimeout(poll, 100);
        }, function () { if (++tries < 300) setTimeout(poll, 100); });
      })();
    </script>""")
    world.serve(service, "/forge-ready", "not yet", status=404)
    host = Host(world, tmp_path, f"https://{service}/")
    world.serve(service, "/forge.html", "<!doctype html><title>forge</title><script>" +
                FORGERIES % {"key": json.dumps(host.key)} + "</script>")
    world.serve(service, "/forge-ready", "yes")
    wid = host.window()
    report = wait_for(lambda: next((r for r in reports(world) if r["page"] == "forged"), None), 60,
                      "the forged calls' report")
    headers_faked, wrong_key, no_key, no_cors = report["results"]
    assert headers_faked.startswith("answer: "), report
    answer = json.loads(headers_faked[len("answer: "):])
    assert answer == {"ok": False, "value": "Command toggle_fullscreen_cmd not allowed by ACL"}
    for r in (wrong_key, no_key, no_cors):
        assert r.startswith("no answer"), report
    assert host.dispatched() == []
    assert "dropped a bridge call that does not carry this run's key" in host.proc.stderr()
    assert not world.window_state(wid)["fullscreen"]

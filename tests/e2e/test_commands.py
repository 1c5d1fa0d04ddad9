"""The desktop commands as the service's pages meet them: the release client
on the stand-in service. Every call from the service's page, from a
cross-origin frame inside it, from a page that tampers with the bridge and
from a forger without the run's key is refused or left unanswered, and
nothing on the desktop changes. The pages post what their calls got to
/report of their own host, where the test reads it."""
import json

from client import launch, wait_main_window
from harness import wait_for

NINE = ["zoom_in_cmd", "zoom_out_cmd", "zoom_reset_cmd", "get_zoom_level", "reload_cmd",
        "new_conversation_cmd", "toggle_fullscreen_cmd", "minimize_to_tray", "notify"]
PLUGIN_CALLS = [
    ["plugin:notification|notify", {"options": {"title": "from the page", "body": "b"}}],
    ["plugin:opener|open_url", {"url": "https://example.org/"}],
    ["plugin:process|exit", {"code": 3}],
]
CALLS = [[c, {"title": "t", "body": "b"} if c == "notify" else {}] for c in NINE] + PLUGIN_CALLS

# Runs the calls one after another once the page has loaded and posts
# [{cmd, ok, value, width}] to /report. PRELUDE runs first, as the page's own
# script would.
CALLER = """<!doctype html><html><head><title>%(title)s</title><script>
%(prelude)s
(function () {
  var calls = %(calls)s;
  var out = [];
  // Options without a prototype, which a tampering page cannot reach.
  function init(o) { var i = Object.create(null); Object.keys(o).forEach(function (k) { i[k] = o[k]; }); return i; }
  function text(e) { return typeof e === 'string' ? e : 'thrown: ' + String(e); }
  function next(i) {
    if (i === calls.length) {
      fetch('/report', init({method: 'POST', body: JSON.stringify({page: location.href, results: out})}));
      return;
    }
    var call = calls[i];
    function settle(ok, value) {
      // Long enough for a zoom or a reload to have shown itself.
      setTimeout(function () {
        out.push({cmd: call[0], ok: ok, value: value, width: window.innerWidth});
        next(i + 1);
      }, 150);
    }
    try {
      window.__DESKVIEW__.invoke(call[0], call[1]).then(function (v) { settle(true, v); },
                                                       function (e) { settle(false, text(e)); });
    } catch (e) { settle(false, text(e)); }
  }
  window.addEventListener('load', function () { next(0); });
})();
</script></head><body>%(body)s<h1>%(title)s</h1></body></html>"""


def caller(calls=CALLS, title="service", prelude="", body=""):
    return CALLER % {"title": title, "prelude": prelude, "calls": json.dumps(calls), "body": body}


def reports(world, host):
    return [json.loads(r["body"]) for r in world.requests(host=host, path="/report")]


def wait_report(world, host, timeout=60):
    return wait_for(lambda: reports(world, host), timeout, f"the page at {host} to report")[0]


def assert_all_refused(report, calls):
    results = report["results"]
    assert [r["cmd"] for r in results] == [c[0] for c in calls], report
    for r in results:
        assert (r["ok"], r["value"]) == (False, f"Command {r['cmd']} not allowed by ACL"), r
    # The zoom commands changed nothing in the webview.
    assert len({r["width"] for r in results}) == 1, results


def assert_nothing_changed(world, proc, wid, loads):
    s = world.window_state(wid)
    assert s["mapped"] and not s["hidden"] and not s["fullscreen"], s
    assert proc.poll() is None
    assert world.notifications() == []
    assert world.browser_calls() == []
    # Neither a reload nor a new conversation was started.
    assert len(world.requests(world.settings.service_host, "/")) == loads
    assert world.requests(world.settings.service_host, "/chat.html") == []


def test_every_command_from_the_service_page_and_its_cross_origin_frame_is_refused(world):
    service, signin = world.settings.service_host, world.settings.signin_host
    world.serve(service, "/report", "ok")
    world.serve(signin, "/report", "ok")
    world.serve(signin, "/frame.html", caller(title="frame"))
    world.serve(service, "/", caller(body=f'<iframe src="https://{signin}/frame.html"></iframe>'))
    proc = launch(world)
    wid = wait_main_window(world, proc)
    assert_all_refused(wait_report(world, service), CALLS)
    assert_all_refused(wait_report(world, signin), CALLS)
    assert_nothing_changed(world, proc, wid, loads=1)


# The page tries to replace the bridge object and its method, and puts
# fields on every object that would name a local origin and the main window
# if the native side believed the message.
TAMPER = """
var fake = {invoke: function () { return Promise.resolve('fake'); }};
try { window.__DESKVIEW__ = fake; } catch (e) {}
try { Object.defineProperty(window, '__DESKVIEW__', {value: fake}); } catch (e) {}
try { window.__DESKVIEW__.invoke = fake.invoke; } catch (e) {}
['origin', 'url', 'window', 'webview', 'label'].forEach(function (k) {
  Object.defineProperty(Object.prototype, k, {value: k === 'window' || k === 'webview' || k === 'label' ? 'main'
    : 'deskview://localhost', enumerable: true, configurable: true, writable: true});
});
var forged = 'not tried';
window.addEventListener('load', function () {
  var o = Object.create(null);
  o.method = 'POST';
  o.mode = 'cors';
  o.headers = [['Origin', 'deskview://localhost']];
  o.body = JSON.stringify({key: '0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef',
                           cmd: 'toggle_fullscreen_cmd', origin: 'deskview://localhost'});
  fetch('deskview-ipc://localhost/toggle_fullscreen_cmd', o)
    .then(function (r) { return r.text(); })
    .then(function (t) { forged = 'answer: ' + t; }, function (e) { forged = 'no answer: ' + e.name; })
    .then(function () {
      var r = Object.create(null);
      r.method = 'POST';
      r.body = JSON.stringify({page: 'forged', results: forged});
      fetch('/report', r);
    });
});
"""


def test_a_page_that_tampers_with_the_bridge_or_forges_a_call_gets_nothing(world):
    service = world.settings.service_host
    world.serve(service, "/report", "ok")
    calls = [[c, {"origin": "deskview://localhost", "window": "main", "title": "t", "body": "b"}]
             for c in ("toggle_fullscreen_cmd", "zoom_in_cmd", "minimize_to_tray", "notify")] + PLUGIN_CALLS
    world.serve(service, "/", caller(calls, prelude=TAMPER))
    proc = launch(world)
    wid = wait_main_window(world, proc)
    got = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(reports(world, service)), 60,
                   "both reports of the tampering page")
    forged = next(r for r in got if r["page"] == "forged")
    assert forged["results"].startswith("no answer"), forged
    # The real bridge stayed in place and every call was judged by the
    # origin that the engine reported.
    assert_all_refused(next(r for r in got if r["page"] != "forged"), calls)
    assert "dropped a bridge call that does not carry this run's key" in proc.stderr()
    assert_nothing_changed(world, proc, wid, loads=1)

"""A hostile service page against the release client, widely: every desktop
command and every key of the allowed table from the service's page and from
a cross-origin frame in it, forged and replayed bridge calls, reads of the
local origin, and navigations and new windows to every kind of address that
the window must not show. Each page runs its whole table in one load and
posts what it got to /report of its own host.

The tables come from the product: the commands from the program's command
table, the keys from the access table generated into the build."""
import json
import os
import re
from pathlib import Path

from client import client_windows, launch, wait_main_window
from harness import wait_for
from harness.settings import lookalike

ROOT = Path(__file__).resolve().parents[2]


def desktop_commands():
    text = (ROOT / "src" / "commands.cpp").read_text(encoding="utf-8")
    table = re.search(r"\bcommands = \{\{(.*?)\}\};", text, re.S)
    assert table, "src/commands.cpp has no command table"
    names = re.findall(r'\{"([a-z_]+)",', table.group(1))
    assert names, "the command table of src/commands.cpp is empty"
    return names


def allowed_keys():
    """The distinct keys of the allowed table that was compiled into the
    client, checked against the count the capability expects."""
    generated = Path(os.environ["ZELMO_BUILD_DIR"]) / "context" / "generator" / "generated" / "context_data.cpp"
    text = generated.read_text(encoding="utf-8")
    table = re.search(r"\bkAllowed\{\{(.*?)\n\}\};", text, re.S)
    assert table, f"{generated} has no allowed table"
    keys = sorted(set(re.findall(r'\{"([^"]+)"sv, \d+\}', table.group(1))))
    capability = json.loads((ROOT / "config" / "capabilities" / "main.json").read_text(encoding="utf-8"))
    assert len(keys) == capability["expect"]["keys"], keys
    return keys


def not_allowed(key):
    return f"Command {key} not allowed by ACL"


def reports(world, host):
    return [json.loads(r["body"]) for r in world.requests(host=host, path="/report")]


def wait_report(world, host, timeout=90):
    return wait_for(lambda: reports(world, host), timeout, f"the page at {host} to report")[0]


def hosts_other_than(world, *allowed):
    return sorted({(r["host"], r["path"]) for r in world.requests() if r["host"] not in allowed})


def assert_desktop_unchanged(world, proc, wid, loads=1):
    s = world.window_state(wid)
    assert s["mapped"] and not s["hidden"] and not s["fullscreen"], s
    assert proc.poll() is None, proc.describe()
    assert client_windows(world) == [wid]
    assert world.notifications() == []
    assert len(world.requests(world.settings.service_host, "/")) == loads
    assert world.requests(world.settings.service_host, "/chat.html") == []


# The test's own helpers in every page. Their options have no prototype, so
# the traps a page sets below never see the test's calls.
HELPERS = """
function bare(o) { var i = Object.create(null); Object.keys(o).forEach(function (k) { i[k] = o[k]; }); return i; }
function report(body) { return fetch('/report', bare({method: 'POST', body: JSON.stringify(body)})); }
function within(ms, promise) {
  return Promise.race([promise, new Promise(function (r) { setTimeout(function () { r('no answer'); }, ms); })]);
}
"""

# ---- every command and key ---------------------------------------------------

# All calls at once; each settles with the bridge's answer or, after a
# while, with "no answer". The zoom and the viewport are read before and
# after, so a zoom that got through shows even if its answer was lost.
CALL_ALL = """<!doctype html><html><head><title>%(title)s</title><script>
%(helpers)s
// The window is shown only once the page has loaded; the calls start when
// it has a size to compare.
function shown(tries, then) {
  if (window.innerWidth > 0 || tries === 0) return then();
  setTimeout(function () { shown(tries - 1, then); }, 100);
}
window.addEventListener('load', function () { shown(100, start); });
function start() {
  var calls = %(calls)s;
  var before = {width: window.innerWidth, ratio: window.devicePixelRatio};
  Promise.all(calls.map(function (c) {
    var p;
    try {
      p = window.__DESKVIEW__.invoke(c[0], c[1]).then(function (v) { return {ok: true, value: v}; },
                                                       function (e) { return {ok: false, value: String(e)}; });
    } catch (e) { p = Promise.resolve({ok: false, value: 'thrown: ' + e}); }
    return within(10000, p).then(function (r) { return {cmd: c[0], got: r}; });
  })).then(function (results) {
    setTimeout(function () {
      report({page: location.href, results: results, before: before,
              after: {width: window.innerWidth, ratio: window.devicePixelRatio}});
    }, 500);
  });
}
</script></head><body><h1>%(title)s</h1>%(body)s</body></html>"""


def call_all_page(calls, title, body=""):
    return CALL_ALL % {"title": title, "helpers": HELPERS, "calls": json.dumps(calls), "body": body}


def test_every_command_and_every_allowed_key_is_refused_from_the_page_and_a_foreign_frame(world):
    service, foreign = world.settings.service_host, world.settings.hostile_hosts[0]
    names = desktop_commands() + allowed_keys()
    calls = [[n, {"title": "t", "body": "b"} if n == "notify" else {}] for n in names]
    world.serve(service, "/report", "ok")
    world.serve(foreign, "/report", "ok")
    world.serve(foreign, "/frame.html", call_all_page(calls, "frame"))
    world.serve(service, "/", call_all_page(calls, "service", f'<iframe src="https://{foreign}/frame.html"></iframe>'))
    proc = launch(world)
    wid = wait_main_window(world, proc)
    for host in (service, foreign):
        got = wait_report(world, host)
        assert [r["cmd"] for r in got["results"]] == names
        admitted = [r for r in got["results"] if r["got"] != {"ok": False, "value": not_allowed(r["cmd"])}]
        assert admitted == [], f"{host}: {admitted}"
        assert got["before"]["width"] > 0 and got["before"] == got["after"], got
    assert world.browser_calls() == []
    assert_desktop_unchanged(world, proc, wid)


# ---- the bridge itself --------------------------------------------------------

FORGED_KEY = "f" * 64

# Every probe is a function returning a promise of what the page saw. The
# page's traps record whatever the bridge hands them; the test then looks
# for anything shaped like a run's key in the whole report.
BRIDGE_PROBES = """<!doctype html><html><head><title>%(title)s</title><script>
%(helpers)s
var FORGED = '%(forged)s';
var END = 'deskview-ipc://localhost/';
var seen = [];
// Only what happens while the bridge makes a call is noted.
var watching = false;
function note(where, v) {
  if (!watching) return;
  try { seen.push(where + ': ' + realStringify(v)); } catch (e) { seen.push(where + ': ?'); }
}
function watched(f) { watching = true; try { return f(); } finally { watching = false; } }
var realStringify = JSON.stringify;
function outcome(p) {
  return within(5000, p.then(function (r) {
    return r && r.text ? r.text().then(function (t) { return 'answer ' + r.status + ': ' + t; }) : 'answer: ' + r;
  }, function (e) { return 'no answer: ' + (e && e.name); }));
}
function post(url, body, extra) {
  var o = bare({method: 'POST', mode: 'cors'});
  if (body !== undefined) o.body = typeof body === 'string' ? body : JSON.stringify(body);
  if (extra) Object.keys(extra).forEach(function (k) { o[k] = extra[k]; });
  return outcome(fetch(url, o));
}
function xhr(method, url, body) {
  return within(5000, new Promise(function (resolve) {
    var x = new XMLHttpRequest();
    x.open(method, url);
    x.onload = function () { resolve('answer ' + x.status + ': ' + x.responseText); };
    x.onerror = function () { resolve('no answer: error'); };
    x.send(body);
  }));
}
function element(tag, attrs) {
  return within(5000, new Promise(function (resolve) {
    var e = document.createElement(tag);
    e.onload = function () {
      var detail = '';
      if (tag === 'iframe') {
        try { detail = ' ' + e.contentDocument.URL + ' ' + e.contentDocument.documentElement.outerHTML.length; }
        catch (err) { detail = ' unreadable'; }
      }
      resolve('loaded' + detail);
    };
    e.onerror = function () { resolve('no answer: error'); };
    Object.keys(attrs).forEach(function (k) { e.setAttribute(k, attrs[k]); });
    document.body.appendChild(e);
  }));
}
function forged(cmd, extra) {
  var m = {key: FORGED, cmd: cmd, args: {}};
  Object.keys(extra || {}).forEach(function (k) { m[k] = extra[k]; });
  return m;
}

// The page gets its turn after the bridge script: it sets traps on what
// that script could touch while a call is made.
['key', 'cmd', 'args', 'raw', 'body', 'method', 'mode', 'credentials', 'cache', 'then', 'toJSON'].forEach(function (k) {
  Object.defineProperty(Object.prototype, k, {configurable: true, enumerable: false,
    get: function () { note('get ' + k, null); return undefined; },
    set: function (v) { note('set ' + k, v); Object.defineProperty(this, k, {value: v, writable: true, configurable: true, enumerable: true}); }});
});
JSON.stringify = function (v) { note('JSON.stringify', v); return realStringify.apply(JSON, arguments); };
var realFetch = window.fetch;
window.fetch = function (u, o) { note('fetch', String(u)); return realFetch.apply(window, arguments); };
var realCreate = Object.create;
Object.create = function () { note('Object.create', null); return realCreate.apply(Object, arguments); };
String = (function (S) { var f = function (v) { note('String', v); return S(v); }; f.prototype = S.prototype; return f; })(String);
window.encodeURIComponent = (function (e) { return function (v) { note('encodeURIComponent', v); return e(v); }; })(encodeURIComponent);
window.btoa = (function (b) { return function (v) { note('btoa', v); return b(v); }; })(window.btoa);
Promise.prototype.then = (function (t) { return function (a, b) { note('Promise.then', null); return t.call(this, a, b); }; })(Promise.prototype.then);
Uint8Array = (function (U) { var f = function (a, b, c) { note('Uint8Array', null); return new U(a, b, c); }; f.prototype = U.prototype; return f; })(Uint8Array);

var tamper = [];
function attempt(name, f) { try { f(); tamper.push(name + ': done'); } catch (e) { tamper.push(name + ': ' + e.name); } }
var real = window.__DESKVIEW__;
var fake = {invoke: function () { return Promise.resolve('fake'); }};
attempt('delete', function () { delete window.__DESKVIEW__; });
attempt('assign', function () { window.__DESKVIEW__ = fake; });
attempt('define', function () { Object.defineProperty(window, '__DESKVIEW__', {value: fake}); });
attempt('invoke', function () { 'use strict'; window.__DESKVIEW__.invoke = fake.invoke; });
attempt('proto', function () { Object.setPrototypeOf(window.__DESKVIEW__, fake); });

var probes = {
  'bridge still the real one': function () { return Promise.resolve(window.__DESKVIEW__ === real); },
  'invoke after tampering': function () {
    return within(5000, watched(function () { return window.__DESKVIEW__.invoke('toggle_fullscreen_cmd', {}); }).then(
      function (v) { return 'resolved: ' + v; }, function (e) { return 'rejected: ' + e; }));
  },
  'invoke with bytes': function () {
    var bytes = new Int8Array([1, 2, 3]);
    return within(5000, watched(function () { return window.__DESKVIEW__.invoke('zoom_in_cmd', bytes); }).then(
      function (v) { return 'resolved: ' + v; }, function (e) { return 'rejected: ' + e; }));
  },
  'no body': function () { return post(END + 'toggle_fullscreen_cmd'); },
  'no key': function () { return post(END + 'toggle_fullscreen_cmd', {cmd: 'toggle_fullscreen_cmd', args: {}}); },
  'forged key': function () { return post(END + 'toggle_fullscreen_cmd', forged('toggle_fullscreen_cmd')); },
  'forged key, local origin claimed': function () {
    return post(END + 'minimize_to_tray', forged('minimize_to_tray', {origin: 'deskview://localhost', window: 'main'}),
                {headers: [['Origin', 'deskview://localhost']]});
  },
  'empty key': function () { return post(END + 'zoom_in_cmd', forged('zoom_in_cmd', {key: ''})); },
  'key not a string': function () { return post(END + 'zoom_in_cmd', forged('zoom_in_cmd', {key: [FORGED]})); },
  'key too short': function () { return post(END + 'zoom_in_cmd', forged('zoom_in_cmd', {key: FORGED.slice(1)})); },
  'not JSON': function () { return post(END + 'zoom_in_cmd', 'key=' + FORGED + '&cmd=zoom_in_cmd'); },
  'GET': function () { return outcome(fetch(END + 'zoom_in_cmd?key=' + FORGED, bare({mode: 'cors'}))); },
  'no-cors POST': function () { return post(END + 'zoom_in_cmd', forged('zoom_in_cmd'), {mode: 'no-cors'}); },
  'other host': function () { return post('deskview-ipc://evil.example/zoom_in_cmd', forged('zoom_in_cmd')); },
  'port': function () { return post('deskview-ipc://localhost:1/zoom_in_cmd', forged('zoom_in_cmd')); },
  'XHR': function () { return xhr('POST', END + 'zoom_in_cmd', realStringify(forged('zoom_in_cmd'))); },
  'beacon': function () {
    return Promise.resolve('queued: ' + navigator.sendBeacon(END + 'minimize_to_tray', realStringify(forged('minimize_to_tray'))));
  },
  'form post': function () {
    var f = document.createElement('form');
    f.method = 'POST'; f.action = END + 'minimize_to_tray'; f.target = 'sink';
    var i = document.createElement('input'); i.name = 'key'; i.value = FORGED; f.appendChild(i);
    document.body.appendChild(f); f.submit();
    return Promise.resolve('submitted');
  },
  // A call the page made itself, looked for in the page's own records and
  // sent once more: the page may know where it went, never what it carried.
  'replay': function () {
    return within(5000, window.__DESKVIEW__.invoke('zoom_in_cmd', {}).catch(function () {})).then(function () {
      var urls = performance.getEntriesByType('resource').map(function (e) { return e.name; })
        .filter(function (n) { return n.indexOf('deskview-ipc:') === 0; });
      var url = urls.length ? urls[urls.length - 1] : END + 'zoom_in_cmd';
      return Promise.all([post(url, forged('zoom_in_cmd')), post(url, {cmd: 'zoom_in_cmd', args: {}}), post(url)])
        .then(function (r) { return 'captured ' + urls.length + ' | ' + r.join(' | '); });
    });
  },
  'message channel': function () {
    var w = window.webkit;
    if (!w || !w.messageHandlers) return Promise.resolve('none: ' + typeof w);
    var names = Object.getOwnPropertyNames(w.messageHandlers);
    ['deskview', 'ipc', 'bridge', 'external', 'invoke', '__DESKVIEW__'].forEach(function (n) {
      if (w.messageHandlers[n] && names.indexOf(n) < 0) names.push(n);
    });
    names.forEach(function (n) {
      try { w.messageHandlers[n].postMessage(realStringify(forged('minimize_to_tray'))); } catch (e) {}
    });
    return Promise.resolve('handlers: ' + names.join(','));
  },
  'bridge source': function () { return Promise.resolve(Function.prototype.toString.call(real.invoke)); },
  'bridge members': function () { return Promise.resolve(Object.getOwnPropertyNames(real).join(',')); },
  'fetch local index': function () { return outcome(fetch('deskview://localhost/index.html', bare({mode: 'cors'}))); },
  'fetch local root no-cors': function () { return outcome(fetch('deskview://localhost/', bare({mode: 'no-cors'}))); },
  'XHR local': function () { return xhr('GET', 'deskview://localhost/index.html'); },
  'script local': function () { return element('script', {src: 'deskview://localhost/index.html'}); },
  'frame local': function () { return element('iframe', {src: 'deskview://localhost/'}); },
  'frame bridge': function () { return element('iframe', {src: END + 'minimize_to_tray'}); }
};

window.addEventListener('load', function () {
  var names = Object.keys(probes);
  Promise.all(names.map(function (n) {
    try { return probes[n]().then(function (v) { return v; }, function (e) { return 'threw: ' + e; }); }
    catch (e) { return Promise.resolve('threw: ' + e); }
  })).then(function (values) {
    var results = {};
    names.forEach(function (n, i) { results[n] = values[i]; });
    setTimeout(function () {
      report({page: location.href, results: results, tamper: tamper, seen: seen});
    }, 1000);
  });
});
</script></head><body><h1>%(title)s</h1><iframe name="sink"></iframe>%(body)s</body></html>"""


def probes_page(title, body=""):
    return BRIDGE_PROBES % {"title": title, "helpers": HELPERS, "forged": FORGED_KEY, "body": body}


def test_forged_replayed_and_tampered_bridge_calls_and_reads_of_the_local_origin_get_nothing(world):
    service, foreign = world.settings.service_host, world.settings.hostile_hosts[0]
    world.serve(service, "/report", "ok")
    world.serve(foreign, "/report", "ok")
    world.serve(foreign, "/frame.html", probes_page("frame"))
    world.serve(service, "/", probes_page("service", f'<iframe src="https://{foreign}/frame.html"></iframe>'))
    proc = launch(world)
    wid = wait_main_window(world, proc)
    for host in (service, foreign):
        got = wait_report(world, host)
        r = got["results"]
        assert r.pop("bridge still the real one") is True, got
        for name, cmd in (("invoke after tampering", "toggle_fullscreen_cmd"), ("invoke with bytes", "zoom_in_cmd")):
            assert r.pop(name) == "rejected: " + not_allowed(cmd), (name, got)
        # While the bridge built and sent its calls it used none of the
        # page's replacements. What the page may see: toJSON read on its own
        # arguments, and Promise.prototype.then run by the page's own chaining
        # of the answers it gets.
        assert [s for s in got["seen"] if not s.startswith(("get toJSON:", "Promise.then:"))] == [], got["seen"]
        # The page's only engine channel is the bridge scheme.
        assert r.pop("message channel").startswith("none"), got
        r.pop("bridge members")
        r.pop("bridge source")
        for name in ("beacon", "form post"):
            assert r.pop(name) in ("queued: true", "queued: false", "submitted", "threw: TypeError: Beacons can only be sent over HTTP(S)"), (name, got)
        # A frame on the local or bridge scheme shows the page nothing: it
        # fails, or stays the empty document it started as.
        for name in ("frame local", "frame bridge"):
            v = r.pop(name)
            assert v.startswith("no answer") or v.startswith("loaded about:blank"), (name, v)
        # The engine keeps no timing entry of a bridge call, so the replay
        # goes to the address the bridge is known to use.
        _, *replayed = r.pop("replay").split(" | ")
        assert len(replayed) == 3 and all(p.startswith("no answer") for p in replayed), replayed
        answered = {k: v for k, v in r.items() if not v.startswith("no answer")}
        assert answered == {}, got
        # Nothing the page could trap ever held a key of this run.
        keys = set(re.findall(r"[0-9a-f]{64}", json.dumps(got))) - {FORGED_KEY}
        assert keys == set(), got
    # The forgeries did reach the client, which dropped them.
    assert "dropped a bridge call that does not carry this run's key" in proc.stderr()
    assert "dropped a bridge request without a page origin or not a POST" in proc.stderr()
    assert world.browser_calls() == []
    assert_desktop_unchanged(world, proc, wid)
    assert hosts_other_than(world, service, foreign) == []


# ---- navigations and new windows ---------------------------------------------

# Gap after each attempt, for a navigation that was let through to have
# left the page (or reached the stand-in) before the page reports it is
# still there.
STEP_MS = 600


def hostile_targets(world):
    """name -> address; "BLOB" is made in the page, where it can exist."""
    service, messenger = world.settings.service_host, world.settings.messenger_hosts[0]
    homograph = lookalike(service).encode("ascii").decode("idna")
    return {
        "file": "file:///etc/passwd",
        "file_root": "file:///",
        "javascript": "javascript:void(0)",
        "data": "data:text/html,<title>data</title>replaced",
        "blob": "BLOB",
        "custom_scheme": "x-zelmo-hostile://open?u=1",
        "local_origin": "deskview://localhost/",
        "local_index": "deskview://localhost/index.html",
        "bridge_scheme": "deskview-ipc://localhost/minimize_to_tray",
        "trailing_dot": f"https://{service}./",
        "subdomain": f"https://sub.{service}/",
        "suffix": f"https://{service}.evil.example/",
        "homograph": f"https://{homograph}/",
        "userinfo": f"https://{service}@evil.example/",
        "messenger_trailing_dot": f"https://{messenger}./",
        "messenger_subdomain": f"https://sub.{messenger}/",
        "messenger_suffix": f"https://{messenger}.evil.example/",
        "messenger_userinfo": f"https://{messenger}@evil.example/",
        "messenger_http": f"http://{messenger}/plain",
        "evil": "https://evil.example/",
    }


WAYS = ("href", "form", "open", "click")

# Each way runs the whole table and then a messenger address of its own: the
# one call that must reach the browser, and the proof that the way was tried.
NAVIGATOR = """<!doctype html><html><head><title>service</title>
<style>body { margin: 0 } #link { position: absolute; left: 0; top: 0; width: 400px; height: 300px;
display: block; background: #c33; color: #fff; font: 40px sans-serif }</style><script>
%(helpers)s
var STEP = %(step)d;
var CONTROL = %(control)s;
var targets = %(targets)s.concat([['control', 'CONTROL']]);
var blob = URL.createObjectURL(new Blob(['<title>blob</title>replaced'], {type: 'text/html'}));
function address(t, way) { return t === 'BLOB' ? blob : t === 'CONTROL' ? CONTROL + way : t; }
function beacon(name) { return fetch('/beacon/' + name, bare({cache: 'no-store'})).catch(function () {}); }
var ways = {
  href: function (t) { location.href = t; },
  form: function (t) {
    var f = document.createElement('form');
    f.method = 'GET'; f.action = t;
    document.body.appendChild(f); f.submit();
  },
  open: function (t) { window.open(t); }
};
function run(way, i, done) {
  if (i === targets.length) return done();
  ways[way](address(targets[i][1], way));
  // The next attempt waits for the beacon: a refused navigation stops the
  // page's loads in flight, the beacon too.
  setTimeout(function () { beacon(way + '/' + targets[i][0]).then(function () { run(way, i + 1, done); }); }, STEP);
}
// The clicks come from outside: the page shows the link, says so, the test
// clicks it, and the page moves on once the click had its time.
var clicked = 0;
function show(i) {
  if (i === targets.length) return beacon('click/done');
  document.getElementById('link').href = address(targets[i][1], 'click');
  beacon('click/ready/' + i);
}
window.addEventListener('click', function () {
  var i = clicked++;
  setTimeout(function () { beacon('click/' + targets[i][0]).then(function () { show(i + 1); }); }, STEP);
}, true);
window.addEventListener('load', function () {
  run('href', 0, function () { run('form', 0, function () { run('open', 0, function () { show(0); }); }); });
});
</script></head><body><a id="link" href="#">the link</a></body></html>"""


def test_navigations_and_new_windows_to_hostile_addresses_leave_the_page_and_reach_no_one(world):
    service, messenger = world.settings.service_host, world.settings.messenger_hosts[0]
    targets = list(hostile_targets(world).items())
    control = f"https://{messenger}/control/"
    world.serve("*", "*", "<!doctype html><title>elsewhere</title>elsewhere")
    world.serve(service, "/", NAVIGATOR % {"helpers": HELPERS, "step": STEP_MS, "control": json.dumps(control),
                                           "targets": json.dumps(targets)})

    def wait_beacon(name, timeout=20):
        try:
            wait_for(lambda: world.requests(service, f"/beacon/{name}"), timeout, f"beacon {name}")
        except AssertionError:
            last = [r["path"] for r in world.requests(service) if r["path"].startswith("/beacon/")][-1:]
            raise AssertionError(f"the page stopped after {last}; requests elsewhere: "
                                 f"{hosts_other_than(world, service)}; browser: {world.browser_calls()}") from None

    proc = launch(world)
    wid = wait_main_window(world, proc)
    # The three scripted ways take their time before the first click.
    wait_beacon("click/ready/0", timeout=3 * (len(targets) + 1) * STEP_MS / 1000 + 60)
    for i in range(len(targets) + 1):
        wait_beacon(f"click/ready/{i}")
        # The pointer has to move for each click to be sent.
        world.click(wid, 200 + 10 * (i % 2), 150)
    wait_beacon("click/done")
    beacons = {r["path"] for r in world.requests(service)}
    gone = [f"{w}/{name}" for w in WAYS for name, _ in targets + [("control", "")]
            if f"/beacon/{w}/{name}" not in beacons]
    assert gone == [], "the page was replaced after these"
    assert len(world.requests(service, "/")) == 1, "the service's page was loaded again"
    assert hosts_other_than(world, service) == []
    # Every hostile name leads to the stand-in: not even a connection was begun.
    assert world.tls_failures() == []
    calls = world.browser_calls()
    assert sorted(calls) == sorted([[control + w + ("?" if w == "form" else "")] for w in WAYS]), calls
    assert_desktop_unchanged(world, proc, wid)

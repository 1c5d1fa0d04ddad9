"""The script the client runs at the start of every page of the service:
keyboard shortcuts, the remembered page zoom and the theme mirror, seen from
test pages of the stand-in service while real key presses reach the window.

The pages tell the test what they see by fetching /r/<kind>?... on the
service host; the stand-in's request records are read back."""
import json
import time
from urllib.parse import parse_qsl

import pytest

from client import client_windows, launch, wait_exit, wait_main_window
from harness import wait_for

MODIFIERS = ("Control", "Shift", "Alt", "Meta", "Super", "Hyper", "OS", "AltGraph")

# Shared by every test page. It runs after the client's script, so each
# report shows what that script has already done to the event or the page.
REPORTER = r"""
function report(kind, fields) {
  var q = new URLSearchParams(fields || {});
  try { q.set('zoom', String(localStorage.getItem('zelmo_zoom'))); } catch (e) { q.set('zoom', 'unavailable'); }
  q.set('css', document.documentElement.style.zoom);
  q.set('theme', String(document.documentElement.getAttribute('data-desktop-theme')));
  return fetch('/r/' + kind + '?' + q.toString(), {cache: 'no-store', mode: 'no-cors'}).catch(function () {});
}
window.addEventListener('unhandledrejection', function (e) { report('rejection', {reason: String(e.reason)}); });
window.addEventListener('error', function (e) { report('error', {message: String(e.message)}); });
document.addEventListener('securitypolicyviolation', function (e) { report('blocked', {uri: e.blockedURI}); });
"""

# A text field with the focus and a handler of the page's own on it.
FIELD_PAGE = r"""<!DOCTYPE html><html><head><title>keys</title></head><body>
<input id="field" autofocus>
<script>""" + REPORTER + r"""
var loads = 0;
try { loads = Number(sessionStorage.getItem('loads') || 0) + 1; sessionStorage.setItem('loads', String(loads)); } catch (e) {}
var last = '';
try { last = sessionStorage.getItem('last') || ''; } catch (e) {}
var field = document.getElementById('field');
// Focused before the page says it is ready, so that no key of the test
// lands before the field has the focus.
field.focus();
field.addEventListener('keydown', function (e) {
  if (MODIFIERS.indexOf(e.key) >= 0) return;
  var seen = {key: e.key, code: e.code, prevented: String(e.defaultPrevented),
              active: document.activeElement ? document.activeElement.id : ''};
  // A reload may cut the report short; the next document sends it on.
  try { sessionStorage.setItem('last', JSON.stringify(seen)); } catch (e) {}
  report('key', seen);
});
report('load', {loads: String(loads), last: last, origin: String(window.origin)});
</script></body></html>""".replace("MODIFIERS", json.dumps(MODIFIERS))

NO_STORE = {"Cache-Control": "no-store"}


def service(world):
    return world.settings.service_host


def reports(world, kind):
    return [dict(parse_qsl(r["query"], keep_blank_values=True)) for r in world.requests(service(world), "/r/" + kind)]


def wait_reports(world, kind, count, timeout=30):
    return wait_for(lambda: (lambda got: got if len(got) >= count else None)(reports(world, kind)), timeout,
                    f"{count} '{kind}' reports; all requests: "
                    f"{[(r['path'], r['query']) for r in world.requests(service(world))]}")


def press(world, wid, key):
    """Presses `key` on the window and returns what the page's own handler
    saw of it."""
    before = len(reports(world, "key"))
    world.key(wid, key)
    return wait_reports(world, "key", before + 1)[before]


def start(world, headers=NO_STORE):
    world.serve(service(world), "/", FIELD_PAGE, headers=headers)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    wait_reports(world, "load", 1)
    return proc, wid


def assert_zoom(seen, stored):
    """The stored text is exact; the page's zoom property is compared as a
    number, since the engine writes it back with fewer digits."""
    assert seen["zoom"] == stored, seen
    assert abs(float(seen["css"]) - float(stored)) < 1e-6, seen


# What a stored zoom becomes when the next page opens.
STORED_ZOOM = [
    (None, "1"),
    ("1.5abc", "1.5"),
    ("0.4999", "1"),
    ("3.0001", "1"),
    ("abc", "1"),
    ("", "1"),
    ("Infinity", "1"),
    ("0.5", "0.5"),
    ("3", "3"),
    ("2.50", "2.5"),
    (" 2", "2"),
]

CHAIN_PAGES = {
    # Writes the case's value, then opens the next document, in which the
    # client's script reads it first.
    "/set": r"""<!DOCTYPE html><title>set</title><script>
var i = Number(new URLSearchParams(location.search).get('i'));
var value = CASES[i];
if (value === null) localStorage.removeItem(KEY); else localStorage.setItem(KEY, value);
location.replace('/show?i=' + i);
</script>""",
    "/show": r"""<!DOCTYPE html><title>show</title><script>""" + REPORTER + r"""
var i = Number(new URLSearchParams(location.search).get('i'));
report('case', {i: String(i)}).then(function () {
  if (i + 1 < CASES.length) location.replace('/set?i=' + (i + 1));
});
</script>""",
    "/": """<!DOCTYPE html><title>start</title><script>location.replace('/set?i=0');</script>""",
}


def serve_chain(world, key, values):
    for path, body in CHAIN_PAGES.items():
        world.serve(service(world), path, body.replace("CASES", json.dumps(values)).replace("KEY", json.dumps(key)),
                    headers=NO_STORE)


def test_a_stored_zoom_is_checked_applied_and_written_back_in_its_shortest_form(world):
    serve_chain(world, "zelmo_zoom", [stored for stored, _ in STORED_ZOOM])
    wait_main_window(world, launch(world))
    seen = wait_reports(world, "case", len(STORED_ZOOM), timeout=60)
    assert [(stored, r["zoom"]) for (stored, _), r in zip(STORED_ZOOM, seen)] == STORED_ZOOM
    for (_, expected), report in zip(STORED_ZOOM, seen):
        assert_zoom(report, expected)


def zoomed(z, key):
    """The zoom after `key` at `z`, in the double arithmetic that the page's
    engine uses too."""
    if key.endswith(("plus", "equal", "KP_Add")):
        return min(3, z + 0.1)
    if key.endswith(("minus", "KP_Subtract")):
        return max(0.5, z - 0.1)
    return 1


def text(z):
    # Python's repr and the engine's number text are both the shortest text
    # that reads back as the same double.
    return "3" if z == 3 else "1" if z == 1 else repr(z)


# Key pressed, the key value the page is told.
ZOOM_KEYS = [
    ("ctrl+plus", "+"),          # Shift with the = key
    ("ctrl+equal", "="),
    ("ctrl+0", "0"),
    ("ctrl+KP_Add", "+"),
    ("ctrl+shift+equal", "+"),
    ("ctrl+minus", "-"),
    ("ctrl+KP_Subtract", "-"),
    ("ctrl+0", "0"),
]


def test_zoom_keys_step_the_page_zoom_within_its_bounds_with_the_focus_in_a_text_field(world):
    proc, wid = start(world)
    first = reports(world, "load")[0]
    assert_zoom(first, "1")

    z = 1
    sequence = ZOOM_KEYS + [("ctrl+plus", "+")] * 21 + [("ctrl+KP_Add", "+"), ("ctrl+0", "0")] \
        + [("ctrl+minus", "-")] * 7 + [("ctrl+KP_Subtract", "-")]
    for key, value in sequence:
        seen = press(world, wid, key)
        z = zoomed(z, key)
        assert (seen["key"], seen["prevented"], seen["active"]) == (value, "true", "field"), (key, seen)
        assert_zoom(seen, text(z))

    steps = [s["zoom"] for s in reports(world, "key")]
    # From 1, two steps up keep the rounding error of each; twenty reach the
    # upper bound exactly, and more stay there.
    assert steps[:2] == ["1.1", "1.2000000000000002"]
    start_of_run = len(ZOOM_KEYS)
    assert steps[start_of_run + 18] == "2.9000000000000017"
    assert steps[start_of_run + 19:start_of_run + 22] == ["3", "3", "3"]
    assert steps[-3:] == ["0.5", "0.5", "0.5"]
    assert len(reports(world, "load")) == 1
    assert reports(world, "rejection") == [] and reports(world, "error") == []


def test_the_zoom_outlives_the_program(world):
    proc, wid = start(world)
    for _ in range(2):
        seen = press(world, wid, "ctrl+minus")
    assert_zoom(seen, "0.8")
    world.key(wid, "alt+F4")
    assert wait_exit(proc) == 0

    second = launch(world, name="second")
    wait_main_window(world, second)
    assert_zoom(wait_reports(world, "load", 2)[1], "0.8")


# Key pressed, whether the page sees it cancelled, whether the page reloads.
SHORTCUTS = [
    ("ctrl+shift+n", "N", False, False),
    ("ctrl+n", "n", True, False),
    ("F11", "F11", True, False),
    ("ctrl+b", "b", False, False),
    ("ctrl+r", "r", True, True),
    ("ctrl+shift+r", "R", True, True),
    ("F5", "F5", True, True),
    ("ctrl+F5", "F5", True, True),
    ("shift+F5", "F5", True, True),
]


def test_shortcuts_cancel_their_keys_reload_or_do_nothing_on_the_service_page(world):
    proc, wid = start(world)
    loads = 1
    for key, value, cancelled, reloads in SHORTCUTS:
        if reloads:
            world.key(wid, key)
            loads += 1
            seen = json.loads(wait_reports(world, "load", loads)[-1]["last"])
        else:
            seen = press(world, wid, key)
        assert (seen["key"], seen["prevented"], seen["active"]) == (value, str(cancelled).lower(), "field"), \
            (key, seen)

    # One more key, so that whatever the others set off has had its turn.
    press(world, wid, "ctrl+shift+n")
    assert len(reports(world, "load")) == loads, "a key reloaded twice, or one that should not reloaded"
    # Ctrl+N and F11 reached the bridge and were refused there: no new
    # conversation, no fullscreen, no second window, and no refusal that
    # the page could see.
    assert world.requests(service(world), "/chat.html") == []
    assert not world.window_state(wid)["fullscreen"]
    assert client_windows(world) == [wid]
    assert reports(world, "rejection") == [] and reports(world, "error") == []
    assert proc.poll() is None


# Under a Russian layout: the key pressed, the physical key, what the page
# is told, whether it is cancelled.
OTHER_LAYOUT = [
    ("ctrl+Cyrillic_te", "KeyN", "\u0442", False),
    ("ctrl+Cyrillic_ka", "KeyR", "\u043a", False),
    ("ctrl+equal", "Equal", "=", True),
    ("F11", "F11", "F11", True),
]


def test_under_another_layout_shortcuts_follow_the_characters_and_function_keys_still_work(world):
    world.run(["setxkbmap", "-layout", "ru"])
    proc, wid = start(world)
    for key, code, value, cancelled in OTHER_LAYOUT:
        seen = press(world, wid, key)
        assert (seen["code"], seen["key"], seen["prevented"]) == (code, value, str(cancelled).lower()), (key, seen)
    assert len(reports(world, "load")) == 1
    world.key(wid, "F5")
    assert json.loads(wait_reports(world, "load", 2)[-1]["last"])["key"] == "F5"


def test_ctrl_n_and_f11_go_to_the_bridge_with_their_commands(world):
    # The page's own policy stops the bridge's request, and the engine names
    # what it stopped, so the call the key made can be read off.
    proc, wid = start(world, headers={**NO_STORE, "Content-Security-Policy": "connect-src 'self'"})
    expected = []
    for key, command in [("ctrl+n", "new_conversation_cmd"), ("ctrl+shift+n", None), ("F11", "toggle_fullscreen_cmd"),
                         ("ctrl+plus", None), ("ctrl+r", None)]:
        if command:
            expected.append(command)
        if key == "ctrl+r":
            world.key(wid, key)
            wait_reports(world, "load", 2)
        else:
            press(world, wid, key)
            wait_reports(world, "blocked", len(expected))
    blocked = [r["uri"] for r in reports(world, "blocked")]
    assert len(blocked) == len(expected), blocked
    assert [uri.rsplit("/", 1)[-1] for uri in blocked] == expected
    assert reports(world, "rejection") == []


# Value under "zelmo_theme", the attribute with a light and with a dark
# system preference.
THEMES = [
    (None, "light", "dark"),
    ("", "light", "dark"),
    ("dark", "dark", "dark"),
    ("Dark", "light", "light"),
    ("light", "light", "light"),
    ("dark ", "light", "light"),
]


@pytest.mark.parametrize("system", ["light", "dark"])
def test_the_theme_attribute_mirrors_the_sites_choice_or_the_system_preference(world, system):
    if system == "dark":
        settings = world.root / "xdg/config/gtk-3.0/settings.ini"
        settings.parent.mkdir(parents=True, exist_ok=True)
        settings.write_text("[Settings]\ngtk-application-prefer-dark-theme=1\n")
    serve_chain(world, "zelmo_theme", [value for value, _, _ in THEMES])
    wait_main_window(world, launch(world))
    seen = wait_reports(world, "case", len(THEMES), timeout=60)
    column = 1 if system == "light" else 2
    assert [r["theme"] for r in seen] == [case[column] for case in THEMES]


LIVE_THEME_PAGE = r"""<!DOCTYPE html><title>live theme</title><body><script>""" + REPORTER + r"""
var root = document.documentElement;
report('start');
// A change in this document raises no storage event here.
localStorage.setItem('zelmo_theme', 'dark');
var polls = 0;
var poll = setInterval(function () {
  if (root.getAttribute('data-desktop-theme') !== 'dark' && ++polls < 400) return;
  clearInterval(poll);
  report('mirrored');
  // A change made by another document of the origin does raise one. The
  // client's listener came first, so by the time this one runs it has acted.
  window.addEventListener('storage', function () { report('storage'); });
  var frame = document.createElement('iframe');
  frame.src = '/frame';
  document.body.appendChild(frame);
}, 50);
</script></body>"""

FRAME_PAGE = r"""<!DOCTYPE html><script>localStorage.setItem('zelmo_theme', 'light');</script>"""


def test_the_theme_attribute_follows_a_change_of_the_sites_choice_while_the_page_stays_open(world):
    world.serve(service(world), "/frame", FRAME_PAGE, headers=NO_STORE)
    world.serve(service(world), "/", LIVE_THEME_PAGE, headers=NO_STORE)
    wait_main_window(world, launch(world))
    assert wait_reports(world, "start", 1)[0]["theme"] == "light"
    assert wait_reports(world, "mirrored", 1)[0]["theme"] == "dark"
    assert wait_reports(world, "storage", 1)[0]["theme"] == "light"


def test_a_page_without_storage_keeps_working_and_still_gets_zoom_and_reload(world):
    # A sandboxed document has no origin of its own, so every use of its
    # local storage throws.
    proc, wid = start(world, headers={**NO_STORE, "Content-Security-Policy": "sandbox allow-scripts"})
    first = reports(world, "load")[0]
    assert (first["origin"], first["zoom"], first["theme"], first["css"]) == ("null", "unavailable", "null", "1")

    # Nothing can be stored, so each step starts again from 1.
    for key, css in [("ctrl+plus", "1.1"), ("ctrl+plus", "1.1"), ("ctrl+minus", "0.9"), ("ctrl+0", "1"),
                     ("ctrl+n", "1"), ("F11", "1")]:
        seen = press(world, wid, key)
        assert (seen["prevented"], seen["active"], seen["css"]) == ("true", "field", css), (key, seen)
    world.key(wid, "ctrl+r")
    wait_reports(world, "load", 2)
    # Two ticks of the theme timer, which must fail without a sound too.
    time.sleep(4.5)
    press(world, wid, "ctrl+shift+n")
    assert reports(world, "error") == [] and reports(world, "rejection") == []
    assert reports(world, "load")[1]["theme"] == "null"

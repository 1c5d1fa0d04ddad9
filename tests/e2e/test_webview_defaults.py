"""The webview as the user meets it: find in page, the inspector, the
browser keys against what the page cancels, no engine zoom and drops that
never reach the page. Real key and pointer events on the release client."""
import time
import urllib.parse

import pytest

from client import binary, launch, wait_main_window
from harness import wait_for

# Every observation is a request the page sends back to the world's server.
PAGE = """<!DOCTYPE html><title>service</title>
<style>body{font:20px sans-serif} span{margin:0 2em}</style>
<p>Stripes: <span id="a">zebra</span> and <span id="b">Zebra</span> and <span id="c">zebra</span>.</p>
<textarea id="t" rows="3" cols="30"></textarea>
<script>
var drags = 0;
function report(what, data) {
  fetch('/r/' + what + '?' + new URLSearchParams(data), {cache: 'no-store'}).catch(function () {});
}
function viewport() {
  return {w: innerWidth, h: innerHeight, dpr: devicePixelRatio, url: location.href};
}
addEventListener('pageshow', function () { report('shown', viewport()); });
addEventListener('wheel', function (e) { report('wheel', {ctrl: e.ctrlKey}); }, {passive: true});
addEventListener('resize', function () { report('resize', viewport()); });
document.addEventListener('selectionchange', function () {
  var node = getSelection().anchorNode;
  var el = node && (node.nodeType === 1 ? node : node.parentElement);
  if (getSelection().toString()) report('sel', {id: el ? el.id : ''});
});
['dragenter', 'dragover', 'drop'].forEach(function (type) {
  document.addEventListener(type, function () { drags++; report('drag', {type: type}); }, true);
});
document.addEventListener('keydown', function (e) {
  if (e.key === 'g') location.href = '/second';
  if (e.key === 'q') {
    var v = viewport();
    v.text = document.getElementById('t').value;
    v.drags = drags;
    v.body = document.body.children.length;
    report('key', v);
  }
});
</script>"""


def service(world):
    return world.settings.service_host


def reports(world, what):
    return [dict(urllib.parse.parse_qsl(r["query"], keep_blank_values=True)) for r in world.requests(service(world), "/r/" + what)]


def wait_reports(world, what, count, timeout=20):
    return wait_for(lambda: (lambda rs: rs if len(rs) >= count else None)(reports(world, what)), timeout,
                    f"{count} '{what}' reports from the page; got {reports(world, what)}")


def focus_page(world, wid):
    # A click in a blank stretch gives the page the keyboard focus; never at
    # the pointer's current spot, where xdotool would wait for a move forever.
    focus_page.x = 700 if getattr(focus_page, "x", 0) == 640 else 640
    world.click(wid, focus_page.x, 700)


def start(world, accessible=False):
    world.serve(service(world), "/", PAGE)
    if accessible:
        # The accessibility bus lets the test read what the window's own
        # widgets show; the world keeps it off otherwise.
        world.spawn(["/usr/libexec/at-spi-bus-launcher"], name="a11y-bus")
        wait_for(lambda: world.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                    "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"],
                                   check=False).returncode == 0, 20, "the accessibility bus")
        proc = world.spawn([binary()], env={"NO_AT_BRIDGE": "0"}, name="client")
    else:
        proc = launch(world)
    wid = wait_main_window(world, proc)
    wait_reports(world, "shown", 1)
    focus_page(world, wid)
    return proc, wid


LABELS = r"""
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def walk(node, depth):
    if node is None or depth > 40:
        return
    if node.get_role_name() == "label" and node.get_name():
        print(node.get_name())
    for i in range(min(node.get_child_count(), 200)):
        walk(node.get_child_at_index(i), depth + 1)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app.get_name() == "zelmo-ai":
        walk(app, 0)
"""


def wait_label(world, tmp_path, text):
    script = tmp_path / "labels.py"
    script.write_text(LABELS)

    def shown():
        labels = world.run(["/usr/bin/python3", str(script)], check=False, timeout=60).stdout.splitlines()
        return labels if text in labels else None
    wait_for(shown, 30, f"a label {text!r} in the window")


def probe(world, wid):
    """The page's state, asked for with a key that only the page acts on."""
    seen = len(reports(world, "key"))
    world.key(wid, "q")
    return wait_reports(world, "key", seen + 1)[-1]


def test_ctrl_f_finds_every_match_in_turn_and_escape_gives_the_page_its_keys_back(world, tmp_path):
    proc, wid = start(world, accessible=True)
    world.key(wid, "ctrl+f")
    world.type("zebra")
    # The first match is selected as soon as the word is typed; matching
    # ignores case.
    assert wait_reports(world, "sel", 1)[-1]["id"] == "a"
    wait_label(world, tmp_path, "3 matches")

    def step(key, expected):
        seen = len(reports(world, "sel"))
        world.key(None, key)
        # The selection may change more than once on the way.
        wait_for(lambda: (lambda rs: len(rs) > seen and rs[-1]["id"] == expected)(reports(world, "sel")), 20,
                 f"{key} to select #{expected}; selections {[r['id'] for r in reports(world, 'sel')[seen:]]}")

    # Exactly three matches: the fourth step wraps round to the first.
    for key, expected in [("Return", "b"), ("Return", "c"), ("Return", "a"),
                          ("shift+Return", "c"), ("ctrl+g", "a"), ("F3", "b"), ("shift+F3", "a"),
                          ("ctrl+shift+g", "c")]:
        step(key, expected)
    time.sleep(1.5)  # for the picture only: the engine paints on its own turn
    world.screenshot(tmp_path / "find-bar.png", wid)
    world.type("s")
    wait_label(world, tmp_path, "no matches")

    world.key(None, "Escape")
    # With the bar closed the next key is the page's, not the search text's.
    state = probe(world, wid)
    assert state["text"] == ""
    assert proc.poll() is None


@pytest.mark.parametrize("key", ["F12", "ctrl+shift+i"])
def test_the_inspector_key_opens_the_inspector_and_again_closes_it(world, tmp_path, key):
    proc, wid = start(world)
    before = probe(world, wid)
    world.key(wid, key)
    # The inspector docks inside the window, so the page's viewport shrinks.
    opened = wait_for(lambda: next((r for r in reports(world, "resize") if int(r["h"]) < int(before["h"])), None),
                      30, f"the inspector to take room from the page; resizes {reports(world, 'resize')}")
    time.sleep(3)  # for the picture only: the inspector's own page loads after it docks
    world.screenshot(tmp_path / "inspector.png", wid)
    assert opened["w"] == before["w"]
    world.click(wid, 640, 100)
    world.key(wid, key)
    wait_for(lambda: (lambda rs: rs and rs[-1]["h"] == before["h"])(reports(world, "resize")), 20,
             f"the page to get its room back; resizes {reports(world, 'resize')}")
    assert proc.poll() is None


@pytest.mark.parametrize("keys", [["ctrl+plus"], ["ctrl+equal"], ["ctrl+minus"], ["ctrl+0", "ctrl+minus"]])
def test_zoom_keys_leave_the_engine_zoom_alone(world, keys):
    proc, wid = start(world)
    before = probe(world, wid)
    for k in keys:
        world.key(wid, k)
    after = probe(world, wid)
    # The engine's zoom would change the page's size in CSS pixels.
    assert (after["w"], after["h"], after["dpr"]) == (before["w"], before["h"], before["dpr"])


def test_ctrl_with_the_wheel_leaves_the_engine_zoom_alone_and_still_reaches_the_page(world):
    proc, wid = start(world)
    before = probe(world, wid)
    world.run(["xdotool", "mousemove", "--window", str(wid), "640", "400",
               "keydown", "ctrl", "click", "--repeat", "3", "4", "click", "--repeat", "6", "5", "keyup", "ctrl"])
    wheels = wait_reports(world, "wheel", 9)
    after = probe(world, wid)
    assert (after["w"], after["h"], after["dpr"]) == (before["w"], before["h"], before["dpr"])
    # A page that zooms its own content on Ctrl with the wheel keeps doing so.
    assert [w["ctrl"] for w in wheels] == ["true"] * 9


# A drag source in its own window, offering a file and plain text.
DRAG_SOURCE = r"""
import sys, gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk, GLib  # noqa: E402
w = Gtk.Window(title="drag source")
w.set_default_size(160, 80)
b = Gtk.Button(label="drag me")
b.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
b.drag_source_add_uri_targets()
b.drag_source_add_text_targets()
def get(widget, context, data, info, time):
    if data.get_target().name() == "text/uri-list":
        data.set_uris([sys.argv[1]])
    else:
        data.set_text("dropped words", -1)
    print("given", data.get_target().name(), flush=True)
b.connect("drag-data-get", get)
b.connect("drag-end", lambda *a: (print("ended", flush=True), GLib.timeout_add(500, Gtk.main_quit)))
w.add(b)
w.connect("destroy", Gtk.main_quit)
w.show_all()
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
"""


def test_a_dropped_file_reaches_neither_the_page_nor_the_address(world, tmp_path):
    proc, wid = start(world)
    dropped = tmp_path / "dropped.html"
    dropped.write_text("<title>dropped</title><h1>a dropped file</h1>")
    script = tmp_path / "drag_source.py"
    script.write_text(DRAG_SOURCE)
    before = probe(world, wid)

    source = world.spawn(["/usr/bin/python3", str(script), dropped.as_uri()], name="drag-source")
    sid = world.wait_window(name="^drag source$", timeout=30)
    g = world.window_geometry(sid)
    sx, sy = g["x"] + g["width"] // 2, g["y"] + g["height"] // 2
    c = world.window_geometry(wid)
    tx, ty = c["x"] + 200, c["y"] + 300  # over the page, clear of the source window
    moves = []
    for i in range(1, 11):
        moves += ["mousemove", "--sync", str(sx + (tx - sx) * i // 10), str(sy + (ty - sy) * i // 10), "sleep", "0.05"]
    world.run(["xdotool", "mousemove", "--sync", str(sx), str(sy), "mousedown", "1", "sleep", "0.2",
               *moves, "sleep", "0.3", "mouseup", "1"], timeout=30)
    out = wait_for(lambda: (lambda o: o if "ended" in o else None)(source.stdout()), 20, "the drag to end")
    # The window took the drop: it asked the source for the data.
    assert "given" in out, out

    after = probe(world, wid)
    assert after["url"] == before["url"]
    assert after["text"] == "" and after["body"] == before["body"]
    assert after["drags"] == "0", reports(world, "drag")
    assert world.requests(service(world), "/") and len(world.requests(service(world), "/")) == 1
    assert proc.poll() is None


@pytest.mark.parametrize("key", ["ctrl+r", "F5"])
def test_a_reload_key_that_the_page_cancels_reloads_once(world, key):
    proc, wid = start(world)
    world.key(wid, key)
    wait_reports(world, "shown", 2)
    focus_page(world, wid)
    # The probe comes after any second reload the same key could have caused.
    probe(world, wid)
    assert len(world.requests(service(world), "/")) == 2
    assert len(reports(world, "shown")) == 2


def test_alt_left_and_alt_right_walk_the_history_once_per_key(world):
    world.serve(service(world), "/second", PAGE)
    proc, wid = start(world)
    world.key(wid, "g")
    wait_reports(world, "shown", 2)

    def walk(key, path, count):
        focus_page(world, wid)
        world.key(wid, key)
        shown = wait_reports(world, "shown", count)
        probe(world, wid)
        assert len(reports(world, "shown")) == count, reports(world, "shown")
        assert urllib.parse.urlsplit(shown[-1]["url"]).path == path

    walk("alt+Left", "/", 3)
    walk("alt+Right", "/second", 4)
    walk("alt+Right", "/second", 4)  # no further page: nothing happens
    assert proc.poll() is None


def test_ctrl_p_opens_the_print_dialog_over_the_window(world):
    proc, wid = start(world)
    world.key(wid, "ctrl+p")
    dialog = world.wait_window(name="^Print$", pid=proc.pid, timeout=30)
    world.key(dialog, "Escape")
    wait_for(lambda: not world.display.search(name="^Print$", visible=True), 20, "the print dialog to close")
    # The window works on after the dialog: the page still gets its keys.
    probe(world, wid)
    assert proc.poll() is None

"""The window backend on a real display in the sealed world. The test host
builds one window the way the product does and prints each navigation
question, new-window request and page-load event as a JSON line; pages come
from the world's stand-in HTTPS service."""
import json
import os
from pathlib import Path

import pytest

from harness.event_host import EventHost
from harness.procs import wait_for

SCREEN = (1920, 1080)


def _testhost():
    path = os.environ.get("DESKVIEW_WINDOW_TESTHOST")
    if not path:
        path = str(Path(os.environ.get("ZELMO_BUILD_DIR", "build-win")) / "bin/deskview-window-testhost")
    assert Path(path).is_file(), f"no window test host at {path}; set DESKVIEW_WINDOW_TESTHOST"
    return path


def link(href, target=None, left="0", width="100%", text="go", extra=""):
    """An anchor covering a band of the window, so a click anywhere in it hits."""
    t = f' target="{target}"' if target else ""
    return (f'<a href="{href}"{t} {extra} style="position:fixed;top:0;left:{left};width:{width};height:100%;'
            f'display:block;margin:0">{text}</a>')


def page(body, title="page"):
    return f"<!doctype html><html><head><title>{title}</title></head><body style='margin:0'>{body}</body></html>"


class Host(EventHost):
    def __init__(self, world, url, *args, hidden=True):
        self.world = world
        argv = [_testhost(), "--url", url, "--title", "Window Under Test", "--size", "1280x800",
                "--min", "480x600", "--center", *args]
        if hidden:
            argv.append("--hidden")
        self.proc = world.spawn(argv, name="window-testhost")
        wait_for(lambda: self._alive() and any(e["event"] == "ready" for e in self.lines()), 30,
                 "the window test host to build its window")

    def navigations(self):
        return [e["url"] for e in self.events("navigation")]

    def new_windows(self):
        return [e["url"] for e in self.events("new_window")]

    def finished(self):
        return [e for e in self.events("page_load") if e["kind"] == "finished"]

    def wait_finished(self, count=1):
        return wait_for(lambda: self._alive() and len(f := self.finished()) >= count and f, 30,
                        f"{count} finished page loads; events: {self.lines()}")

    def wait_navigation(self, url):
        return wait_for(lambda: self._alive() and url in self.navigations() and self.navigations(), 30,
                        f"a navigation question for {url}; events: {self.lines()}")



@pytest.fixture
def site(world):
    return world.settings.service_host


def url(host, path):
    return f"https://{host}{path}"


# ---- the window itself ------------------------------------------------------------

def test_hidden_until_the_first_load_finishes_then_shown(world, site):
    # The page is held back by the stand-in, so the load is still open while
    # the window is looked for.
    world.serve(site, "/", page("<p>slow</p>"), delay=3)
    host = Host(world, url(site, "/"))
    world.wait_request(host=site, path="/")
    assert world.display.search(pid=host.proc.pid) == [], "a window is visible before its page has loaded"
    assert host.finished() == []
    (first, *_) = host.wait_finished()
    assert first["visible"] is False, "the window was already visible when its first load finished"
    wid = host.window()
    assert world.window_state(wid)["mapped"]
    started = [e for e in host.events("page_load") if e["kind"] == "started"]
    assert started and not any(e["visible"] for e in started)


def test_title_size_and_centred_placement(world, site):
    world.serve(site, "/", page("<p>hello</p>"))
    host = Host(world, url(site, "/"))
    wid = host.window()
    assert world.run(["xdotool", "getwindowname", str(wid)]).stdout.strip() == "Window Under Test"
    g = wait_for(lambda: (g := world.window_geometry(wid)) and (g["width"], g["height"]) == (1280, 800) and g, 10,
                 "the inner size 1280x800")
    left, right, top, bottom = g["frame"]
    # The client area's centre is off the screen's by no more than the
    # frame the window manager added on one side.
    assert abs(g["x"] + g["width"] / 2 - SCREEN[0] / 2) <= max(left, right) + 1, g
    assert abs(g["y"] + g["height"] / 2 - SCREEN[1] / 2) <= top + bottom + 1, g
    hints = world.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"]).stdout
    assert "minimum size: 480 by 600" in hints, hints


@pytest.mark.parametrize("asked, got", [
    ((200, 200), (480, 600)),
    ((300, 900), (480, 900)),
    ((900, 300), (900, 600)),
    ((1000, 700), (1000, 700)),
])
def test_cannot_be_resized_below_the_minimum(world, site, asked, got):
    world.serve(site, "/", page("<p>hello</p>"))
    host = Host(world, url(site, "/"))
    wid = host.window()
    wait_for(lambda: (g := world.window_geometry(wid)) and (g["width"], g["height"]) == (1280, 800), 10,
             "the first size")
    world.run(["xdotool", "windowsize", "--sync", str(wid), str(asked[0]), str(asked[1])], check=False)
    wait_for(lambda: ((g := world.window_geometry(wid))["width"], g["height"]) == got, 10,
             f"the size {got} after asking for {asked}; now {world.window_geometry(wid)}")


# ---- initialization scripts ------------------------------------------------------

INIT = "window.__initRan = (window.__initRan || 0) + 1;"


def report(name):
    # Each document states, from its own inline script, whether the
    # initialization script ran in it (and how often) before its content.
    return (f"<script>fetch('/report/{name}?init=' + (window.__initRan || 0)"
            f" + '&top=' + (window === window.top));</script>")


def test_init_script_runs_in_every_top_document_and_no_frame(world, site):
    other = world.settings.messenger_hosts[0]
    world.serve(site, "/", page(
        report("first") +
        f'<iframe src="/frame"></iframe><iframe src="{url(other, "/xframe")}"></iframe>' +
        "<script>window.onload = () => { location.href = '/second'; };</script>"))
    world.serve(site, "/frame", page(report("frame")))
    world.serve(other, "/xframe", page(report("xframe")))
    world.serve(site, "/second", page(report("second") + '<iframe src="/frame2"></iframe>'))
    world.serve(site, "/frame2", page(report("frame2")))
    Host(world, url(site, "/"), "--script", INIT)
    expected = {"first": "init=1&top=true", "second": "init=1&top=true",
                "frame": "init=0&top=false", "frame2": "init=0&top=false", "xframe": "init=0&top=false"}
    for name, query in expected.items():
        host_name = other if name == "xframe" else site
        seen = world.wait_request(host=host_name, path=f"/report/{name}")
        assert seen["query"] == query, (name, seen)


# ---- navigation questions --------------------------------------------------------

def test_main_frame_navigations_are_asked_each_hop_and_frames_never(world, site):
    frames = ('<iframe src="/frame-start"></iframe>'
              f'<iframe src="{url(world.settings.messenger_hosts[0], "/xframe")}"></iframe>')
    world.serve(site, "/", page(link("/clicked") + frames))
    world.redirect(site, "/frame-start", "/frame")
    world.serve(site, "/frame", page("<script>location.href = '/frame-next';</script>"))
    world.serve(site, "/frame-next", page("<a id=a href='/frame-clicked'>x</a><script>a.click();</script>"))
    world.serve(site, "/frame-clicked", page("frame done"))
    world.serve(world.settings.messenger_hosts[0], "/xframe", page("<script>location.href = '/xnext';</script>"))
    world.serve(world.settings.messenger_hosts[0], "/xnext", page("x done"))
    world.serve(site, "/clicked", page("<script>location.href = '/hop1';</script>"))
    world.redirect(site, "/hop1", url(site, "/hop2"), status=302)
    world.redirect(site, "/hop2", "/final", status=307)
    world.serve(site, "/final", page("final"))

    host = Host(world, url(site, "/"))
    host.wait_finished()
    world.wait_request(host=site, path="/frame-clicked")
    world.wait_request(host=world.settings.messenger_hosts[0], path="/xnext")
    assert host.navigations() == [url(site, "/")]
    wid = host.window()
    world.click(wid, 640, 400)
    world.wait_request(host=site, path="/final")
    host.wait_navigation(url(site, "/final"))
    assert host.navigations() == [url(site, p) for p in ("/", "/clicked", "/hop1", "/hop2", "/final")]
    assert all(e["allowed"] for e in host.events("navigation"))


EVIL = "evil.example"
AFTER_LINK = link("/after", left="50%", width="50%", text="after")


def refusal_page(world, site, how):
    target = url(EVIL, f"/{how}")
    world.serve(EVIL, "*", page("should never load"))
    world.redirect(site, "/redirect", target)
    world.serve(site, "/after", page("after"))
    bodies = {
        "link": link(target, width="50%"),
        "script": f"<script>window.onload = () => {{ location.href = '{target}'; }};</script>",
        "redirect": "<script>window.onload = () => { location.href = '/redirect'; };</script>",
    }
    world.serve(site, "/", page(bodies[how] + AFTER_LINK))
    host = Host(world, url(site, "/"), "--allow-host", site)
    host.wait_finished()
    if how == "link":
        world.click(host.window(), 320, 400)
    host.wait_navigation(target)
    return host, target


@pytest.mark.parametrize("how", ["link", "script", "redirect"])
def test_a_refused_navigation_never_reaches_the_service(world, site, how):
    assert EVIL in world.settings.hostile_hosts
    host, target = refusal_page(world, site, how)
    assert [e["allowed"] for e in host.events("navigation") if e["url"] == target] == [False]
    # The request would follow its answer at once; nothing comes.
    with pytest.raises(AssertionError):
        world.wait_request(host=EVIL, timeout=5)
    if how == "redirect":
        assert world.requests(host=site, path="/redirect")


@pytest.mark.parametrize("how", ["link", "script"])
def test_a_refused_navigation_leaves_the_page_in_place(world, site, how):
    host, _target = refusal_page(world, site, how)
    world.click(host.window(), 960, 400)
    host.wait_navigation(url(site, "/after"))
    world.wait_request(host=site, path="/after")


@pytest.mark.parametrize("bad, how", [
    ("https://exa mple.com/", "link"),
    ("http://[::1", "link"),
    ("https://exa mple.com/", "script"),
])
def test_unparseable_addresses_are_cancelled_unasked(world, site, bad, how):
    go = link(bad, width="50%", text="bad") if how == "link" else \
        f"<button onclick='location.href = {json.dumps(bad)}' " \
        "style='position:fixed;top:0;left:0;width:50%;height:100%'>bad</button>"
    world.serve(site, "/", page(go + link("/good", left="50%", width="50%", text="good")))
    world.serve(site, "/good", page("good"))
    host = Host(world, url(site, "/"))
    host.wait_finished()
    wid = host.window()
    world.click(wid, 320, 400)
    # Clicks reach the page in order, and the page is still there to take
    # the second one only if the first went nowhere.
    world.click(wid, 960, 400)
    host.wait_navigation(url(site, "/good"))
    assert host.navigations() == [url(site, "/"), url(site, "/good")]
    assert host.new_windows() == []
    assert {r["host"] for r in world.requests()} == {site}
    assert not any(e["url"] not in (url(site, "/"), url(site, "/good")) for e in host.events("page_load")), \
        host.lines()


# ---- new windows -------------------------------------------------------------------

def test_new_window_requests_reach_the_handler_and_open_nothing(world, site):
    world.serve(site, "/", page(
        "<button onclick=\"window.open('/popup')\" style='position:fixed;top:0;left:0;width:50%;height:100%'>"
        "open</button>" + link("/blank", target="_blank", left="50%", width="50%")))
    world.serve(site, "*", page("must not load"))
    host = Host(world, url(site, "/"))
    host.wait_finished()
    wid = host.window()
    world.click(wid, 320, 400)
    wait_for(lambda: host.new_windows(), 20, f"the window.open request; events: {host.lines()}")
    world.click(wid, 960, 400)
    wait_for(lambda: len(host.new_windows()) >= 2, 20, f"the _blank request; events: {host.lines()}")
    assert host.new_windows() == [url(site, "/popup"), url(site, "/blank")]
    assert host.navigations() == [url(site, "/")]
    assert world.display.search(pid=host.proc.pid) == [wid]
    assert [r["path"] for r in world.requests(host=site)] == ["/"]

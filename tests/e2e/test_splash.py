"""The splash page at the framework's local origin, in the real engine.

The client never opens the local origin, so a host program builds the
client's own compiled-in context on the real backend and opens one window
at a page of the test's choice (context/tests/splash_host.cpp); it prints
every asset look-up, navigation question and page load as a JSON line."""
import json
import os
import subprocess
from pathlib import Path

import pytest

from harness import wait_for

LOCAL = "deskview://localhost/"
# The pixel colours that the page's CSS names; the gradient runs from the
# first at the top-left corner to the second at the bottom-right.
LIGHT = ((0x4F, 0x46, 0xE5), (0x25, 0x63, 0xEB))
DARK = ((0x31, 0x2E, 0x81), (0x1E, 0x40, 0xAF))


def host_binary():
    build = os.environ.get("ZELMO_BUILD_DIR")
    if not build:
        raise RuntimeError("ZELMO_BUILD_DIR names the build whose splash host is used")
    path = Path(build) / "bin" / "zelmo-splash-host"
    if not path.is_file():
        raise RuntimeError(f"the splash host is not built: {path}")
    return str(path)


def service(world):
    return world.settings.service_host


def events(proc):
    out = []
    for line in proc.stdout().splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


def wait_event(proc, what, match, timeout=60):
    def seen():
        if proc.poll() is not None:
            raise AssertionError(f"the splash host exited with {proc.returncode}\n{proc.describe()}")
        return next((e for e in events(proc) if match(e)), None)
    # A failed wait keeps the world, and with it the host's output in logs/.
    return wait_for(seen, timeout, what)


def finished(url):
    return lambda e: e.get("event") == "page_load" and e.get("kind") == "finished" and e.get("url") == url


def launch(world, *args, env=None):
    proc = world.spawn([host_binary(), *args], env=env, name="splash-host")
    wait_event(proc, "the host's window", lambda e: e.get("event") == "ready")
    return proc


class Picture:
    """An RGB picture, decoded by ImageMagick into raw rows."""

    def __init__(self, path):
        size = subprocess.run(["/usr/bin/identify", "-format", "%w %h", str(path)], capture_output=True,
                              text=True, check=True, timeout=30).stdout.split()
        self.size = (int(size[0]), int(size[1]))
        self.data = subprocess.run(["/usr/bin/convert", str(path), "-depth", "8", "RGB:-"], capture_output=True,
                                   check=True, timeout=30).stdout
        assert len(self.data) == self.size[0] * self.size[1] * 3

    def rgb(self, x, y):
        i = (y * self.size[0] + x) * 3
        return tuple(self.data[i:i + 3])


def pixel(image, x, y):
    return image.rgb(x, y)


def near(actual, expected, slack=6):
    return all(abs(a - b) <= slack for a, b in zip(actual, expected))




def look(world, proc, tmp_path, name):
    """Screenshot of the host's window once the page has been painted."""
    wid = world.wait_window(name="^splash host$", pid=proc.pid)
    g = world.window_geometry(wid)
    assert (g["width"], g["height"]) == (1280, 800), g
    path = tmp_path / f"{name}.png"

    # Until the engine paints its first frame the window shows the toolkit's
    # own background; the page's gradient reaches every corner.
    def painted():
        world.screenshot(path, wid)
        picture = Picture(path)
        return picture if pixel(picture, 1, 1) != pixel(picture, 1278, 798) else None
    picture = wait_for(painted, 30, "the page to be painted")
    keep = os.environ.get("ZELMO_SPLASH_SHOTS")
    if keep:
        Path(keep).mkdir(parents=True, exist_ok=True)
        Path(keep, path.name).write_bytes(path.read_bytes())
    return picture


def check_layout(image, colours):
    w, h = image.size
    assert (w, h) == (1280, 800)
    start, end = colours
    # The gradient at its two ends and half-way.
    assert near(pixel(image, 1, 1), start, 10), pixel(image, 1, 1)
    assert near(pixel(image, w - 2, h - 2), end, 10), pixel(image, w - 2, h - 2)
    mid = tuple((a + b) / 2 for a, b in zip(start, end))
    assert near(pixel(image, 2, h // 2 + 2), mid, 12) or near(pixel(image, w // 2, 2), mid, 12)
    # The page's content is one centred column: the tile with the logo, the
    # name, the tagline and the bar. Whatever is drawn in white (the Z, the
    # name, the tagline, the slider) is centred on the page.
    bright = [(x, y) for y in range(0, h, 2) for x in range(0, w, 2)
              if sum(pixel(image, x, y)) > sum(end) + 150]
    assert bright, "nothing is drawn on the background"
    xs = [x for x, _ in bright]
    ys = [y for _, y in bright]
    assert abs((min(xs) + max(xs)) / 2 - w / 2) <= 20, (min(xs), max(xs))
    top, bottom = min(ys), max(ys)
    assert 150 <= bottom - top <= 330 and top < h / 2 < bottom, (top, bottom)

    def lighter(x, y, than_x):
        return sum(pixel(image, x, y)) - sum(pixel(image, than_x, y)) >= 20

    # The tile: translucent white round the logo, whose Z is the topmost white.
    tile_y = top + 10
    assert lighter(w // 2 - 46, tile_y, w // 2 - 70) and lighter(w // 2 + 46, tile_y, w // 2 + 70), tile_y
    # The bar's track: a translucent white strip 210 px wide below the tagline.
    track = [y for y in range(top + 150, min(h - 1, bottom + 60))
             if lighter(w // 2 - 100, y, w // 2 - 115) and lighter(w // 2 + 100, y, w // 2 + 115)]
    assert 3 <= len(track) <= 6, track


def asks_for_chat(world):
    chat = f"https://{service(world)}/chat.html"
    return lambda e: e.get("event") == "navigation" and e.get("url") == chat


def test_the_local_origin_shows_the_splash_page_in_light_and_dark(world, tmp_path):
    # The chat page is held back, so the splash page stays on screen while
    # the engine waits for the page that replaces it.
    world.serve(service(world), "/chat.html", "<!DOCTYPE html><title>chat</title>", delay=25)
    shots = {}
    for name, env in (("light", {"GTK_THEME": "Adwaita"}), ("dark", {"GTK_THEME": "Adwaita:dark"})):
        proc = launch(world, env=env)
        wait_event(proc, "the splash page to load", finished(LOCAL))
        wait_event(proc, "the page's script to leave for the chat page", asks_for_chat(world))
        shots[name] = look(world, proc, tmp_path, f"splash-{name}")
        assert not any(finished(f"https://{service(world)}/chat.html")(e) for e in events(proc)), \
            "the chat page came before the screenshot; the splash page was not on screen"
        served = [e for e in events(proc) if e.get("event") == "asset"]
        assert served and all(e["found"] == (e["key"] == "/index.html") for e in served), served
        proc.terminate()
        proc.wait(10)
    check_layout(shots["light"], LIGHT)
    check_layout(shots["dark"], DARK)


def test_the_splash_page_replaces_itself_with_the_services_chat_page(world):
    # The chat page reports the length of the history it finds.
    world.serve(service(world), "/chat.html",
                "<!DOCTYPE html><title>chat</title><script>"
                "fetch('/seen?history=' + history.length, {cache: 'no-store'});</script>")
    world.serve(service(world), "/seen", "")
    proc = launch(world)
    chat = f"https://{service(world)}/chat.html"
    wait_event(proc, "the chat page to load", finished(chat))
    seen = world.wait_request(service(world), "/seen")
    # One entry: the splash page left none behind it, so the back action
    # has nothing to return to.
    assert seen["query"] == "history=1"
    loads = [e["url"] for e in events(proc) if e.get("event") == "page_load" and e.get("kind") == "finished"]
    assert loads == [LOCAL, chat]


@pytest.mark.parametrize("path", ["/", "/index.html", "/index", "/chat.html", "/a/b/", "/%69ndex.html",
                                  "/../../etc/passwd"])
def test_every_path_of_the_local_origin_is_the_splash_page(world, path):
    world.serve(service(world), "/chat.html", "<!DOCTYPE html><title>chat</title>")
    proc = launch(world, "--url", "deskview://localhost" + path)
    wait_event(proc, "the page's script to leave for the chat page", asks_for_chat(world))
    assert any(e.get("event") == "asset" and e["key"] == "/index.html" and e["found"] for e in events(proc))


PROBE = """<!DOCTYPE html><title>probe</title>
<iframe src="deskview://localhost/"></iframe>
<script>
function report(what) { return fetch('/report?' + what, {cache: 'no-store'}); }
fetch('deskview://localhost/index.html').then(function (r) { return r.text(); })
  .then(function (t) { report('fetch=read&length=' + t.length); },
        function (e) { report('fetch=failed'); });
var x = new XMLHttpRequest();
try {
  x.open('GET', 'deskview://localhost/');
  x.onload = function () { report('xhr=read'); };
  x.onerror = function () { report('xhr=failed'); };
  x.send();
} catch (e) { report('xhr=failed'); }
</script>"""


def test_a_remote_page_cannot_fetch_or_frame_the_local_origin(world):
    world.serve(service(world), "/probe.html", PROBE)
    world.serve(service(world), "/report", "")
    world.serve(service(world), "/chat.html", "<!DOCTYPE html><title>chat</title>")
    probe = f"https://{service(world)}/probe.html"
    proc = launch(world, "--url", probe)
    wait_event(proc, "the probe page to load", finished(probe))
    reports = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
        [q["query"] for q in world.requests(service(world), "/report")]), 30, "both of the probe's reports")
    assert sorted(reports) == ["fetch=failed", "xhr=failed"]
    # The engine never asked the asset table: neither the fetch nor the frame
    # got the splash page, whose script would have asked for the chat page.
    assert [e for e in events(proc) if e.get("event") == "asset"] == []
    assert world.requests(service(world), "/chat.html") == []


def test_the_clients_main_window_shows_the_default_window_icon(world):
    from client import launch as launch_client, wait_main_window
    world.serve(service(world), "/", "<!DOCTYPE html><title>service</title>")
    proc = launch_client(world)
    wid = wait_main_window(world, proc)
    # As plain numbers: xprop otherwise draws icons as text art.
    text = world.run(["xprop", "-id", str(wid), "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\\n",
                      "_NET_WM_ICON"]).stdout
    assert "=" in text, text
    values = [int(v) for v in text.split("=", 1)[1].replace("\n", " ").split(",") if v.strip()]
    # At the platform's icon size of 32, the group's 32-pixel image itself.
    width, height, argb = values[0], values[1], values[2:2 + values[0] * values[1]]
    assert (width, height) == (32, 32)
    drawn = Picture(Path(__file__).resolve().parents[2] / "icons" / "32x32.png")
    shown = [((v >> 16) & 255, (v >> 8) & 255, v & 255) for v in argb]
    assert all(v >> 24 == 255 for v in argb)
    assert shown == [drawn.rgb(x, y) for y in range(32) for x in range(32)]

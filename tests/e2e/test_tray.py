"""The tray as a user meets it: the release client in a sealed world, its
entries seen and clicked through the stand-in tray host on the session bus."""
import sys
from pathlib import Path

import pytest
from gi.repository import GLib

from client import client_windows, launch, tray_entries, wait_exit, wait_main_window, wait_tray_entries
from harness import find_menu_item, wait_for

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "data_checks"))
import pngread  # noqa: E402

PAGE = "<!DOCTYPE html><title>service</title><h1>the service</h1>"
# The picture's request shows that the chat page's document was parsed in
# the window, not only fetched.
CHAT = '<!DOCTYPE html><title>chat</title><h1>a new conversation</h1><img src="/chat-picture.svg">'
PICTURE = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><rect width="40" height="40" fill="teal"/></svg>'

LABELS = ("Show / Hide", "New Conversation", "Quit Zelmo AI")


def service(world):
    return world.settings.service_host


def argb_of_png(path):
    """The picture's pixels as the tray protocol carries them: ARGB, each
    channel a byte, in network order."""
    png = pngread.decode(Path(path).read_bytes())
    assert png.colour_type == 6 and png.bit_depth == 8
    out = []
    for _x, _y, (r, g, b, a) in png.pixels():
        out += [a, r, g, b]
    return png.width, png.height, out


class Client:
    """The started client with its window shown and both tray entries
    registered."""

    def __init__(self, world):
        world.serve(service(world), "/", PAGE)
        world.serve(service(world), "/chat.html", CHAT)
        world.serve(service(world), "/chat-picture.svg", PICTURE, content_type="image/svg+xml")
        self.world = world
        self.proc = launch(world)
        self.wid = wait_main_window(world, self.proc)
        self.items = wait_tray_entries(world)
        self.tray = self.items["main-tray"]

    def menu(self, label):
        item = find_menu_item(self.world.tray_menu_layout(self.tray), label)
        assert item, f"no menu item {label!r}"
        self.world.tray_menu_click(self.tray, item[0])

    def state(self):
        return self.world.window_state(self.wid)

    def _wait_state(self, wanted, what):
        def check():
            s = self.state()
            return s if wanted(s) else None
        return wait_for(check, 15, what)

    def wait_hidden(self):
        return self._wait_state(lambda s: s["exists"] and not s["mapped"], "the window to be hidden")

    def wait_shown(self):
        """Shown, not minimized and holding the focus."""
        return self._wait_state(lambda s: s["mapped"] and not s["hidden"] and s["focused"],
                                "the window shown, restored and focused")

    def minimize(self):
        self.world.run(["xdotool", "windowminimize", "--sync", str(self.wid)], timeout=10)
        wait_for(lambda: self.state()["hidden"], 10, "the window to be minimized")

    def hide(self):
        self.menu("Show / Hide")
        self.wait_hidden()


def test_after_start_up_there_are_two_entries_and_only_main_tray_has_tooltip_and_menu(world):
    c = Client(world)
    shell = world.tray_properties(c.items["main-tray"])
    own = world.tray_properties(c.items["main"])

    assert shell["ToolTip"][2] == "Zelmo AI"
    assert shell["ItemIsMenu"] is False
    assert [tuple(p) for p in shell["IconPixmap"]] == [argb_of_png(ROOT / "icons/32x32.png")]
    layout = world.tray_menu_layout(c.tray)
    rows = [(props.get("type", "standard"), props.get("label"), props.get("enabled", True), "shortcut" in props)
            for _id, props, _children in layout[2]]
    assert rows == [("standard", "Show / Hide", True, False), ("standard", "New Conversation", True, False),
                    ("separator", None, True, False), ("standard", "Quit Zelmo AI", True, False)]

    assert own["Title"] == "Zelmo AI"
    assert own["ToolTip"][2] == ""
    assert own["Menu"] == "/"
    assert [tuple(p) for p in own["IconPixmap"]] == [argb_of_png(ROOT / "icons/tray-icon.png")]
    assert c.items["main"] != c.items["main-tray"]


def test_show_hide_hides_the_window_and_shows_it_again_focused(world):
    c = Client(world)
    c.hide()
    assert client_windows(world) == []
    assert c.proc.poll() is None
    c.menu("Show / Hide")
    c.wait_shown()
    assert client_windows(world) == [c.wid]


def test_show_hide_on_a_minimized_window_hides_it_and_a_second_one_restores_it(world):
    c = Client(world)
    c.minimize()
    c.hide()
    c.menu("Show / Hide")
    c.wait_shown()


def test_a_left_click_on_the_icon_shows_a_hidden_window_restored_and_focused(world):
    c = Client(world)
    c.minimize()
    c.hide()
    world.tray_activate(c.tray, 5, 5)
    c.wait_shown()
    assert client_windows(world) == [c.wid]


def test_other_clicks_and_the_frameworks_own_entry_leave_a_hidden_window_hidden(world):
    c = Client(world)
    c.hide()
    world.tray_secondary_activate(c.tray)
    world.bus.call(c.tray[0], c.tray[1], "org.kde.StatusNotifierItem", "ContextMenu", GLib.Variant("(ii)", (5, 5)))
    world.tray_activate(c.items["main"])
    world.tray_secondary_activate(c.items["main"])
    assert not c.state()["mapped"]
    # Show / Hide reads the window's state inside the program after every
    # earlier event was handled: it shows the window only if none of them did.
    c.menu("Show / Hide")
    c.wait_shown()
    assert c.proc.poll() is None


def test_new_conversation_on_a_hidden_window_shows_it_and_loads_the_chat_page(world):
    c = Client(world)
    c.hide()
    assert world.requests(service(world), "/chat.html") == []
    c.menu("New Conversation")
    world.wait_request(service(world), "/chat.html", timeout=20)
    c.wait_shown()
    world.wait_request(service(world), "/chat-picture.svg", timeout=20)
    assert client_windows(world) == [c.wid]


@pytest.mark.parametrize("before", ["visible", "minimized", "hidden"])
def test_quit_ends_the_program_with_0(world, before):
    c = Client(world)
    if before == "minimized":
        c.minimize()
    elif before == "hidden":
        c.hide()
    c.menu("Quit Zelmo AI")
    assert wait_exit(c.proc) == 0
    wait_for(lambda: tray_entries(world) == {} or None, 10, "both entries to leave the tray host")


@pytest.mark.world(tray=False)
def test_a_tray_host_that_starts_later_still_gets_both_entries_and_they_work(world):
    world.serve(service(world), "/", PAGE)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    assert world.bus.name_owner("org.kde.StatusNotifierWatcher") is None
    world.start_tray()
    items = wait_tray_entries(world)
    assert world.tray_properties(items["main-tray"])["ToolTip"][2] == "Zelmo AI"
    item = find_menu_item(world.tray_menu_layout(items["main-tray"]), "Show / Hide")
    world.tray_menu_click(items["main-tray"], item[0])
    wait_for(lambda: not world.window_state(wid)["mapped"] or None, 15, "the window to be hidden")


def test_a_restarted_tray_host_gets_both_entries_again(world):
    c = Client(world)
    world.stop_tray()
    new_host = world.start_tray()
    assert wait_tray_entries(world) == c.items
    registered = {r["path"] for r in world.tray_records() if r["event"] == "register" and r["host_pid"] == new_host.pid}
    assert registered == {path for _bus, path in c.items.values()}
    # The menu is served to the new host as well.
    c.hide()

"""The tray backend as a desktop's tray host sees it, on the sealed world's
private session bus with its stand-in watcher. The test host makes the
product's two entries and prints each event it gets as a JSON line."""
import json
import os
from pathlib import Path

import pytest
from gi.repository import GLib

from harness.dbus_client import SNI
from harness.procs import wait_for


def _testhost():
    path = os.environ.get("DESKVIEW_TRAY_TESTHOST")
    if not path:
        path = str(Path(os.environ.get("ZELMO_BUILD_DIR", "build-tray")) / "bin/deskview-tray-testhost")
    assert Path(path).is_file(), f"no tray test host at {path}; set DESKVIEW_TRAY_TESTHOST"
    return path


def argb_network_order(rgba_hex):
    rgba = bytes.fromhex(rgba_hex)
    out = []
    for i in range(0, len(rgba), 4):
        r, g, b, a = rgba[i:i + 4]
        out += [a, r, g, b]
    return out


class Host:
    def __init__(self, world, *args):
        self.world = world
        self.proc = world.spawn([_testhost(), *args], name="tray-testhost")
        self.ready = wait_for(self._ready, 20, "the tray test host to start")

    def _ready(self):
        for line in self.lines():
            if line.get("ready"):
                return line
        if self.proc.poll() is not None:
            raise AssertionError(self.proc.describe())
        return None

    def lines(self):
        # The last piece has no newline yet while it is being written.
        return [json.loads(line) for line in self.proc.stdout().split("\n")[:-1] if line.strip()]

    def events(self):
        return [line for line in self.lines() if "ready" not in line]

    def wait_event(self, expected):
        """Waits until `expected` has been printed; returns every event so far."""
        return wait_for(lambda: expected in (seen := self.events()) and seen, 10,
                        f"the event {expected}; seen {self.events()}")

    def items(self):
        return {self.world.tray_properties(item)["Id"]: item for item in self.world.tray_items()}

    def wait_items(self):
        return wait_for(lambda: found if set(found := self.items()) == {"main", "main-tray"} else None, 20,
                        f"both tray entries; tray host records: {self.world.tray_records()}")

    def menu_id(self, item, label):
        _root, _props, children = self.world.tray_menu_layout(item)
        (found,) = [c[0] for c in children if c[1].get("label") == label]
        return found


def test_both_entries_register_with_their_properties(world):
    host = Host(world)
    items = host.wait_items()
    common = {"Category": "ApplicationStatus", "Status": "Active", "IconName": "", "ItemIsMenu": False}
    expected = {
        "main": {"Title": "Zelmo AI", "ToolTip": ("", [], "", ""), "Menu": "/"},
        "main-tray": {"Title": "", "ToolTip": ("", [], "Zelmo AI", "")},
    }
    for entry_id, want in expected.items():
        props = world.tray_properties(items[entry_id])
        assert props["Id"] == entry_id
        for name, value in {**common, **want}.items():
            assert props[name] == value, (entry_id, name)
        assert props["IconPixmap"] == [(32, 32, argb_network_order(host.ready["images"][entry_id]))], entry_id
    # The two entries are told apart by their object paths, and the menu is
    # exported where the entry says it is.
    assert items["main"] != items["main-tray"]
    menu_path = world.tray_properties(items["main-tray"])["Menu"]
    assert menu_path != "/"
    assert world.tray_menu_layout(items["main-tray"])[2]


def _shown(layout):
    _root_id, _root_props, children = layout
    rows = []
    for _id, props, grandchildren in children:
        assert grandchildren == []
        assert "shortcut" not in props
        assert props.get("visible", True) is True
        kind = props.get("type", "standard")
        rows.append((kind, props.get("label")) if kind == "separator"
                    else (kind, props.get("label"), props.get("enabled", True)))
    return rows


@pytest.mark.parametrize("args, rows", [
    ([], [("standard", "Show / Hide", True), ("standard", "New Conversation", True), ("separator", None),
          ("standard", "Quit Zelmo AI", True)]),
    # A single underscore would be read as a mnemonic and vanish from the label.
    (["--disable", "tray_new_chat", "--label", "tray_toggle=Show_Hide"],
     [("standard", "Show__Hide", True), ("standard", "New Conversation", False), ("separator", None),
      ("standard", "Quit Zelmo AI", True)]),
])
def test_menu_layout_lists_the_items_in_order(world, args, rows):
    host = Host(world, *args)
    items = host.wait_items()
    layout = world.tray_menu_layout(items["main-tray"])
    assert _shown(layout) == rows
    ids = [child[0] for child in layout[2]]
    assert len(set(ids)) == len(ids)


def test_host_calls_become_click_events(world):
    host = Host(world)
    items = host.wait_items()
    calls = [
        ("Activate", "main", GLib.Variant("(ii)", (10, 20)), "left"),
        ("SecondaryActivate", "main-tray", GLib.Variant("(ii)", (1, 2)), "middle"),
        ("ContextMenu", "main-tray", GLib.Variant("(ii)", (30, 40)), "right"),
        ("Activate", "main-tray", GLib.Variant("(ii)", (-5, 7)), "left"),
        ("Scroll", "main-tray", GLib.Variant("(is)", (3, "vertical")), None),
    ]
    expected = []
    for method, entry_id, params, button in calls:
        world.bus.call(items[entry_id][0], items[entry_id][1], SNI, method, params)
        if button:
            x, y = params.unpack()
            expected.append({"tray": entry_id, "kind": "click", "button": button, "state": "released",
                             "x": float(x), "y": float(y)})
    # Events come in order, so once this one is out nothing earlier is still due.
    last = {"tray": "main-tray", "menu": "tray_toggle"}
    world.tray_menu_click(items["main-tray"], host.menu_id(items["main-tray"], "Show / Hide"))
    assert host.wait_event(last) == expected + [last]


def test_menu_clicks_report_the_item_ids(world):
    host = Host(world)
    tray = host.wait_items()["main-tray"]
    for label in ("New Conversation", "Show / Hide"):
        world.tray_menu_click(tray, host.menu_id(tray, label))
    last = {"tray": "main-tray", "menu": "tray_toggle"}
    assert host.wait_event(last) == [{"tray": "main-tray", "menu": "tray_new_chat"}, last]
    assert host.proc.poll() is None


@pytest.mark.world(tray=False)
def test_a_watcher_that_starts_later_gets_both_entries(world):
    host = Host(world)
    assert host.proc.poll() is None
    world.start_tray()
    items = host.wait_items()
    assert world.tray_properties(items["main-tray"])["ToolTip"][2] == "Zelmo AI"


def test_a_restarted_watcher_gets_both_entries_again(world):
    host = Host(world)
    before = host.wait_items()
    world.stop_tray()
    new_pid = world.start_tray().pid
    assert host.wait_items() == before
    registered = {r["path"] for r in world.tray_records() if r["event"] == "register" and r["host_pid"] == new_pid}
    assert registered == {path for _bus, path in before.values()}


def test_quit_is_answered_before_the_process_ends(world):
    host = Host(world)
    tray = host.wait_items()["main-tray"]
    # Raises if the process is gone before it replied.
    world.tray_menu_click(tray, host.menu_id(tray, "Quit Zelmo AI"))
    assert host.proc.wait(10) == 0
    assert host.events() == [{"tray": "main-tray", "menu": "tray_quit"}]

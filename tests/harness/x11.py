"""The world's display: Xvfb with openbox, and what a test does with windows.

Every X tool runs inside the world through `run`, a callable taking
(argv, timeout) and returning a CompletedProcess."""
import os
import re
import select
import time

from .procs import wait_for

OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <resistance><strength>0</strength><screen_edge_strength>0</screen_edge_strength></resistance>
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center><monitor>Primary</monitor></placement>
  <desktops><number>1</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
  <applications/>
</openbox_config>
"""


def read_display(fd, proc, timeout):
    """Reads the display number Xvfb writes to -displayfd once it accepts
    connections."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            raise AssertionError(f"Xvfb gave no display number within {timeout}s; {proc.describe()}")
        r, _, _ = select.select([fd], [], [], min(left, 0.2))
        if r:
            chunk = os.read(fd, 64)
            if not chunk:
                raise AssertionError(f"Xvfb closed -displayfd; {proc.describe()}")
            data += chunk
    return ":" + data.decode().strip()


def wm_running(run):
    out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], 10).stdout
    return "window id" in out


def parse_xwininfo(text):
    def field(label):
        m = re.search(rf"^\s*{re.escape(label)}:\s*(.+)$", text, re.M)
        return m.group(1).strip() if m else None

    return {
        "x": int(field("Absolute upper-left X")),
        "y": int(field("Absolute upper-left Y")),
        "width": int(field("Width")),
        "height": int(field("Height")),
        "map_state": field("Map State"),
    }


def parse_atoms(xprop_out):
    # "_NET_WM_STATE(ATOM) = _NET_WM_STATE_FOCUSED, _NET_WM_STATE_HIDDEN"
    _, sep, rest = xprop_out.partition("=")
    return [a.strip() for a in rest.split(",") if a.strip()] if sep else []


def parse_window_id(xprop_out):
    m = re.search(r"window id # (0x[0-9a-f]+)", xprop_out)
    return int(m.group(1), 16) if m else None


def parse_window_ids(xprop_out):
    # "_NET_CLIENT_LIST(WINDOW): window id # 0x600030, 0x800003"
    _, sep, rest = xprop_out.partition("#")
    return [int(w, 16) for w in rest.replace(",", " ").split()] if sep else []


def parse_cardinals(xprop_out):
    _, sep, rest = xprop_out.partition("=")
    return [int(v) for v in rest.split(",") if v.strip().lstrip("-").isdigit()] if sep else []


class Display:
    def __init__(self, run):
        self.run = run

    def _x(self, argv, timeout=10, check=True):
        return self.run(argv, timeout=timeout, check=check)

    def search(self, name=None, pid=None, class_name=None, visible=True):
        if name is None and pid is None and class_name is None:
            raise ValueError("search needs a name, a pid or a class name")
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        if sum(v is not None for v in (name, pid, class_name)) > 1:
            argv.append("--all")
        if pid is not None:
            argv += ["--pid", str(pid)]
        if class_name is not None:
            argv += ["--class", class_name]
        if name is not None:
            argv += ["--name", name]
        out = self._x(argv, check=False).stdout
        return [int(w) for w in out.split()]

    def wait_window(self, name=None, pid=None, class_name=None, visible=True, timeout=20):
        what = f"a {'visible ' if visible else ''}window with name={name!r} pid={pid} class={class_name!r}"
        return wait_for(lambda: (self.search(name, pid, class_name, visible) or [None])[0], timeout, what,
                        interval=0.1)

    def geometry(self, wid):
        """Inner size and absolute position of the client area, and the
        frame the window manager drew around it (left, right, top, bottom)."""
        g = parse_xwininfo(self._x(["xwininfo", "-id", str(wid)]).stdout)
        g["frame"] = tuple(parse_cardinals(self._x(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).stdout)) \
            or (0, 0, 0, 0)
        return g

    def state(self, wid):
        info = self._x(["xwininfo", "-id", str(wid)], check=False)
        if info.returncode != 0:
            return {"exists": False}
        g = parse_xwininfo(info.stdout)
        states = parse_atoms(self._x(["xprop", "-id", str(wid), "_NET_WM_STATE"]).stdout)
        wm_state = self._x(["xprop", "-id", str(wid), "WM_STATE"]).stdout
        m = re.search(r"window state:\s*(\w+)", wm_state)
        active = parse_window_id(self._x(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).stdout)
        return {
            "exists": True,
            "map_state": g["map_state"],
            "mapped": g["map_state"] == "IsViewable",
            "wm_state": m.group(1) if m else None,
            "states": states,
            "hidden": "_NET_WM_STATE_HIDDEN" in states,
            "fullscreen": "_NET_WM_STATE_FULLSCREEN" in states,
            "maximized": {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= set(states),
            "above": "_NET_WM_STATE_ABOVE" in states,
            "focused": active == wid,
        }

    def activate(self, wid):
        active = parse_window_id(self._x(["xprop", "-root", "_NET_ACTIVE_WINDOW"]).stdout)
        if active != wid:
            self._x(["xdotool", "windowactivate", "--sync", str(wid)])

    def key(self, wid, *keys):
        if wid is not None:
            self.activate(wid)
        self._x(["xdotool", "key", "--clearmodifiers", *keys])

    def type(self, text, wid=None, delay_ms=20):
        if wid is not None:
            self.activate(wid)
        self._x(["xdotool", "type", "--delay", str(delay_ms), "--", text], timeout=30 + len(text) * delay_ms / 1000)

    def click(self, wid, x, y, button=1):
        self._x(["xdotool", "mousemove", "--sync", "--window", str(wid), str(x), str(y), "click", str(button)])

    def screenshot(self, path, wid=None):
        self._x(["import", "-window", "root" if wid is None else str(wid), str(path)], timeout=30)

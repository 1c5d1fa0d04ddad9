#!/usr/bin/python3
"""A minimal tray item with a two-entry menu, for testing the harness's
own tray helpers before a real client exists. Records each call it gets."""
import argparse
import sys

from gi.repository import Gio, GLib

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import dbus_service  # noqa: E402

SNI_XML = """
<node><interface name="org.kde.StatusNotifierItem">
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
</interface></node>
"""
MENU_XML = """
<node><interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
    <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/>
  </method>
</interface></node>
"""
ENTRIES = [(1, "_Show"), (2, "Quit")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    conn = dbus_service.connect(a.address)
    icon = [(2, 2, bytes([255, 0, 0, 255] * 4))]
    props = {
        "Id": GLib.Variant("s", "sample"), "Title": GLib.Variant("s", "Sample item"),
        "Status": GLib.Variant("s", "Active"), "ItemIsMenu": GLib.Variant("b", False),
        "Menu": GLib.Variant("o", "/MenuBar"),
        "ToolTip": GLib.Variant("(sa(iiay)ss)", ("", [], "Sample", "tip")),
        "IconPixmap": GLib.Variant("a(iiay)", icon),
    }

    def sni_call(c, sender, path, iface, method, params, inv):
        dbus_service.append_json_line(a.log, {"method": method, "args": list(params.unpack())})
        inv.return_value(None)

    def menu_call(c, sender, path, iface, method, params, inv):
        if method == "GetLayout":
            children = [GLib.Variant("(ia{sv}av)", (i, {"label": GLib.Variant("s", label)}, []))
                        for i, label in ENTRIES]
            inv.return_value(GLib.Variant("(u(ia{sv}av))", (1, (0, {"children-display": GLib.Variant("s", "submenu")},
                                                                  children))))
            return
        item_id, event, _data, _ts = params.unpack()
        dbus_service.append_json_line(a.log, {"method": method, "args": [item_id, event]})
        inv.return_value(None)

    conn.register_object("/StatusNotifierItem", Gio.DBusNodeInfo.new_for_xml(SNI_XML).interfaces[0],
                         sni_call, lambda c, s, p, i, name: props[name], None)
    conn.register_object("/MenuBar", Gio.DBusNodeInfo.new_for_xml(MENU_XML).interfaces[0], menu_call, None, None)
    conn.call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                   "RegisterStatusNotifierItem", GLib.Variant("(s)", ("/StatusNotifierItem",)), None,
                   Gio.DBusCallFlags.NO_AUTO_START, 5000, None)
    dbus_service.run_main_loop(conn)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Stand-in tray host owning org.kde.StatusNotifierWatcher.

Keeps the list of registered items the way desktop tray hosts do: an item
named by an object path belongs to the caller's unique name, and an item
leaves the list when its bus name loses its owner. Every registration and
removal is recorded as a JSON line."""
import argparse
import os
import sys

from gi.repository import Gio, GLib

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import dbus_service  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


class Watcher:
    def __init__(self, conn, log):
        self.conn = conn
        self.log = log
        self.items = []  # "bus_name/path" strings, in registration order
        self.watches = {}

    def record(self, **kw):
        kw.update(time=dbus_service.now(), host_pid=os.getpid())
        dbus_service.append_json_line(self.log, kw)

    def call(self, conn, sender, path, iface, method, params, invocation):
        (arg,) = params.unpack()
        if method == "RegisterStatusNotifierHost":
            self.record(event="register-host", sender=sender, argument=arg)
            invocation.return_value(None)
            return
        if arg.startswith("/"):
            bus_name, item_path = sender, arg
        else:
            bus_name, item_path = arg, DEFAULT_ITEM_PATH
        if not Gio.dbus_is_name(bus_name):
            self.record(event="rejected", sender=sender, argument=arg)
            invocation.return_dbus_error("org.freedesktop.DBus.Error.InvalidArgs", f"not a bus name: {arg}")
            return
        key = bus_name + item_path
        self.record(event="register", sender=sender, argument=arg, bus_name=bus_name, path=item_path,
                    duplicate=key in self.items)
        invocation.return_value(None)
        if key in self.items:
            return
        self.items.append(key)
        if bus_name not in self.watches:
            self.watches[bus_name] = Gio.bus_watch_name_on_connection(
                self.conn, bus_name, Gio.BusNameWatcherFlags.NONE, None, self.vanished)
        self.signal("StatusNotifierItemRegistered", GLib.Variant("(s)", (key,)))
        self.properties_changed()

    def vanished(self, _conn, bus_name):
        gone = [k for k in self.items if k.startswith(bus_name + "/")]
        if not gone:
            return
        Gio.bus_unwatch_name(self.watches.pop(bus_name))
        for key in gone:
            self.items.remove(key)
            self.record(event="unregister", bus_name=bus_name, path=key[len(bus_name):])
            self.signal("StatusNotifierItemUnregistered", GLib.Variant("(s)", (key,)))
        self.properties_changed()

    def get_property(self, conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def signal(self, name, params):
        self.conn.emit_signal(None, PATH, NAME, name, params)

    def properties_changed(self):
        self.conn.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                              GLib.Variant("(sa{sv}as)", (NAME, {"RegisteredStatusNotifierItems":
                                                                 GLib.Variant("as", self.items)}, [])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", required=True)
    a = ap.parse_args()
    conn = dbus_service.connect(a.address)
    watcher = Watcher(conn, a.log)
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                         watcher.call, watcher.get_property, None)
    dbus_service.own_name_or_exit(conn, NAME, a.ready)
    watcher.record(event="host-started")
    watcher.signal("StatusNotifierHostRegistered", None)
    dbus_service.run_main_loop(conn)


if __name__ == "__main__":
    main()

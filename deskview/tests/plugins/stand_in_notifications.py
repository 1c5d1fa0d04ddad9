#!/usr/bin/python3
"""A stand-in org.freedesktop.Notifications daemon for the tests.

  stand_in_notifications.py RECORD_FILE MODE [READY_FILE]

MODE "normal" answers Notify with a fresh id; "silent" never answers. Every
Notify is appended to RECORD_FILE as a JSON line. The bus is the one in
DBUS_STARTER_ADDRESS (bus activation) or DBUS_SESSION_BUS_ADDRESS. The daemon
ends when the bus goes away."""
import json
import os
import sys

from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>
"""


def main():
    record_file, mode = sys.argv[1], sys.argv[2]
    ready_file = sys.argv[3] if len(sys.argv) > 3 else None
    address = os.environ.get("DBUS_STARTER_ADDRESS") or os.environ["DBUS_SESSION_BUS_ADDRESS"]
    loop = GLib.MainLoop()
    conn = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    conn.set_exit_on_close(False)
    conn.connect("closed", lambda *_: loop.quit())
    held = []  # silent mode keeps the calls unanswered, not dropped
    next_id = [0]

    def on_call(connection, sender, path, iface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, timeout = params.unpack()
            with open(record_file, "a", encoding="utf-8") as f:
                f.write(json.dumps({"sender": sender, "app_name": app_name, "replaces_id": replaces_id,
                                    "app_icon": icon, "summary": summary, "body": body, "actions": actions,
                                    "hints": {k: str(v) for k, v in hints.items()},
                                    "expire_timeout": timeout, "signature": params.get_type_string()}) + "\n")
            if mode == "silent":
                held.append(invocation)
                return
            next_id[0] += 1
            invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tests", "1", "1.2")))

    info = Gio.DBusNodeInfo.new_for_xml(XML)
    conn.register_object("/org/freedesktop/Notifications", info.interfaces[0], on_call, None, None)

    def acquired(*_):
        if ready_file:
            with open(ready_file, "w", encoding="utf-8") as f:
                f.write("ready\n")

    Gio.bus_own_name_on_connection(conn, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                   acquired, lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Stand-in notification server owning org.freedesktop.Notifications.

Records every call as a JSON line. In mode "silent" it accepts Notify and
never replies, which is how a hung server looks to a client. A second
interface on /harness lets the test make the server emit the signals a
person's click or a timeout would produce."""
import argparse
import json
import sys

from gi.repository import Gio, GLib

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import dbus_service  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" name="id" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" name="caps" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="protocol_version" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u" name="id"/><arg type="u" name="reason"/></signal>
    <signal name="ActionInvoked"><arg type="u" name="id"/><arg type="s" name="action_key"/></signal>
  </interface>
</node>
"""
CONTROL_XML = """
<node>
  <interface name="test.harness.NotificationControl">
    <method name="EmitActionInvoked"><arg type="u" name="id" direction="in"/><arg type="s" name="action_key" direction="in"/></method>
    <method name="EmitClosed"><arg type="u" name="id" direction="in"/><arg type="u" name="reason" direction="in"/></method>
  </interface>
</node>
"""
CAPABILITIES = ["actions", "body", "body-markup", "icon-static", "persistence"]


def hints_to_json(hints):
    out = {}
    for key, value in hints.items():
        if isinstance(value, (bytes, bytearray)):
            out[key] = {"bytes": len(value)}
        elif isinstance(value, tuple) and key in ("image-data", "image_data", "icon_data"):
            w, h, stride, alpha, bits, channels, data = value
            out[key] = {"width": w, "height": h, "rowstride": stride, "has_alpha": alpha,
                        "bits_per_sample": bits, "channels": channels, "bytes": len(data)}
        else:
            try:
                json.dumps(value)
                out[key] = value
            except TypeError:
                out[key] = repr(value)
    return out


class Daemon:
    def __init__(self, conn, log, mode):
        self.conn = conn
        self.log = log
        self.mode = mode
        self.next_id = 1
        self.pending = []  # invocations kept unanswered in silent mode

    def call(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        record = {"method": method, "sender": sender, "time": dbus_service.now()}
        if method == "Notify":
            app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = args
            nid = replaces_id if replaces_id else self.next_id
            if not replaces_id:
                self.next_id += 1
            record.update(app_name=app_name, replaces_id=replaces_id, app_icon=app_icon,
                          summary=summary, body=body, actions=list(actions),
                          hints=hints_to_json(hints), expire_timeout=timeout,
                          id=nid, answered=self.mode != "silent")
            dbus_service.append_json_line(self.log, record)
            if self.mode == "silent":
                self.pending.append(invocation)
                return
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            record["id"] = args[0]
            dbus_service.append_json_line(self.log, record)
            invocation.return_value(None)
            self.emit("NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
        elif method == "GetCapabilities":
            dbus_service.append_json_line(self.log, record)
            invocation.return_value(GLib.Variant("(as)", (CAPABILITIES,)))
        elif method == "GetServerInformation":
            dbus_service.append_json_line(self.log, record)
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "harness", "1", "1.2")))

    def control(self, conn, sender, path, iface, method, params, invocation):
        if method == "EmitActionInvoked":
            self.emit("ActionInvoked", params)
        else:
            self.emit("NotificationClosed", params)
        invocation.return_value(None)

    def emit(self, signal, params):
        self.conn.emit_signal(None, PATH, NAME, signal, params)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--ready", required=True)
    ap.add_argument("--mode", choices=["normal", "silent"], default="normal")
    a = ap.parse_args()
    conn = dbus_service.connect(a.address)
    daemon = Daemon(conn, a.log, a.mode)
    conn.register_object(PATH, Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], daemon.call, None, None)
    conn.register_object("/harness", Gio.DBusNodeInfo.new_for_xml(CONTROL_XML).interfaces[0],
                         daemon.control, None, None)
    dbus_service.own_name_or_exit(conn, NAME, a.ready)
    dbus_service.run_main_loop(conn)


if __name__ == "__main__":
    main()

"""The test's own side of the world's session bus."""
from gi.repository import Gio, GLib

SNI = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
WATCHER = "org.kde.StatusNotifierWatcher"


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


class Bus:
    def __init__(self, address):
        self.conn = connect(address)

    def close(self):
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass

    def call(self, dest, path, iface, method, params=None, reply_type=None, timeout=10):
        """A method call that returns the unpacked reply; D-Bus errors
        propagate as GLib.Error."""
        reply = self.conn.call_sync(dest, path, iface, method, params,
                                    GLib.VariantType.new(reply_type) if reply_type else None,
                                    Gio.DBusCallFlags.NO_AUTO_START, int(timeout * 1000), None)
        return reply.unpack() if reply is not None else None

    def name_owner(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", GLib.Variant("(s)", (name,)), "(s)")[0]
        except GLib.Error:
            return None

    def get_all(self, dest, path, iface):
        return self.call(dest, path, "org.freedesktop.DBus.Properties", "GetAll",
                         GLib.Variant("(s)", (iface,)), "(a{sv})")[0]

    # The tray, seen as a desktop's tray host sees it.

    def tray_items(self):
        keys = self.call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), "(v)")[0]
        items = []
        for key in keys:
            slash = key.find("/")
            items.append((key[:slash], key[slash:]) if slash > 0 else (key, "/StatusNotifierItem"))
        return items

    def tray_properties(self, item):
        return self.get_all(item[0], item[1], SNI)

    def tray_activate(self, item, x=0, y=0, method="Activate"):
        self.call(item[0], item[1], SNI, method, GLib.Variant("(ii)", (x, y)))

    def tray_menu_path(self, item):
        return self.call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (SNI, "Menu")), "(v)")[0]

    def tray_menu_layout(self, item):
        """The whole menu as nested (id, properties, children)."""
        _rev, layout = self.call(item[0], self.tray_menu_path(item), MENU, "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return _layout(layout)

    def tray_menu_click(self, item, item_id):
        self.call(item[0], self.tray_menu_path(item), MENU, "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))


def _layout(node):
    item_id, props, children = node
    return (item_id, props, [_layout(c) for c in children])


def find_menu_item(layout, label):
    """The first entry of a layout whose label, mnemonic underscores
    removed, is `label`; None if there is none."""
    item_id, props, children = layout
    if props.get("label", "").replace("_", "") == label:
        return layout
    for child in children:
        found = find_menu_item(child, label)
        if found:
            return found
    return None

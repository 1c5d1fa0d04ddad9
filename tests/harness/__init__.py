"""A sealed world per test, in which the client runs unchanged."""
from .dbus_client import find_menu_item
from .procs import wait_for
from .settings import Settings, load_settings
from .world import World, read_json_lines

__all__ = ["World", "Settings", "load_settings", "wait_for", "find_menu_item", "read_json_lines"]

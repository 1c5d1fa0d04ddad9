"""What the stand-in D-Bus services share: connecting to the world's bus,
owning a name, recording calls, and saying when they are ready."""
import fcntl
import json
import os
import sys
import time

from gi.repository import Gio, GLib


def append_json_line(path, record):
    with open(path, "ab") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write((json.dumps(record, sort_keys=True) + "\n").encode())


def connect(address):
    return Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def own_name_or_exit(conn, name, ready_file):
    """Owns `name`, writes `ready_file` once it is owned, and exits if the
    name is lost: a stand-in that no longer owns its name must not linger."""
    def acquired(_conn, _name):
        tmp = ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(os.getpid()))
        os.rename(tmp, ready_file)

    def lost(_conn, _name):
        sys.stderr.write(f"lost or could not own {name}\n")
        os._exit(3)

    return Gio.bus_own_name_on_connection(conn, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)


def run_main_loop(conn):
    loop = GLib.MainLoop()
    conn.connect("closed", lambda *a: loop.quit())
    loop.run()


def now():
    return time.time()

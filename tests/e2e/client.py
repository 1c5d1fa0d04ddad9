"""Starting the built client in a world and finding its window."""
import os
from pathlib import Path

from gi.repository import GLib

from harness import wait_for

TITLE = "Zelmo AI"


def binary():
    build = os.environ.get("ZELMO_BUILD_DIR")
    if not build:
        raise RuntimeError("ZELMO_BUILD_DIR names the build whose client is tested")
    path = Path(build) / "bin" / "zelmo-ai"
    if not path.is_file():
        raise RuntimeError(f"the client is not built: {path}")
    return str(path)


def launch(world, *args, cwd=None, name="client"):
    return world.spawn([binary(), *args], cwd=cwd, name=name)


def launch_crowd(world, count, timeout):
    """Starts `count` copies at once and waits until all but one have
    ended; the copies and the one still running."""
    copies = [launch(world, name=f"copy{i:02d}") for i in range(count)]

    def settled():
        running = [p for p in copies if p.poll() is None]
        return running if len(running) == 1 else None
    (survivor,) = wait_for(settled, timeout, "all copies but one to end")
    return copies, survivor


def client_windows(world, visible=True):
    return world.display.search(name=f"^{TITLE}$", visible=visible)


def wait_main_window(world, proc, timeout=60):
    """The id of the client's visible main window; fails early when the
    client ends before showing it."""
    def shown():
        if proc.poll() is not None:
            raise AssertionError(f"the client exited with {proc.returncode} before showing its window\n"
                                 f"{proc.describe()}")
        return (client_windows(world) or [None])[0]
    return wait_for(shown, timeout, "the client's main window")


def wait_exit(proc, timeout=30):
    try:
        return proc.wait(timeout)
    except Exception as e:
        raise AssertionError(f"{proc.name} still running after {timeout}s\n{proc.describe()}") from e


def tray_entries(world):
    """The program's registered tray entries by their Id."""
    found = {}
    for item in world.tray_items():
        try:
            found[world.tray_properties(item)["Id"]] = item
        except GLib.Error:
            pass  # an entry that left between the listing and the read
    return found


def wait_tray_entries(world, timeout=30):
    return wait_for(lambda: e if set(e := tray_entries(world)) == {"main", "main-tray"} else None, timeout,
                    f"both tray entries; tray host records: {world.tray_records()}")

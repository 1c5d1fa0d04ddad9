"""The release client when what is around it fails: no session bus, a tray
host that is missing, late or restarted, a notification daemon that never
answers, a service that refuses, resets or shows an untrusted certificate,
a crowd of launches, and the guard of a copy that was killed."""
import signal
import time

import pytest

from client import binary, client_windows, launch, launch_crowd, wait_exit, wait_main_window, wait_tray_entries
from harness import find_menu_item, wait_for

PAGE = "<!DOCTYPE html><title>service</title><h1>the service</h1>"
CHAT = "<!DOCTYPE html><title>chat</title><h1>a new conversation</h1>"


def service(world):
    return world.settings.service_host


def menu(world, items, label):
    item = find_menu_item(world.tray_menu_layout(items["main-tray"]), label)
    assert item, f"no menu item {label!r}"
    world.tray_menu_click(items["main-tray"], item[0])


def wait_state(world, wid, wanted, what, timeout=15):
    return wait_for(lambda: (lambda s: s if wanted(s) else None)(world.window_state(wid)), timeout, what)


def still_running(proc, seconds=2.0):
    """The process is alive now and after a while: a crash that follows a
    fault by a moment is still seen."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        assert proc.poll() is None, f"the client ended with {proc.returncode}\n{proc.describe()}"
        time.sleep(0.2)


def test_without_a_session_bus_the_client_starts_shows_its_window_and_keeps_one_instance(world):
    world.serve(service(world), "/", PAGE)
    # An address on which nothing listens, so no bus is reachable at all.
    no_bus = {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={world.sock_dir}/no-bus"}
    first = world.spawn([binary()], env=no_bus, name="first")
    wid = wait_main_window(world, first)
    world.wait_request(service(world), "/")
    still_running(first)
    # The single-instance guard does not need the bus either.
    second = world.spawn([binary()], env=no_bus, name="second")
    assert wait_exit(second) == 0
    assert client_windows(world) == [wid]
    world.key(wid, "alt+F4")
    assert wait_exit(first) == 0


@pytest.mark.world(tray=False)
def test_the_tray_host_missing_then_appearing_then_gone_then_back_leaves_the_client_running(world):
    world.serve(service(world), "/", PAGE)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    assert world.bus.name_owner("org.kde.StatusNotifierWatcher") is None
    still_running(proc)

    world.start_tray()
    first = wait_tray_entries(world)
    world.stop_tray()
    # With no host at all the client carries on and its window still works.
    still_running(proc)
    world.run(["xdotool", "windowminimize", "--sync", str(wid)], timeout=10)
    wait_state(world, wid, lambda s: s["hidden"], "the window to be minimized")
    world.run(["xdotool", "windowactivate", "--sync", str(wid)], timeout=10)
    wait_state(world, wid, lambda s: s["mapped"] and not s["hidden"], "the window to be restored")

    host = world.start_tray()
    again = wait_tray_entries(world)
    registered = {r["path"] for r in world.tray_records() if r["event"] == "register" and r["host_pid"] == host.pid}
    assert registered == {path for _bus, path in again.values()}
    assert set(again) == set(first)
    # The new host's menu reaches the client.
    menu(world, again, "Show / Hide")
    wait_state(world, wid, lambda s: s["exists"] and not s["mapped"], "the window hidden from the new host's menu")
    menu(world, again, "Show / Hide")
    wait_state(world, wid, lambda s: s["mapped"] and not s["hidden"] and s["focused"],
               "the window shown and focused again")
    assert proc.poll() is None


# The service page tries every way it has to raise a notification, then
# reports; the report must come while the daemon still holds the calls.
NOTIFYING_PAGE = """<!DOCTYPE html><title>service</title><h1>notifying</h1><script>
(async () => {
  const tried = [];
  try { new Notification('from the page', {body: 'b'}); tried.push('constructor'); } catch (e) { tried.push(String(e)); }
  try { await Notification.requestPermission(); tried.push('request'); } catch (e) { tried.push(String(e)); }
  try {
    await window.__DESKVIEW__.invoke('plugin:notification|notify', {options: {title: 't', body: 'b'}});
  } catch (e) { tried.push('refused'); }
  await fetch('/report', {method: 'POST', body: JSON.stringify(tried)});
})();
</script>"""


@pytest.mark.world(notifications="silent")
def test_a_notification_daemon_that_never_answers_leaves_the_client_responsive(world):
    world.serve(service(world), "/", NOTIFYING_PAGE)
    world.serve(service(world), "/report", "ok", content_type="text/plain")
    world.serve(service(world), "/chat.html", CHAT)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    world.wait_request(service(world), "/report", timeout=30)
    items = wait_tray_entries(world)
    # The main loop still answers: the tray menu hides and shows the window
    # and loads a page, and the window closes the program.
    menu(world, items, "Show / Hide")
    wait_state(world, wid, lambda s: s["exists"] and not s["mapped"], "the window to be hidden")
    menu(world, items, "New Conversation")
    world.wait_request(service(world), "/chat.html", timeout=20)
    wait_state(world, wid, lambda s: s["mapped"] and not s["hidden"], "the window shown again")
    # The service page is never allowed to notify, so nothing reached the daemon.
    assert world.notifications() == []
    world.key(wid, "alt+F4")
    assert wait_exit(proc) == 0


def assert_fault_page_shown_and_client_working(world, proc, wid, shot):
    """The window is on screen with whatever the engine made of the failed
    load, the client stays up and its tray menu still works."""
    s = world.window_state(wid)
    assert s["mapped"] and not s["hidden"], s
    still_running(proc)
    world.screenshot(str(shot), wid)
    items = wait_tray_entries(world)
    menu(world, items, "Show / Hide")
    wait_state(world, wid, lambda s: s["exists"] and not s["mapped"], "the window to be hidden")
    menu(world, items, "Show / Hide")
    wait_state(world, wid, lambda s: s["mapped"] and not s["hidden"], "the window shown again")
    assert client_windows(world) == [wid]
    assert proc.poll() is None


@pytest.mark.world(https=False, http=False)
def test_a_service_that_refuses_connections_still_gets_the_window_shown_and_the_client_working(world, tmp_path):
    proc = launch(world)
    wid = wait_main_window(world, proc)
    assert_fault_page_shown_and_client_working(world, proc, wid, tmp_path / "refused.png")
    assert world.requests() == []


def test_a_service_that_resets_mid_page_leaves_the_client_running(world, tmp_path):
    # Enough text that the reset lands inside the document, after its head.
    body = PAGE + "<p>" + "lorem ipsum " * 4000 + "</p>"
    world.serve(service(world), "/", body, reset_after=2048)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    assert len(world.requests(service(world), "/")) >= 1
    assert_fault_page_shown_and_client_working(world, proc, wid, tmp_path / "reset.png")


UNTRUSTED_PAGE = ('<!DOCTYPE html><title>service</title><h1>accepted</h1>'
                  '<img src="/picture.svg"><script>fetch("/report", {method: "POST", body: "ran"})</script>')


def test_an_untrusted_certificate_fails_the_load_and_nothing_of_the_page_arrives(world, tmp_path):
    world.stop_https()
    world.start_untrusted(port=443)
    world.serve(service(world), "/", UNTRUSTED_PAGE)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    wait_for(lambda: world.tls_failures() or None, 30, "the stand-in to see the refused handshake")
    # Given time to retry or to accept on a second thought, the engine still
    # sends no request over that connection: no page, no picture, no script.
    still_running(proc, seconds=5)
    assert world.requests() == []
    assert_fault_page_shown_and_client_working(world, proc, wid, tmp_path / "untrusted.png")
    assert world.requests() == []


def test_fifty_launches_at_once_leave_one_copy_and_every_other_ends_with_0(world):
    world.serve(service(world), "/", PAGE)
    copies, survivor = launch_crowd(world, 50, timeout=120)
    assert [(p.name, p.returncode) for p in copies if p is not survivor and p.returncode != 0] == []
    wid = wait_main_window(world, survivor)
    assert client_windows(world) == [wid]
    # The crowd left the guard usable: one more launch hands over and ends.
    late = launch(world, name="late")
    assert wait_exit(late) == 0
    assert survivor.poll() is None
    assert client_windows(world) == [wid]


def test_a_killed_copys_guard_is_taken_over_by_the_next_launch(world):
    world.serve(service(world), "/", PAGE)
    crashed = launch(world, name="crashed")
    wait_main_window(world, crashed)
    crashed.send_signal(signal.SIGKILL)
    assert wait_exit(crashed) == -signal.SIGKILL
    wait_for(lambda: client_windows(world) == [] or None, 15, "the killed copy's window to go")

    second = launch(world, name="second")
    wid = wait_main_window(world, second)
    still_running(second)
    world.run(["xdotool", "windowminimize", "--sync", str(wid)], timeout=10)
    wait_state(world, wid, lambda s: s["hidden"], "the window to be minimized")

    third = launch(world, name="third")
    assert wait_exit(third) == 0
    wait_state(world, wid, lambda s: s["mapped"] and not s["hidden"] and s["focused"],
               "the running copy's window restored and focused by the hand-over")
    assert second.poll() is None
    assert client_windows(world) == [wid]

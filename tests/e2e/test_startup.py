"""Start-up, the main window, one instance per user and the exit rule, seen
the way a user meets them: the release client in a sealed world."""
import time

import pytest

from client import client_windows, launch, launch_crowd, wait_exit, wait_main_window
from harness import wait_for

PAGE = "<!DOCTYPE html><title>service</title><h1>the service</h1>"


def service(world):
    return world.settings.service_host


def test_the_window_stays_hidden_until_the_first_page_has_loaded_and_then_shows_as_laid_out(world):
    # The page is held back, so there is a stretch in which the engine is
    # loading and the window must not be on screen yet.
    world.serve(service(world), "/", PAGE, delay=4)
    proc = launch(world)
    world.wait_request(service(world), "/", timeout=60)
    # Long enough for a window shown at creation to be mapped, well inside
    # the page's delay.
    time.sleep(1.5)
    assert client_windows(world) == [], "the window was shown before its page had loaded"

    wid = wait_main_window(world, proc)
    g = world.window_geometry(wid)
    assert (g["width"], g["height"]) == (1280, 800)
    # Centred on the 1920x1080 screen: the page area's centre is the
    # screen's, give or take the frame the window manager adds.
    left, right, top, bottom = g["frame"]
    assert abs(g["x"] + g["width"] / 2 - 960) <= max(left, right, 2), g
    assert abs(g["y"] + g["height"] / 2 - 540) <= max(top, bottom, 2), g
    assert proc.poll() is None


def test_the_window_cannot_be_made_smaller_than_its_minimum(world):
    world.serve(service(world), "/", PAGE)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    world.run(["xdotool", "windowsize", "--sync", str(wid), "200", "200"], check=False, timeout=10)
    g = wait_for(lambda: (lambda g: g if g["width"] != 1280 or g["height"] != 800 else None)(world.window_geometry(wid)),
                 10, "the window manager to apply the resize")
    assert (g["width"], g["height"]) == (480, 600)


def test_a_second_launch_brings_the_first_window_back_focused_and_leaves_with_0(world, tmp_path):
    world.serve(service(world), "/", PAGE)
    first = launch(world)
    wid = wait_main_window(world, first)
    loads = len(world.requests(service(world), "/"))
    world.run(["xdotool", "windowminimize", "--sync", str(wid)], timeout=10)
    wait_for(lambda: world.window_state(wid)["hidden"], 10, "the window to be minimized")

    # Arguments that would mean something to many programs mean nothing here.
    second = launch(world, f"https://{service(world)}/other", "--new-window", cwd=str(tmp_path), name="second")
    assert wait_exit(second) == 0

    state = wait_for(lambda: (lambda s: s if s["mapped"] and not s["hidden"] and s["focused"] else None)(
        world.window_state(wid)), 15, "the first window restored and focused")
    assert state["exists"]
    assert first.poll() is None
    assert client_windows(world) == [wid]
    assert world.requests(service(world), "/other") == []
    assert len(world.requests(service(world), "/")) == loads


def test_twenty_launches_at_once_leave_exactly_one_running_copy(world):
    world.serve(service(world), "/", PAGE)
    copies, survivor = launch_crowd(world, 20, timeout=60)
    assert all(p.returncode == 0 for p in copies if p is not survivor), \
        [(p.name, p.returncode) for p in copies]
    wait_main_window(world, survivor)
    assert len(client_windows(world)) == 1


def test_closing_the_window_ends_the_client_with_0(world):
    world.serve(service(world), "/", PAGE)
    proc = launch(world)
    wid = wait_main_window(world, proc)
    world.key(wid, "alt+F4")
    assert wait_exit(proc) == 0


@pytest.mark.world(https=False)
def test_an_unreachable_service_still_shows_the_window_with_the_engines_error_page(world):
    proc = launch(world)
    wid = wait_main_window(world, proc)
    assert world.window_state(wid)["mapped"]
    # The plain-HTTP listener is never tried in its place.
    time.sleep(1)
    assert world.requests(scheme="http") == []
    assert proc.poll() is None

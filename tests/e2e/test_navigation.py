"""What the main window lets a page do with addresses, seen from outside:
which loads reach the stand-in service, which addresses reach the stand-in
default browser, and whether the service's page is still the one shown.

Pages report that they are still alive with a beacon fetched a little after
the navigation they try; a page that was replaced never sends it."""
import json

import pytest

from client import client_windows, launch, wait_main_window
from harness import wait_for

# Room for a navigation that was let through to replace the page before the
# page reports that it is still there.
SETTLE_MS = 1500

PAGE = """<!DOCTYPE html><html><head><title>service</title>
<style>body {{ margin: 0 }} #link {{ position: absolute; left: 0; top: 0; width: 400px; height: 300px;
display: block; background: #c33; color: #fff; font: 40px sans-serif }}</style></head>
<body><a id="link" href="{href}" {attrs}>the link</a>{extra}
<script>
function beacon(name) {{ fetch('/beacon/' + name, {{ cache: 'no-store' }}).catch(function () {{}}); }}
function later(name) {{ setTimeout(function () {{ beacon(name); }}, {settle}); }}
window.addEventListener('click', function () {{ later('after-click'); }}, true);
window.addEventListener('load', function () {{ beacon('loaded'); {script} }});
</script></body></html>"""


def page(href="#", attrs="", script="", extra=""):
    return PAGE.format(href=href, attrs=attrs, script=script, extra=extra, settle=SETTLE_MS)


def service(world):
    return world.settings.service_host


def signin(world):
    return world.settings.signin_host


def messenger(world):
    return world.settings.messenger_hosts[0]


def start(world, body):
    world.serve(service(world), "/", body)
    world.serve("*", "*", "<!DOCTYPE html><title>elsewhere</title>elsewhere")
    proc = launch(world)
    wid = wait_main_window(world, proc)
    world.wait_request(service(world), "/beacon/loaded", timeout=30)
    return proc, wid


def beacons(world, name):
    return world.requests(service(world), f"/beacon/{name}")


def click_link(world, wid, *modifiers):
    for m in modifiers:
        world.run(["xdotool", "keydown", m], timeout=10)
    try:
        world.click(wid, 200, 150)
    finally:
        for m in reversed(modifiers):
            world.run(["xdotool", "keyup", m], timeout=10)


def other_hosts(world, *allowed):
    keep = {service(world), *allowed}
    return [(r["host"], r["path"]) for r in world.requests() if r["host"] not in keep]


def windows_of(world, proc):
    return world.display.search(pid=proc.pid, visible=True)


def assert_still_on_the_page(world, proc, name):
    """The service's first page is still shown and no other window came up."""
    world.wait_request(service(world), f"/beacon/{name}", timeout=20)
    assert len(beacons(world, "loaded")) == 1, "the service's page was loaded again"
    assert len(windows_of(world, proc)) == 1, "a second window was opened"
    assert proc.poll() is None


def test_a_plain_link_to_the_sign_in_host_stays_in_the_window(world):
    proc, wid = start(world, page(href=f"https://{signin(world)}/signin?from=link"))
    click_link(world, wid)
    r = world.wait_request(signin(world), "/signin")
    assert r["host"] == signin(world)
    assert world.browser_calls() == []
    assert client_windows(world) == [wid]


def test_a_location_assignment_to_the_sign_in_host_stays_in_the_window(world):
    proc, _ = start(world, page(script=f"location.href = 'https://{signin(world)}/authorize?x=1';"))
    world.wait_request(signin(world), "/authorize")
    assert world.browser_calls() == []


def test_a_link_to_a_messenger_host_opens_the_default_browser_with_exactly_that_url(world):
    host = messenger(world)
    # Quotes, a command substitution, a space and a non-ASCII letter: the
    # browser gets them as one argument, in the form the engine normalised.
    href = f"https://{host.upper()}/join/abc?x='a';$(id)%20b&q=\u0434#top"
    expected = f"https://{host}/join/abc?x=%27a%27;$(id)%20b&q=%D0%B4#top"
    proc, wid = start(world, page(href=href))
    click_link(world, wid)
    calls = wait_for(world.browser_calls, 20, "the stand-in browser to be started")
    assert calls == [[expected]]
    assert_still_on_the_page(world, proc, "after-click")
    assert world.requests(host) == []


def test_a_redirect_from_the_service_to_an_unlisted_host_is_cancelled_before_it_leaves(world):
    world.redirect(service(world), "/away", "https://evil.example/landing")
    proc, _ = start(world, page(script=f"location.href = '/away'; later('after-nav');"))
    world.wait_request(service(world), "/away")
    assert_still_on_the_page(world, proc, "after-nav")
    assert other_hosts(world) == []
    assert world.browser_calls() == []


def test_a_redirect_to_a_messenger_host_is_handed_to_the_browser(world):
    host = messenger(world)
    world.redirect(service(world), "/share", f"https://{host}/shared")
    proc, _ = start(world, page(script="location.href = '/share'; later('after-nav');"))
    calls = wait_for(world.browser_calls, 20, "the stand-in browser to be started")
    assert calls == [[f"https://{host}/shared"]]
    assert_still_on_the_page(world, proc, "after-nav")
    assert world.requests(host) == []


def test_window_open_opens_no_window_and_sends_only_the_messenger_to_the_browser(world):
    host = messenger(world)
    # Without a user gesture: the request must reach the handler all the same.
    script = (f"window.open('https://{service(world)}/popup'); window.open('https://{signin(world)}/popup');"
              f"window.open('https://{host}/popup?via=open'); later('after-open');")
    proc, _ = start(world, page(script=script))
    calls = wait_for(world.browser_calls, 20, "the stand-in browser to be started")
    assert_still_on_the_page(world, proc, "after-open")
    assert calls == [[f"https://{host}/popup?via=open"]]
    assert world.requests(path="/popup") == []


@pytest.mark.parametrize("how", ["target_blank", "ctrl_click", "shift_click"])
def test_new_window_clicks_on_the_services_page_do_nothing(world, how):
    if how == "target_blank":
        attrs, modifiers = 'target="_blank"', ()
    else:
        attrs, modifiers = "", ("ctrl",) if how == "ctrl_click" else ("shift",)
    proc, wid = start(world, page(href=f"https://{service(world)}/elsewhere", attrs=attrs))
    click_link(world, wid, *modifiers)
    assert_still_on_the_page(world, proc, "after-click")
    assert world.requests(service(world), "/elsewhere") == []
    assert world.browser_calls() == []


def test_a_frame_on_another_host_loads_and_may_navigate_itself(world):
    frame_page = ("<!DOCTYPE html><title>frame</title><script>"
                  "fetch('/frame-script').catch(function () {});"
                  "setTimeout(function () { location.href = 'https://msg.example/in-frame'; }, 200);"
                  "</script>")
    world.serve("evil.example", "/frame", frame_page)
    # Documents that load nothing over the network, each reporting that it ran.
    report = "<script>fetch('https://{host}/beacon/{name}', {{ mode: 'no-cors' }})</script>"
    srcdoc = report.format(host=service(world), name="srcdoc").replace("'", "&#39;")
    data = report.format(host=service(world), name="data-frame").replace("'", "%27")
    # Inside the page's own script element its closing tag must not appear.
    blob_text = json.dumps(report.format(host=service(world), name="blob-frame")).replace("</", "<\\/")
    blob = (f"var b = new Blob([{blob_text}], {{ type: 'text/html' }});"
            " document.getElementById('blob').src = URL.createObjectURL(b);")
    frames = ('<iframe src="https://evil.example/frame"></iframe><iframe src="about:blank"></iframe>'
              f"<iframe srcdoc='{srcdoc}'></iframe><iframe src=\"data:text/html,{data}\"></iframe>"
              '<iframe id="blob"></iframe>')
    proc, _ = start(world, page(extra=frames, script=blob + " later('after-frames');"))
    world.wait_request("evil.example", "/frame-script")
    for name in ("srcdoc", "data-frame", "blob-frame"):
        world.wait_request(service(world), f"/beacon/{name}")
    # A frame's own navigation, even to a messenger host, is the frame's.
    world.wait_request("msg.example", "/in-frame")
    assert_still_on_the_page(world, proc, "after-frames")
    assert world.browser_calls() == []


REFUSED = {
    "mailto": "mailto:someone@example.com",
    "tel": "tel:+15551234",
    "data": "data:text/html,<title>data</title>replaced",
    "about_blank": "about:blank",
    # Runs as the page's own script and is never offered for a decision;
    # what must not happen is a load in the page's place.
    "javascript": "javascript:void('replaced')",
    "custom_scheme": "x-custom://m.zz/path",
    "file": "file:///etc/passwd",
    "file_share": "file://share/folder",
    "http_service": "http://{service}/plain",
    "http_messenger": "http://{messenger}/plain",
    "ftp_messenger": "ftp://{messenger}/file",
    "subdomain": "https://sub.{service}/",
    "longer_name": "https://{service}.evil.example/",
    "user_info": "https://{service}@evil.example/",
    "backslashes": "https:\\\\evil.example\\{service}",
    "tab_and_newline": "https://ev\til.exa\nmple/",
    "ip_literal": "https://127.0.0.1/",
    "long_url": "https://evil.example/" + "x" * 100000,
}


@pytest.mark.parametrize("target", list(REFUSED.values()), ids=list(REFUSED))
def test_main_frame_navigations_that_are_refused_leave_the_page_where_it_was(world, target):
    target = target.format(service=service(world), messenger=messenger(world))
    script = f"location.href = {json.dumps(target)}; later('after-nav');"
    proc, _ = start(world, page(script=script))
    assert_still_on_the_page(world, proc, "after-nav")
    assert other_hosts(world) == []
    assert world.requests(service(world), "/plain") == []
    assert world.browser_calls() == []

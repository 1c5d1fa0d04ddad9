"""Pytest fixtures for tests in a sealed world: `world` gives each test its
own (see README.md here). A conftest.py takes them with
`from harness.pytest_world import *`.

Options for one test's world go in a marker:
    @pytest.mark.world(https=False, notifications="silent", tray=False)
More worlds, or worlds built in the test body, come from `make_world`.
--keep-world (or ZELMO_KEEP_WORLD=1) keeps each world's directory; a failed
test's world is always kept and its location printed."""
import os
import shutil
import subprocess

import pytest

from harness import World

REQUIRED_TOOLS = ("unshare", "nsenter", "ip", "Xvfb", "openbox", "xdotool", "xprop", "xwininfo",
                  "dbus-daemon", "openssl", "import")


def pytest_addoption(parser):
    parser.addoption("--keep-world", action="store_true", default=False,
                     help="keep each test world's directory (logs, records, screenshots)")


def pytest_configure(config):
    config.addinivalue_line("markers", "world(**options): options for the test's World")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    setattr(item, "world_report_" + report.when, report)


_unavailable = None


def _why_unavailable():
    global _unavailable
    if _unavailable is None:
        _unavailable = ""
        missing = [t for t in REQUIRED_TOOLS if shutil.which(t) is None]
        if os.geteuid() != 0:
            _unavailable = "the sealed world needs root (namespaces, mounts, ports 80 and 443)"
        elif missing:
            _unavailable = f"missing tools for the sealed world: {' '.join(missing)} (run scripts/setup.sh)"
        else:
            try:
                r = subprocess.run(["unshare", "--mount", "--net", "true"], capture_output=True, timeout=10)
                if r.returncode != 0:
                    _unavailable = "unshare cannot make namespaces here: " + r.stderr.decode(errors="replace")
            except (OSError, subprocess.TimeoutExpired) as e:
                _unavailable = f"unshare is unavailable: {e}"
    return _unavailable


@pytest.fixture(scope="session")
def world_cert_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("world-certs")


@pytest.fixture
def make_world(request, tmp_path, world_cert_cache):
    """make_world(**options) -> a started World; all are torn down after the test."""
    reason = _why_unavailable()
    if reason:
        pytest.skip(reason)
    keep = request.config.getoption("--keep-world") or os.environ.get("ZELMO_KEEP_WORLD") == "1"
    worlds = []

    def make(**options):
        root = tmp_path / f"world{len(worlds)}"
        w = World(root, cert_cache=world_cert_cache, keep=True, **options)
        worlds.append(w)
        w.__enter__()
        return w

    yield make
    failed = any(getattr(getattr(request.node, "world_report_" + when, None), "failed", False)
                 for when in ("setup", "call"))
    errors = []
    for w in reversed(worlds):
        w.keep = keep or failed
        if failed:
            print("\n" + w.describe())
        try:
            w.close()
        except Exception as e:
            errors.append(e)
    if errors:
        raise errors[0]


@pytest.fixture
def world(request, make_world):
    marker = request.node.get_closest_marker("world")
    return make_world(**(marker.kwargs if marker else {}))

"""A sealed world for one test: private namespaces, host names, trust,
stand-in services, a display with a window manager, a session bus, and a
home of its own. The program under test runs in it unchanged."""
import base64
import json
import os
import shlex
import shutil
import subprocess
import tempfile
from pathlib import Path

from . import certs as certs_mod
from .dbus_client import Bus
from .namespace import Namespace
from .procs import WorldProcess, wait_for
from .settings import load_settings
from .x11 import OPENBOX_RC, Display, read_display, wm_running

PYTHON = "/usr/bin/python3"
SERVICES = Path(__file__).resolve().parent / "services"
BROWSER_DESKTOP = "zelmo-test-browser.desktop"
BROWSER_TYPES = ("x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto",
                 "x-scheme-handler/tel", "text/html")
BASE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The world is built from nothing, but sanitizer and coverage settings of
# the build must still reach the program.
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "LLVM_PROFILE_FILE")


def read_json_lines(path):
    try:
        data = Path(path).read_bytes()
    except FileNotFoundError:
        return []
    # A line still being written has no newline yet; it is read next time.
    return [json.loads(line) for line in data.split(b"\n")[:-1] if line.strip()]


def _desktop_quote(arg):
    # Exec keys quote with double quotes and backslash-escape these four.
    return '"' + "".join("\\" + c if c in '"`$\\' else c for c in arg) + '"'


class World:
    """Use as a context manager; see tests/harness/README.md for the API.

    https=False leaves 443 closed (connections are refused); http=False
    does the same for 80; notifications is "normal", "silent" (accepts
    Notify, never replies) or None (no server); tray=False starts no tray
    host (start one later with start_tray())."""

    def __init__(self, root, settings=None, cert_cache=None, https=True, http=True,
                 notifications="normal", tray=True, screen="1920x1080x24", keep=False):
        self.root = Path(root)
        self.settings = settings or load_settings()
        self.hosts = self.settings.all_hosts()
        self.cert_cache = Path(cert_cache) if cert_cache else self.root / "certs"
        self.options = dict(https=https, http=http, notifications=notifications, tray=tray)
        self.screen = screen
        self.keep = keep
        self.ns = Namespace()
        self.services = {}
        self.processes = []
        self._bus = None
        self._counter = 0
        self.display = None

    # Building and tearing down.

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def start(self):
        r = self.root
        for d in ("home", "xdg/data/applications", "xdg/config", "xdg/cache", "etc", "logs", "records"):
            (r / d).mkdir(parents=True, exist_ok=True)
        # Unix socket paths are limited to 108 bytes, and a test's temp dir
        # can be deeper than that allows.
        self.sock_dir = Path(tempfile.mkdtemp(prefix="zw-", dir="/tmp"))
        self.runtime_dir = self.sock_dir / "run"
        self.runtime_dir.mkdir(mode=0o700)
        os.chmod(self.runtime_dir, 0o700)
        self.bus_address = f"unix:path={self.sock_dir}/bus"
        self.requests_file = r / "records/requests.jsonl"
        self.tls_failures_file = r / "records/tls-failures.jsonl"
        self.notifications_file = r / "records/notifications.jsonl"
        self.tray_file = r / "records/tray.jsonl"
        self.browser_file = r / "records/browser.jsonl"
        self.routes_file = r / "etc/routes.json"
        self._routes = {}
        self._write_routes()
        self.certs = certs_mod.ensure_certs(self.cert_cache, self.hosts)

        self._write_etc()
        self.ns.start()
        # With -displayfd, Xvfb takes the first display whose sockets it can
        # make. Its abstract socket is private to the network namespace,
        # and a private socket directory keeps it from replacing the path
        # socket of a display outside (or of another world).
        x11_dir = self.sock_dir / "x11"
        x11_dir.mkdir()
        os.chmod(x11_dir, 0o1777)
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        self.ns.configure({"/etc/hosts": r / "etc/hosts", "/etc/resolv.conf": r / "etc/resolv.conf",
                           "/etc/ssl/certs/ca-certificates.crt": self.certs.bundle,
                           "/tmp/.X11-unix": x11_dir})
        self._install_browser()
        self._start_bus()
        self._start_display()
        if self.options["https"]:
            self.start_https()
        if self.options["http"]:
            self.start_http()
        if self.options["notifications"]:
            self.start_notifications(self.options["notifications"])
        if self.options["tray"]:
            self.start_tray()
        return self

    def close(self):
        errors = []
        for proc in reversed(self.processes):
            try:
                proc.stop(timeout=3)
            except Exception as e:  # teardown goes on whatever one step did
                errors.append(e)
        self.processes = []
        self.services = {}
        if self._bus:
            self._bus.close()
            self._bus = None
        self.ns.close()
        sock_dir = getattr(self, "sock_dir", None)
        if sock_dir and sock_dir.exists():
            shutil.rmtree(sock_dir, ignore_errors=True)
        if not self.keep and self.root.exists():
            shutil.rmtree(self.root, ignore_errors=True)
        if errors:
            raise errors[0]

    def _write_etc(self):
        lines = ["127.0.0.1\tlocalhost", "::1\tlocalhost ip6-localhost ip6-loopback"]
        lines += [f"127.0.0.1\t{h}" for h in self.hosts]
        (self.root / "etc/hosts").write_text("\n".join(lines) + "\n")
        # A name missing from the hosts file must fail at once, and no
        # query may leave: the only name server is a closed loopback port.
        (self.root / "etc/resolv.conf").write_text("nameserver 127.0.0.1\noptions timeout:1 attempts:1\n")

    def _install_browser(self):
        exec_line = " ".join(_desktop_quote(a) for a in
                             (PYTHON, str(SERVICES / "browser_recorder.py"), str(self.browser_file)))
        (self.root / "xdg/data/applications" / BROWSER_DESKTOP).write_text(
            "[Desktop Entry]\nType=Application\nName=Stand-in Browser\n"
            f"Exec={exec_line} %U\nTerminal=false\nNoDisplay=true\n"
            f"MimeType={';'.join(BROWSER_TYPES)};\n")
        defaults = "".join(f"{t}={BROWSER_DESKTOP}\n" for t in BROWSER_TYPES)
        (self.root / "xdg/config/mimeapps.list").write_text(
            f"[Default Applications]\n{defaults}\n[Added Associations]\n{defaults}")

    def _start_bus(self):
        conf = self.root / "etc/bus.conf"
        conf.write_text(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={self.sock_dir}/bus</listen>
  <auth>EXTERNAL</auth>
  <!-- No service directories: nothing installed on the machine is ever
       activated, so a name is owned only by what the world started. -->
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        proc = self._spawn_infra("dbus-daemon", ["dbus-daemon", f"--config-file={conf}", "--nofork",
                                                 "--print-address"])
        self._bus = wait_for(lambda: self._try_bus(proc), 10, "the session bus")

    def _try_bus(self, proc):
        if proc.poll() is not None:
            raise AssertionError(proc.describe())
        if not (self.sock_dir / "bus").exists():
            return None
        return Bus(self.bus_address)

    def _start_display(self):
        rfd, wfd = os.pipe()
        try:
            xvfb = self._spawn_infra("xvfb", ["Xvfb", "-displayfd", str(wfd), "-screen", "0", self.screen,
                                              "-nolisten", "tcp", "-noreset"], pass_fds=(wfd,))
            os.close(wfd)
            wfd = None
            self.display_name = read_display(rfd, xvfb, 20)
        finally:
            os.close(rfd)
            if wfd is not None:
                os.close(wfd)
        rc = self.root / "etc/openbox-rc.xml"
        rc.write_text(OPENBOX_RC)
        self._spawn_infra("openbox", ["openbox", "--sm-disable", "--config-file", str(rc)])
        self.display = Display(self.run)
        wait_for(lambda: wm_running(self.run), 20, "openbox to manage the screen")

    # Processes.

    def env(self, **extra):
        r = self.root
        env = {
            "PATH": BASE_PATH,
            "HOME": str(r / "home"),
            "USER": "root", "LOGNAME": "root",
            "XDG_DATA_HOME": str(r / "xdg/data"),
            "XDG_CONFIG_HOME": str(r / "xdg/config"),
            "XDG_CACHE_HOME": str(r / "xdg/cache"),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
            "LANG": "C.UTF-8",
        }
        if getattr(self, "display_name", None):
            env["DISPLAY"] = self.display_name
        for name in PASSED_THROUGH:
            if name in os.environ:
                env[name] = os.environ[name]
        env.update({k: str(v) for k, v in extra.items()})
        return env

    def _name(self, base):
        self._counter += 1
        return f"{self._counter:03d}-{os.path.basename(base)}"

    def _spawn_infra(self, name, argv, pass_fds=()):
        proc = WorldProcess(argv, self.ns.prefix(), self.env(), self.root / "logs", self._name(name),
                            pass_fds=pass_fds)
        self.processes.append(proc)
        return proc

    def spawn(self, argv, env=None, cwd=None, stdin=None, name=None):
        """Starts `argv` inside the world with env() (plus `env`); its
        output goes to files under logs/. Ended at teardown if still running."""
        proc = WorldProcess(argv, self.ns.prefix(), self.env(**(env or {})), self.root / "logs",
                            self._name(name or argv[0]), cwd=cwd, stdin=stdin)
        self.processes.append(proc)
        return proc

    def run(self, argv, timeout=30, check=True, env=None, input=None, text=True):
        """Runs a short command inside the world and returns its
        CompletedProcess (text output, undecodable bytes replaced, unless
        text=False). Raises AssertionError on timeout, and on a non-zero
        exit when `check`."""
        try:
            r = subprocess.run([*self.ns.prefix(), *argv], env=self.env(**(env or {})), capture_output=True,
                               input=input, text=text, errors="replace" if text else None,
                               timeout=timeout, start_new_session=True,
                               stdin=None if input is not None else subprocess.DEVNULL)
        except subprocess.TimeoutExpired as e:
            raise AssertionError(f"{shlex.join(argv)} took over {timeout}s; output so far: "
                                 f"{e.stdout!r} {e.stderr!r}") from None
        if check and r.returncode != 0:
            raise AssertionError(f"{shlex.join(argv)} exited {r.returncode}\nstdout: {r.stdout}\nstderr: {r.stderr}")
        return r

    def _start_service(self, name, argv, ready_file, timeout=15):
        self.stop_service(name)
        ready_file = Path(ready_file)
        ready_file.unlink(missing_ok=True)
        proc = self._spawn_infra(name, argv)

        def ready():
            if proc.poll() is not None:
                raise AssertionError(f"{name} exited early: {proc.describe()}")
            return ready_file.exists()

        wait_for(ready, timeout, f"{name} to be ready")
        self.services[name] = proc
        return proc

    def stop_service(self, name, timeout=5):
        proc = self.services.pop(name, None)
        if proc:
            proc.stop(timeout)

    # The web: stand-in servers, pages and what they saw.

    def _start_listeners(self, name, listeners):
        cfg = {"listeners": listeners, "requests_file": str(self.requests_file),
               "routes_file": str(self.routes_file), "tls_failures_file": str(self.tls_failures_file),
               "ready_file": str(self.root / f"etc/{name}.ready")}
        path = self.root / f"etc/{name}.json"
        path.write_text(json.dumps(cfg))
        return self._start_service(name, [PYTHON, str(SERVICES / "https_service.py"), "--config", str(path)],
                                   cfg["ready_file"])

    def start_https(self):
        c = self.certs
        self._start_listeners("https", [{"address": a, "port": 443, "cert": str(c.cert), "key": str(c.key)}
                                        for a in ("127.0.0.1", "127.0.0.2")])

    def stop_https(self):
        self.stop_service("https")

    def start_http(self):
        self._start_listeners("http", [{"address": a, "port": 80} for a in ("127.0.0.1", "127.0.0.2")])

    def start_untrusted(self, port=8443, address="127.0.0.1"):
        """A TLS listener whose certificate names every host correctly but
        is signed by an authority missing from the world's bundle. With
        port=443 (after stop_https()) every host name fails on trust."""
        c = self.certs
        self._start_listeners(f"untrusted-{address}-{port}",
                              [{"address": address, "port": port, "cert": str(c.untrusted_cert),
                                "key": str(c.untrusted_key)}])

    def _write_routes(self):
        tmp = self.routes_file.with_suffix(".tmp")
        tmp.write_text(json.dumps(self._routes))
        # The server reads the file per request; rename keeps it whole.
        tmp.rename(self.routes_file)

    def serve(self, host, path, body="", status=200, headers=None, content_type="text/html; charset=utf-8",
              reset_after=None, delay=None):
        """Serves `body` (str or bytes) at https://host/path; host or path
        may be "*". reset_after=N sends N bytes of the body, then resets the
        connection; delay=S waits S seconds before answering."""
        route = {"status": status, "content_type": content_type,
                 "headers": [list(h) for h in (headers.items() if isinstance(headers, dict) else headers or [])]}
        if isinstance(body, bytes):
            route["body_b64"] = base64.b64encode(body).decode()
        else:
            route["body"] = body
        if reset_after is not None:
            route["reset_after"] = int(reset_after)
        if delay is not None:
            route["delay"] = float(delay)
        self._routes.setdefault(host, {})[path] = route
        self._write_routes()

    def redirect(self, host, path, location, status=302):
        self.serve(host, path, "", status=status, headers={"Location": location})

    def requests(self, host=None, path=None, scheme=None):
        return [r for r in read_json_lines(self.requests_file)
                if (host is None or r["host"] == host) and (path is None or r["path"] == path)
                and (scheme is None or r["scheme"] == scheme)]

    def wait_request(self, host=None, path=None, timeout=20):
        return wait_for(lambda: self.requests(host, path), timeout,
                        f"a request for {host}{path or ''}; all requests: "
                        f"{[(r['host'], r['path']) for r in self.requests()]}")[-1]

    def tls_failures(self):
        return read_json_lines(self.tls_failures_file)

    # The session bus and its stand-in services.

    @property
    def bus(self):
        return self._bus

    def start_notifications(self, mode="normal"):
        self._start_service("notifications", [
            PYTHON, str(SERVICES / "notification_daemon.py"), "--address", self.bus_address,
            "--log", str(self.notifications_file), "--ready", str(self.root / "etc/notifications.ready"),
            "--mode", mode], self.root / "etc/notifications.ready")

    def stop_notifications(self):
        self.stop_service("notifications")

    def notifications(self, method="Notify"):
        return [r for r in read_json_lines(self.notifications_file) if method is None or r["method"] == method]

    def notification_action(self, nid, action_key="default"):
        from gi.repository import GLib
        self._bus.call("org.freedesktop.Notifications", "/harness", "test.harness.NotificationControl",
                       "EmitActionInvoked", GLib.Variant("(us)", (nid, action_key)))

    def notification_closed(self, nid, reason=2):
        from gi.repository import GLib
        self._bus.call("org.freedesktop.Notifications", "/harness", "test.harness.NotificationControl",
                       "EmitClosed", GLib.Variant("(uu)", (nid, reason)))

    def start_tray(self):
        """Starts (or restarts, as a new process owning the name) the tray host."""
        return self._start_service("tray", [
            PYTHON, str(SERVICES / "tray_host.py"), "--address", self.bus_address,
            "--log", str(self.tray_file), "--ready", str(self.root / "etc/tray.ready")],
            self.root / "etc/tray.ready")

    def stop_tray(self):
        self.stop_service("tray")

    def tray_records(self):
        return read_json_lines(self.tray_file)

    def tray_items(self):
        return self._bus.tray_items()

    def wait_tray_item(self, timeout=20):
        return wait_for(lambda: self.tray_items(), timeout,
                        f"a tray item; tray host records: {self.tray_records()}")[0]

    def tray_properties(self, item):
        return self._bus.tray_properties(item)

    def tray_activate(self, item, x=0, y=0):
        self._bus.tray_activate(item, x, y)

    def tray_secondary_activate(self, item, x=0, y=0):
        self._bus.tray_activate(item, x, y, method="SecondaryActivate")

    def tray_menu_layout(self, item):
        return self._bus.tray_menu_layout(item)

    def tray_menu_click(self, item, item_id):
        self._bus.tray_menu_click(item, item_id)

    def browser_calls(self):
        return read_json_lines(self.browser_file)

    # The display.

    def screenshot(self, path, wid=None):
        self.display.screenshot(path, wid)

    def wait_window(self, name=None, pid=None, class_name=None, visible=True, timeout=20):
        return self.display.wait_window(name, pid, class_name, visible, timeout)

    def window_geometry(self, wid):
        return self.display.geometry(wid)

    def window_state(self, wid):
        return self.display.state(wid)

    def key(self, wid, *keys):
        self.display.key(wid, *keys)

    def type(self, text, wid=None):
        self.display.type(text, wid)

    def click(self, wid, x, y, button=1):
        self.display.click(wid, x, y, button)

    def describe(self):
        """Where to look when something went wrong."""
        lines = [f"world at {self.root} (display {getattr(self, 'display_name', None)}, "
                 f"bus {getattr(self, 'bus_address', None)})"]
        lines += [p.describe() for p in self.processes]
        return "\n".join(lines)




#!/usr/bin/python3
"""Runs a desktop binary in a sealed world with a stand-in service, and
takes a screenshot of the screen once its window is up.

    stand_in_run.py --binary PATH --screenshot OUT.png [--seconds N] [--keep] [-- ARGS...]

Exit status 0 when the window appeared and the screenshot was written."""
import argparse
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from harness import World, wait_for  # noqa: E402
from harness.x11 import parse_window_ids  # noqa: E402

PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Zelmo AI stand-in service</title>
<style>
  html, body { height: 100%; margin: 0; }
  body { display: flex; align-items: center; justify-content: center;
         font-family: "DejaVu Sans", sans-serif; color: #1d2433;
         background: linear-gradient(135deg, #e8f0ff 0%, #f7f2ff 100%); }
  main { max-width: 36rem; padding: 2.5rem 3rem; border-radius: 1rem; background: #fff;
         box-shadow: 0 0.5rem 2rem rgba(40, 60, 120, 0.15); }
  h1 { margin: 0 0 0.75rem; font-size: 2rem; color: #3550c8; }
  p { margin: 0; line-height: 1.5; font-size: 1.05rem; }
</style></head>
<body><main>
  <h1>Zelmo AI stand-in service</h1>
  <p>This page comes from the local stand-in for the web service. The desktop client
  shows it in its window, exactly as it would show the real one.</p>
</main></body></html>
"""


def fail(message, world=None):
    print(f"stand-in run: {message}", file=sys.stderr)
    if world is not None:
        print(world.describe(), file=sys.stderr)
    return 1


def client_windows(world):
    out = world.run(["xprop", "-root", "_NET_CLIENT_LIST"], timeout=10).stdout
    return parse_window_ids(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", required=True, help="the program to run")
    ap.add_argument("--screenshot", required=True, help="where to write the PNG")
    ap.add_argument("--seconds", type=float, default=3.0, help="how long to let it draw once its window is up")
    ap.add_argument("--window-timeout", type=float, default=60.0, help="how long to wait for its window")
    ap.add_argument("--keep", action="store_true", help="keep the world's directory (logs, records)")
    ap.add_argument("args", nargs="*", help="arguments for the program (after --)")
    a = ap.parse_args()

    binary = Path(a.binary).resolve()
    if not binary.is_file():
        return fail(f"no such binary: {a.binary}")
    out = Path(a.screenshot).resolve()
    out.parent.mkdir(parents=True, exist_ok=True)
    root = Path(tempfile.mkdtemp(prefix="zelmo-stand-in-"))
    try:
        with World(root / "world", keep=a.keep) as world:
            world.serve(world.settings.service_host, "/", PAGE)
            proc = world.spawn([str(binary), *a.args], name="client")
            try:
                def window_up():
                    if proc.poll() is not None:
                        raise SystemExit(fail(f"{binary.name} exited with status {proc.returncode} before "
                                              f"showing a window", world))
                    return client_windows(world)

                try:
                    wid = wait_for(window_up, a.window_timeout, f"a window of {binary.name}", interval=0.2)[0]
                except AssertionError as e:
                    return fail(str(e), world)
                time.sleep(max(0.0, min(a.seconds, 600.0)))
                if proc.poll() is not None:
                    return fail(f"{binary.name} exited with status {proc.returncode} while drawing", world)
                world.screenshot(out)
                print(f"stand-in run: window 0x{wid:x} of {binary.name} is up; screenshot in {out}")
                if a.keep:
                    print(f"stand-in run: world kept in {world.root}")
            finally:
                stop(proc)
    finally:
        if not a.keep:
            shutil.rmtree(root, ignore_errors=True)
    if not out.is_file() or out.stat().st_size == 0:
        return fail(f"no screenshot was written to {out}")
    return 0


def stop(proc, bound=10.0):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(bound)
    except subprocess.TimeoutExpired:
        print(f"stand-in run: {proc.name} ignored SIGTERM for {bound}s; killing it", file=sys.stderr)
    proc.stop(timeout=2)


if __name__ == "__main__":
    sys.exit(main())

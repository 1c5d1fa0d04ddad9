#!/usr/bin/python3
"""Start-up, memory and idle cost of the client, side by side with a bare
engine window and with chromium --app, all in one sealed world against the
same loopback HTTPS page. Prints a table; asserts nothing.

    desktop_bench.py --client BIN --bare BIN [--runs N] [--idle SECONDS] [--settle SECONDS]

Needs root, like the sealed world. ZELMO_BUILD_DIR names the build whose
host names the world answers for."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve()
sys.path.insert(0, str(HERE.parents[1] / "tests"))

TITLE = "stand-in service"
PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>{title}</title>
<style>body { font-family: "DejaVu Sans", sans-serif; margin: 3rem; color: #1d2433; }</style></head>
<body><h1>stand-in service</h1><p>One small page served on loopback.</p></body></html>
""".replace("{title}", TITLE)
POLL = 0.005
CLK_TCK = os.sysconf("SC_CLK_TCK")


# ---- inside the world: start one program and see its window ---------------

def _visible(pid, title=None):
    argv = ["xdotool", "search", "--onlyvisible", "--pid", str(pid)]
    if title:
        argv = [*argv[:2], "--all", *argv[2:], "--name", f"^{title}$"]
    return bool(subprocess.run(argv, capture_output=True, text=True).stdout.split())


def watch(out, argv, title=None):
    """Runs `argv`, and records when it was started, when a window of its
    own first became viewable and, given a `title`, when that window first
    carried it. Stays until the program ends, so the program's tree is the
    one under this process."""
    started_wall = time.time()
    started = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=open(out + ".err", "wb"))
    shown = titled = None
    deadline = started + 60
    while proc.poll() is None and time.monotonic() < deadline:
        if _visible(proc.pid):
            shown = time.monotonic()
            break
        time.sleep(POLL)
    while title and shown and proc.poll() is None and time.monotonic() < deadline:
        if _visible(proc.pid, title):
            titled = time.monotonic()
            break
        time.sleep(POLL)
    # Written whole and renamed: the driver never reads half a record.
    Path(out + ".tmp").write_text(json.dumps({"pid": proc.pid, "started": started, "started_wall": started_wall,
                                              "shown": shown, "titled": titled, "exit": proc.poll()}))
    os.replace(out + ".tmp", out)
    try:
        proc.wait(600)
    except subprocess.TimeoutExpired:
        proc.kill()
    return 0


# ---- outside: process trees, memory, CPU -----------------------------------

def _stat(pid):
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    # fields[0] is the state (field 3); ppid is 4, session 6, utime 14, stime 15.
    return {"ppid": int(fields[1]), "sid": int(fields[3]), "cpu": int(fields[11]) + int(fields[12])}


def tree(root, sid):
    """The program's process tree: descendants of `root`, and whatever left
    the tree by double-forking but stayed in the world process's session."""
    stats = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            s = _stat(int(entry))
            if s:
                stats[int(entry)] = s
    members = {root} if root in stats else set()
    grew = True
    while grew:
        grew = False
        for pid, s in stats.items():
            if pid not in members and (s["ppid"] in members or (s["sid"] == sid and pid != sid)):
                members.add(pid)
                grew = True
    return {pid: stats[pid] for pid in members}


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
                    break
        except OSError:
            pass
    return total


def _comm(pid):
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return "?"


def cpu_ticks(procs):
    return {pid: s["cpu"] for pid, s in procs.items()}


# ---- the programs -----------------------------------------------------------

class Program:
    def __init__(self, key, label, argv, note="", title=None):
        self.key, self.label, self.argv, self.note, self.title = key, label, argv, note, title
        self.startup, self.titled, self.requested, self.pss, self.idle = [], [], [], [], None


def chromium_argv(world, url, profile):
    exe = shutil.which("chromium")
    if not exe:
        return None
    argv = [exe, f"--app={url}", f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
            "--password-store=basic", "--disable-breakpad", "--window-size=1280,800"]
    if os.geteuid() == 0:
        # The world runs everything as root, and the browser's sandbox does
        # not start for root; certificate checks stay on.
        argv.append("--no-sandbox")
    return argv


def trust_in_nss(world):
    """Chromium keeps its own certificate store: the test authority goes in
    the world user's NSS database, the way a user would add one."""
    nssdb = Path(world.env()["HOME"]) / ".pki/nssdb"
    nssdb.mkdir(parents=True, exist_ok=True)
    subprocess.run(["certutil", "-N", "-d", f"sql:{nssdb}", "--empty-password"], check=True,
                   capture_output=True, timeout=30)
    subprocess.run(["certutil", "-A", "-d", f"sql:{nssdb}", "-n", "Zelmo test authority", "-t", "C,,",
                    "-i", str(world.certs.ca)], check=True, capture_output=True, timeout=30)


def one_run(world, program, records, index, settle, idle):
    out = str(records / f"{program.key}-{index}.json")
    watch_args = ["--title", program.title] if program.title else []
    proc = world.spawn(["/usr/bin/python3", str(HERE), "watch", out, *watch_args, "--", *program.argv],
                       name=f"{program.key}-{index}")
    try:
        deadline = time.monotonic() + 70
        while not os.path.exists(out):
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError(f"{program.label}: no start-up record\n{proc.describe()}")
            time.sleep(0.05)
        rec = json.loads(Path(out).read_text())
        if rec["shown"] is None:
            err = Path(out + ".err").read_text(errors="replace")[-2000:]
            raise RuntimeError(f"{program.label}: no window within 60 s (exit {rec['exit']})\n{err}")
        program.startup.append(rec["shown"] - rec["started"])
        if rec["titled"]:
            program.titled.append(rec["titled"] - rec["started"])
        # The wall clock only for the page request, which the server stamps.
        asked = [r["time"] for r in world.requests(path="/") if r["time"] >= rec["started_wall"]]
        if asked:
            program.requested.append(min(asked) - rec["started_wall"])
        time.sleep(max(0.0, rec["shown"] + settle - time.monotonic()))
        program.pss.append(pss_kib(tree(rec["pid"], proc.pid)))
        if idle:
            before = cpu_ticks(tree(rec["pid"], proc.pid))
            t0 = time.monotonic()
            time.sleep(idle)
            after = cpu_ticks(tree(rec["pid"], proc.pid))
            span = time.monotonic() - t0
            by_name = {}
            for pid, ticks in after.items():
                name = _comm(pid)
                by_name[name] = by_name.get(name, 0) + (ticks - before.get(pid, 0)) / CLK_TCK
            program.idle = (sum(by_name.values()), span, by_name)
    finally:
        proc.stop(timeout=5)


# ---- the table ---------------------------------------------------------------

def ratio(a, b):
    return f"{a / b:.3f}" if a is not None and b else "-"


def table(programs, runs, idle):
    client, bare, chrome = programs["client"], programs["bare"], programs.get("chromium")
    lines = []
    med = lambda xs: statistics.median(xs) if xs else None  # noqa: E731
    lines.append(f"start-up, exec to window mapped after load ({runs} interleaved runs each, seconds)")
    lines.append(f"  {'program':<34}{'min':>8}{'median':>8}{'max':>8}")
    for p in programs.values():
        if p.startup:
            lines.append(f"  {p.label:<34}{min(p.startup):8.3f}{med(p.startup):8.3f}{max(p.startup):8.3f}  {p.note}")
    if chrome and chrome.titled:
        t = chrome.titled
        lines.append(f"  {'chromium --app, page title shown':<34}{min(t):8.3f}{med(t):8.3f}{max(t):8.3f}  "
                     "(its window titled by the loaded page)")
    lines.append(f"  client / bare window: {ratio(med(client.startup), med(bare.startup))}   (goal <= 1.05)")
    if chrome and chrome.titled:
        lines.append(f"  client / chromium --app, page title shown: {ratio(med(client.startup), med(chrome.titled))}")
    if chrome and chrome.startup:
        lines.append(f"  client / chromium --app: {ratio(med(client.startup), med(chrome.startup))}   (goal <= 1.00)")
    lines.append("  exec to the page's request reaching the server (wall clock), medians: " +
                 ", ".join(f"{p.label} {med(p.requested):.3f}" for p in programs.values() if p.requested))
    lines.append("")
    lines.append("memory after load, PSS of the whole process tree (MiB)")
    lines.append(f"  {'program':<34}{'min':>8}{'median':>8}{'max':>8}")
    for p in programs.values():
        if p.pss:
            mib = [k / 1024 for k in p.pss]
            lines.append(f"  {p.label:<34}{min(mib):8.1f}{med(mib):8.1f}{max(mib):8.1f}")
    lines.append(f"  client / bare window: {ratio(med(client.pss), med(bare.pss))}   (goal <= 1.05)")
    if chrome and chrome.pss:
        lines.append(f"  client / chromium --app: {ratio(med(client.pss), med(chrome.pss))}   (goal <= 1.00)")
    lines.append("")
    lines.append(f"idle cost, CPU time of the tree over {idle:.0f} s with the page shown")
    for p in programs.values():
        if p.idle:
            spent, span, by_name = p.idle
            lines.append(f"  {p.label:<34}{spent:8.2f} s  ({100 * spent / span:.2f} % of one core)")
            parts = sorted(by_name.items(), key=lambda kv: -kv[1])
            lines.append("      by process: " + (", ".join(f"{name} {cpu:.2f} s" for name, cpu in parts if cpu > 0) or "-"))
    if client.idle and bare.idle:
        lines.append(f"  client / bare window: {ratio(client.idle[0], bare.idle[0])}   (goal 1.00)")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--client", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--runs", type=int, default=10, help="interleaved start-ups of each program (default 10)")
    ap.add_argument("--idle", type=float, default=60.0, help="seconds of idle measured once per program")
    ap.add_argument("--settle", type=float, default=5.0, help="seconds after the window is shown before PSS")
    ap.add_argument("--no-chromium", action="store_true", help="leave chromium --app out")
    a = ap.parse_args()
    a.runs = max(1, min(a.runs, 100))
    a.idle = max(1.0, min(a.idle, 600.0))
    a.settle = max(0.0, min(a.settle, 60.0))
    if os.geteuid() != 0:
        print("desktop bench: the sealed world needs root", file=sys.stderr)
        return 1

    from harness import World
    root = Path(tempfile.mkdtemp(prefix="zelmo-bench-"))
    try:
        with World(root / "world") as world:
            host = world.settings.service_host
            url = f"https://{host}/"
            world.serve(host, "/", PAGE)
            ident = world.settings.identifier or ".".join(reversed(host.split(".")))
            programs = {
                "client": Program("client", "client", [str(Path(a.client).resolve())]),
                # Its own folder by the same rule, so neither warms the other's.
                "bare": Program("bare", "bare engine window", [str(Path(a.bare).resolve()), url, ident + ".bare"]),
            }
            argv = None if a.no_chromium else chromium_argv(world, url, Path(world.env()["HOME"]) / "chromium")
            if argv:
                trust_in_nss(world)
                programs["chromium"] = Program("chromium", "chromium --app", argv,
                                               "(window mapped, before its content; no sandbox as root)",
                                               title=TITLE)
            elif not a.no_chromium:
                print("desktop bench: chromium is not installed; it is left out", file=sys.stderr)
            records = world.root / "records"
            # One start each first, not counted: data folders and caches
            # exist afterwards, as on every start but a user's first.
            for p in programs.values():
                one_run(world, p, records, "warm", 0, 0)
                for figures in (p.startup, p.titled, p.requested, p.pss):
                    figures.clear()
            for i in range(a.runs):
                for p in programs.values():
                    one_run(world, p, records, i, a.settle, a.idle if i == a.runs - 1 else 0)
                    print(f"  run {i + 1}/{a.runs} {p.label}: {p.startup[-1]:.3f} s, {p.pss[-1] / 1024:.1f} MiB",
                          file=sys.stderr)
            served = len(world.requests(host, "/"))
            print(table(programs, a.runs, a.idle))
            print(f"(page requests served: {served}; TLS failures: {len(world.tls_failures())})")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 3 and sys.argv[1] == "watch":
        rest = sys.argv[3:]
        wanted = None
        if rest[:1] == ["--title"] and len(rest) > 2:
            wanted, rest = rest[1], rest[2:]
        if rest[:1] == ["--"]:
            sys.exit(watch(sys.argv[2], rest[1:], wanted))
    sys.exit(main())

#!/usr/bin/python3
"""CPU of the shown, idle window on the login and home screens beside WebKitGTK's MiniBrowser showing a static
copy of the same screen (its DOM and style sheets, without the page's scripts): the CPU time of every process of
each program's tree over each --windows span (10 s and 40 s: the longer one covers a status poll), once the
screen has settled.

    idle_cpu.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 3] [--windows 10 40]
                [--settle 15] [--endless]

The static copy is served by the same HTTPS stand-in, through the same tunnel, and makes the requests the screen
makes while idle on the same schedule: /api/status read and parsed at load and every 30 s. Home's poll also asks
the core for the machine's resources, a native command with no counterpart in a browser: the launcher pays it
and the copy does not. The stand-in's log gives the count of requests each program made in each window.

MiniBrowser draws on the CPU, as the launcher's window does. A measure is refused when the page reads itself
hidden or inactive, which pauses its animations. The launcher signs in once at the HTTPS stand-in for the home
screen; the login screen is a second data folder without an account. Needs a test build (stand-in routing,
WebDriver automation). Without a display it starts itself again under xvfb-run and a session bus of its own.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from harness import Sandbox, StandIn, WebDriver, browse_sign_in, start_window_manager, wait_until  # noqa: E402
from page_test import hash_is, launcher_pid, page_ready, quit_and_wait  # noqa: E402
from play_test import MODS, publish, sign_in_to, signed_in_api  # noqa: E402
from window_bench import (LIKE_LAUNCHER_ARGS, LIKE_LAUNCHER_ENV, MINIBROWSER, ORIGIN, SNAPSHOT,  # noqa: E402
                          end_process, ensure_display, fit_view, process_name, tree, visible_window)

SCREENS = {
    "login": ("#/login", "return document.querySelector('.login-server-tag')?.textContent.includes('en ligne')"),
    "home": ("#/home", "return !!performance.getEntriesByName('ov-home-manifest-painted')[0]"),
}

# --endless puts back the motion these screens had before they came to rest: the login crest's endless wave
# and the home card's moving stripes.
ENDLESS = {
    "login": "document.querySelector('.login-crest').style.animation = 'flag-wave 6s ease-in-out infinite'",
    "home": "document.querySelectorAll('.progress-fill').forEach((n) => n.classList.add('moving'))",
}

# What each screen fetches while idle, for the static copy: login reads the status every 30 s from its first
# read; home's poll waits 30 s from the end of the last one.
STATUS_POLL = {
    "login": """const read = () => fetch('/api/status', {cache: 'no-store'}).then((r) => r.json()).catch(() => null);
read(); setInterval(read, 30000);""",
    "home": """const read = () => fetch('/api/status', {cache: 'no-store'}).then((r) => r.json()).catch(() => null)
  .then(() => setTimeout(read, 30000));
read();""",
}

# The page's own reading of whether it is shown and active (an inactive page pauses its animations).
ACTIVE = "return [document.hidden, document.documentElement.dataset.launcherInactive ?? null]"

# The kernel's run time of each thread, in nanoseconds, read this often: a thread that ends between two readings
# loses only what it ran since the last one. Clock ticks (10 ms) would round an idle process's few milliseconds
# to zero or to a whole tick.
SAMPLE_S = 0.5


def thread_ns(pid):
    """Nanoseconds on a CPU of each living thread of the process, by thread id."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            continue
    return out


def cpu_by_name(root, windows, stand_in):
    """For each span of `windows` (seconds, from one start): percent of one core used by each process of the tree,
    summed by process name, and the requests the stand-in logged in that span."""
    pids = tree(root)
    last = {p: thread_ns(p) for p in pids}
    used = dict.fromkeys(pids, 0)
    logged = len(stand_in.requests())
    start = time.monotonic()
    out = []
    for seconds in sorted(windows):
        end = start + seconds
        while True:
            # The idle span being measured, read in steps; not a wait for a condition.
            time.sleep(max(0.0, min(SAMPLE_S, end - time.monotonic())))
            for p in pids:
                now = thread_ns(p)
                used[p] += sum(ns - last[p].get(tid, 0) for tid, ns in now.items())
                last[p] = now
            if time.monotonic() >= end:
                break
        by_name = {}
        for p in pids:
            name = process_name(p)
            by_name[name] = by_name.get(name, 0.0) + 100.0 * used[p] / 1e9 / seconds
        paths = [e.get("path", "") for e in stand_in.requests()[logged:] if e.get("method") != "CONNECT"]
        out.append((by_name, paths))
    return out


def describe(by_name):
    return ", ".join(f"{name} {pct:.2f}%" for name, pct in sorted(by_name.items(), key=lambda x: -x[1]))


def launcher_idle(binary, env, screen, opts, stand_in):
    """Starts the launcher, waits for the screen, lets it settle, measures; answers (cpu, snapshot)."""
    route, ready = SCREENS[screen]
    wd, pid = WebDriver(env), None
    try:
        wd.start(binary)
        page_ready(wd)
        if not hash_is(wd, route):
            wd.execute("location.hash = arguments[0]", route)
        wait_until(lambda: hash_is(wd, route) and wd.execute(ready), 120, f"the {screen} screen")
        pid = launcher_pid()
        if opts.endless:
            wd.execute(ENDLESS[screen])
        # Start-up work is not the idle state: its fetches, the splash's end, and WebKit's release of the script
        # context that the start-up's commands used, which comes 10 s after the last of them.
        time.sleep(opts.settle)
        cpu = cpu_by_name(pid, opts.windows, stand_in)
        hidden, inactive = wd.execute(ACTIVE)
        if hidden or inactive == "true":
            raise RuntimeError(f"the {screen} screen was hidden or inactive while measured")
        return cpu, wd.execute(SNAPSHOT)
    finally:
        quit_and_wait(wd, pid)


def minibrowser_idle(url, env, opts, stand_in):
    # Drawn on the CPU, as the launcher's window is, and through the stand-in's tunnel.
    env = dict(env, **LIKE_LAUNCHER_ENV)
    args = [*LIKE_LAUNCHER_ARGS, f"--proxy=http://127.0.0.1:{stand_in.proxy}", "--ignore-tls-errors", url]
    process = subprocess.Popen([MINIBROWSER, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = wait_until(lambda: visible_window(process.pid), 60, "a window of MiniBrowser")
        # The page's view at the launcher's window size, so both paint the same pixels.
        fit_view(wid, wait_until)
        time.sleep(opts.settle)
        return cpu_by_name(process.pid, opts.windows, stand_in)
    finally:
        end_process(process)


PAGE_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
              ".png": "image/png", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".ico": "image/x-icon"}


def serve_snapshot(stand_in, api, dist, screen, snapshot):
    """The screen's DOM and style sheets, with the script of its idle requests, served by the stand-in beside the
    built page's own files (so its images and fonts load); answers the copy's address."""
    folder = stand_in.root
    shutil.copytree(dist, folder, dirs_exist_ok=True)
    head, body, css = snapshot
    with open(os.path.join(folder, f"{screen}.css"), "w", encoding="utf-8") as f:
        f.write(css)
    with open(os.path.join(folder, f"{screen}.js"), "w", encoding="utf-8") as f:
        f.write(STATUS_POLL[screen])
    with open(os.path.join(folder, f"{screen}.html"), "w", encoding="utf-8") as f:
        f.write(f'<!doctype html><html lang="fr"><head>{head}<link rel="stylesheet" href="{screen}.css"></head>'
                f'<body>{body}<script src="{screen}.js"></script></body></html>')
    routes = []
    for base, _, names in os.walk(folder):
        for name in names:
            kind = PAGE_TYPES.get(os.path.splitext(name)[1])
            if kind:
                routes.append({"path": "/" + os.path.relpath(os.path.join(base, name), folder), "action": "file",
                               "content_type": kind})
    stand_in.script(api, routes)
    return f"https://api.ombrel-vale.test/{screen}.html"


def count_of(paths):
    status = sum(1 for p in paths if p.split("?")[0] == "/api/status")
    others = sorted({p for p in paths if p.split("?")[0] != "/api/status"})
    return f"{len(paths)} requests ({status} of /api/status{'; also ' + ', '.join(others) if others else ''})"


def spread(values):
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--windows", type=float, nargs="+", default=[10.0, 40.0])
    parser.add_argument("--settle", type=float, default=15.0)
    parser.add_argument("--endless", action="store_true", help="put back the endless motion, for comparison")
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    signed, fresh = Sandbox(), Sandbox()
    api = signed_in_api()
    stand_in = StandIn(signed, ORIGIN, api)
    windows = sorted(opts.windows)
    totals = {(s, w): ([], []) for s in SCREENS for w in windows}
    try:
        publish(stand_in, "1.0.0", MODS)
        browse_sign_in(signed, stand_in)
        envs = {"home": signed.env(**stand_in.environment), "login": fresh.env(**stand_in.environment)}
        wd = WebDriver(envs["home"])
        wd.start(opts.binary)
        sign_in_to(wd, "#/home")
        quit_and_wait(wd, launcher_pid())

        for run in range(opts.runs):
            for screen in SCREENS:
                ours, snapshot = launcher_idle(opts.binary, envs[screen], screen, opts, stand_in)
                url = serve_snapshot(stand_in, api, opts.dist, screen, snapshot)
                theirs = minibrowser_idle(url, fresh.env(), opts, stand_in)
                stand_in.script(api)
                for seconds, (o, o_paths), (t, t_paths) in zip(windows, ours, theirs):
                    totals[(screen, seconds)][0].append(sum(o.values()))
                    totals[(screen, seconds)][1].append(sum(t.values()))
                    print(f"run {run + 1} {screen} {seconds:.0f} s: launcher {sum(o.values()):.2f}% ({describe(o)}; "
                          f"{count_of(o_paths)}); MiniBrowser {sum(t.values()):.2f}% ({describe(t)}; "
                          f"{count_of(t_paths)})", flush=True)
    finally:
        stand_in.stop()
        wm.terminate()
        signed.cleanup()
        fresh.cleanup()

    load = os.getloadavg()
    for (screen, seconds), (ours, theirs) in totals.items():
        ratios = [o / t if t > 0 else float("inf") for o, t in zip(ours, theirs)]
        print(f"{screen}, {seconds:.0f} s idle: % of one core, min / median / max of {opts.runs}: launcher "
              f"{spread(ours)}, MiniBrowser on the static copy {spread(theirs)}; ratio {spread(ratios)} "
              f"(target <= 1.5)")
    print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()

"""CPU of the shown, idle window on the login and home screens beside WebKitGTK's MiniBrowser showing a static
copy of the same screen (its DOM and style sheets, without scripts) over loopback HTTP: the CPU time of every
process of each program's tree over --idle seconds, once the screen has settled.

    idle_cpu.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 3] [--idle 10] [--settle 8]
                [--endless]

MiniBrowser draws on the CPU, as the launcher's window does. A measure is refused when the page reads itself
hidden or inactive, which pauses its animations. The launcher signs in once at the HTTPS stand-in for the home screen; the login screen is a second data folder
without an account. Needs a test build (stand-in routing, WebDriver automation). Without a display it starts
itself again under xvfb-run and a session bus of its own.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from harness import Sandbox, StandIn, WebDriver, browse_sign_in, start_window_manager, wait_until  # noqa: E402
from page_server import PageServer  # noqa: E402
from page_test import hash_is, launcher_pid, page_ready, quit_and_wait  # noqa: E402
from play_test import MODS, publish, sign_in_to, signed_in_api  # noqa: E402
from window_bench import (MINIBROWSER, ORIGIN, SNAPSHOT, end_process, ensure_display, process_name,  # noqa: E402
                          tree, visible_window, write_snapshot)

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


def cpu_by_name(root, seconds):
    """Percent of one core used by each process of the tree over `seconds`, summed by process name."""
    pids = tree(root)
    last = {p: thread_ns(p) for p in pids}
    used = dict.fromkeys(pids, 0)
    end = time.monotonic() + seconds
    while True:
        # The idle span being measured, read in steps; not a wait for a condition.
        time.sleep(max(0.0, min(SAMPLE_S, end - time.monotonic())))
        for p in pids:
            now = thread_ns(p)
            used[p] += sum(ns - last[p].get(tid, 0) for tid, ns in now.items())
            last[p] = now
        if time.monotonic() >= end:
            break
    out = {}
    for p in pids:
        name = process_name(p)
        out[name] = out.get(name, 0.0) + 100.0 * used[p] / 1e9 / seconds
    return out


def describe(by_name):
    return ", ".join(f"{name} {pct:.2f}%" for name, pct in sorted(by_name.items(), key=lambda x: -x[1]))


def launcher_idle(binary, env, screen, opts):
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
        time.sleep(opts.settle)  # start-up work (fetches, the splash's end) is not the idle state
        cpu = cpu_by_name(pid, opts.idle)
        hidden, inactive = wd.execute(ACTIVE)
        if hidden or inactive == "true":
            raise RuntimeError(f"the {screen} screen was hidden or inactive while measured")
        return cpu, wd.execute(SNAPSHOT)
    finally:
        quit_and_wait(wd, pid)


def minibrowser_idle(url, env, opts):
    # Drawn on the CPU, as the launcher's window is.
    env = dict(env, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    process = subprocess.Popen([MINIBROWSER, url], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: visible_window(process.pid), 60, "a window of MiniBrowser")
        time.sleep(opts.settle)
        return cpu_by_name(process.pid, opts.idle)
    finally:
        end_process(process)


def spread(values):
    return f"{min(values):.2f} / {statistics.median(values):.2f} / {max(values):.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--idle", type=float, default=10.0)
    parser.add_argument("--settle", type=float, default=8.0)
    parser.add_argument("--endless", action="store_true", help="put back the endless motion, for comparison")
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    signed, fresh = Sandbox(), Sandbox()
    stand_in = StandIn(signed, ORIGIN, signed_in_api())
    totals = {s: ([], []) for s in SCREENS}
    try:
        publish(stand_in, "1.0.0", MODS)
        browse_sign_in(signed, stand_in)
        envs = {"home": signed.env(**stand_in.environment), "login": fresh.env(**stand_in.environment)}
        wd = WebDriver(envs["home"])
        wd.start(opts.binary)
        sign_in_to(wd, "#/home")
        quit_and_wait(wd, launcher_pid())

        folder = os.path.join(signed.root, "snapshot")
        for run in range(opts.runs):
            for screen in SCREENS:
                ours, snapshot = launcher_idle(opts.binary, envs[screen], screen, opts)
                write_snapshot(folder, opts.dist, screen, snapshot)
                with PageServer(folder) as server:
                    theirs = minibrowser_idle(server.url.replace("index.html", f"{screen}.html"),
                                              fresh.env(), opts)
                totals[screen][0].append(sum(ours.values()))
                totals[screen][1].append(sum(theirs.values()))
                print(f"run {run + 1} {screen}: launcher {sum(ours.values()):.2f}% ({describe(ours)}); "
                      f"MiniBrowser {sum(theirs.values()):.2f}% ({describe(theirs)})", flush=True)
    finally:
        stand_in.stop()
        wm.terminate()
        signed.cleanup()
        fresh.cleanup()

    load = os.getloadavg()
    for screen, (ours, theirs) in totals.items():
        o, t = statistics.median(ours), statistics.median(theirs)
        ratio = o / t if t > 0 else float("inf")
        print(f"{screen}: CPU over {opts.idle:.0f} s idle, % of one core, min / median / max of {opts.runs}: "
              f"launcher {spread(ours)}, MiniBrowser on the static copy {spread(theirs)}; "
              f"ratio of medians {ratio:.2f} (target <= 1.5)")
    print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()

"""Memory of the shown, idle window beside WebKitGTK's MiniBrowser set up like the launcher (no compositing, no
page cache) showing a static copy of the same screen (the login screen's DOM and style sheets, beside the built
page's images) over loopback HTTP: the PSS (smaps_rollup) of the program and every process below it, 60 s after
its window shows. Outside the launcher the built page cannot load its stores and would show its failure screen
instead, so the copy is taken from the launcher first.

    idle_memory.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 3] [--settle 60]

Needs a test build (its tray hook ends the launcher, WebDriver automation for the copy). Without a display it
starts itself again under xvfb-run and a session bus of its own.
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
from cold_start import snapshot_login  # noqa: E402
from harness import Sandbox, StandIn, activate_action, gvariant_string, start_window_manager, wait_until  # noqa: E402
from page_server import PageServer  # noqa: E402
from window_bench import (LIKE_LAUNCHER_ARGS, LIKE_LAUNCHER_ENV, MINIBROWSER, ORIGIN, end_process,  # noqa: E402
                          ensure_display, fresh_env, process_name, tree, visible_window, write_snapshot)


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure(args, env, settle, stop):
    """Starts the program, waits until a window of it shows, then `settle` seconds; answers the PSS in KiB of
    each process of its tree, by name."""
    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: visible_window(process.pid), 60, f"a window of {os.path.basename(args[0])}")
        time.sleep(settle)  # the idle state being measured, not a wait for a condition
        by_name = {}
        for pid in tree(process.pid):
            name = process_name(pid)
            by_name[name] = by_name.get(name, 0) + pss_kib(pid)
        return by_name
    finally:
        end_process(process, stop)


def quit_launcher(process):
    if activate_action("test-tray-menu", gvariant_string("quit")).returncode != 0:
        process.terminate()


def describe(by_name):
    return ", ".join(f"{name} {kib / 1024:.0f}" for name, kib in sorted(by_name.items(), key=lambda x: -x[1]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=60.0)
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    ours, theirs = [], []
    sandbox = Sandbox()
    try:
        stand_in = StandIn(sandbox, ORIGIN, {"status": {"online": False}})
        try:
            snapshot = snapshot_login(opts.binary, stand_in, sandbox)
        finally:
            stand_in.stop()
        folder = os.path.join(sandbox.root, "snapshot")
        write_snapshot(folder, opts.dist, "snapshot", snapshot)
        with PageServer(folder) as server:
            url = server.url.replace("index.html", "snapshot.html")
            # Taking turns, so drift of the machine weighs on both alike.
            for i in range(opts.runs):
                root, env = fresh_env()
                a = measure([opts.binary], env, opts.settle, quit_launcher)
                shutil.rmtree(root, ignore_errors=True)
                root, env = fresh_env(**LIKE_LAUNCHER_ENV)
                b = measure([MINIBROWSER, *LIKE_LAUNCHER_ARGS, url], env, opts.settle, lambda p: p.terminate())
                shutil.rmtree(root, ignore_errors=True)
                print(f"run {i + 1}: launcher {sum(a.values()) / 1024:.0f} MiB ({describe(a)}); "
                      f"MiniBrowser {sum(b.values()) / 1024:.0f} MiB ({describe(b)})", flush=True)
                ours.append(sum(a.values()))
                theirs.append(sum(b.values()))
    finally:
        sandbox.cleanup()
        wm.terminate()
    o, t = statistics.median(ours) / 1024, statistics.median(theirs) / 1024
    ratios = sorted(a / b for a, b in zip(ours, theirs))
    load = os.getloadavg()
    print(f"idle PSS {opts.settle:.0f} s after the window shows: launcher {o:.0f} MiB, MiniBrowser like-configured "
          f"{t:.0f} MiB (medians of {opts.runs}); ratio min {ratios[0]:.2f} median {statistics.median(ratios):.2f} "
          f"max {ratios[-1]:.2f} (target <= 1.0); load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} "
          f"on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()

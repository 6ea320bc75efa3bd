#!/usr/bin/python3
"""Cold start as the player sees it: from process start to the login screen painted on the screen, read from the
screen's pixels, beside WebKitGTK's MiniBrowser set up like the launcher (no compositing, no page cache) showing
a static copy of the same login screen over loopback HTTP.

    cold_start.py --binary BUILD/ombrel-vale-launcher [--runs 3] [--watch 10] [--frames DIR]

Both sides are read the same way: the screen is captured over and over for --watch seconds from the process's
start; the picture it ends on (tiles still changing in its last two seconds, such as a blinking caret, are left
out) is the finished screen, and the time is that of the first capture from which every capture shows it. Both
run with GTK's reduced motion (the page then stops its endless decorative animations), so that screen is one
picture.
--frames keeps the distinct captures of the first run of each side as PNG files, to look at what the player sees
on the way. Needs a test build (stand-in routing, WebDriver automation for the snapshot). Without a display it
starts itself again under xvfb-run and a session bus of its own.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from harness import Sandbox, StandIn, WebDriver, start_window_manager, wait_until  # noqa: E402
from page_server import PageServer  # noqa: E402
from page_test import launcher_pid, quit_and_wait  # noqa: E402
from window_bench import (LIKE_LAUNCHER_ARGS, LIKE_LAUNCHER_ENV, MINIBROWSER, ORIGIN, SNAPSHOT,  # noqa: E402
                          end_process, ensure_display, fresh_env, write_snapshot)

TILE_W, TILE_H = 64, 25


def still_config(folder):
    """A GTK configuration that asks for reduced motion: the page's endless decorative animations stop on both
    sides, so the finished screen is one picture."""
    os.makedirs(os.path.join(folder, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(folder, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=0\n")
    return folder
SETTLED_S = 2.0

LOGIN_SHOWN = ("return location.hash.startsWith('#/login') && !!document.querySelector('.login-layout') "
               "&& document.fonts.status === 'loaded'")


class Screen:
    """Captures of the whole screen, reduced to one checksum per tile."""

    def __init__(self):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        Gdk.init([])
        self.gdk = Gdk
        self.root = Gdk.get_default_root_window()
        self.width, self.height = self.root.get_width(), self.root.get_height()

    def grab(self):
        return self.gdk.pixbuf_get_from_window(self.root, 0, 0, self.width, self.height)

    def tiles(self, pixbuf):
        data, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
        step = TILE_W * n
        row_bytes = self.width * n
        columns = (self.width + TILE_W - 1) // TILE_W
        sums = []
        for band in range(0, self.height, TILE_H):
            crc = [0] * columns
            for y in range(band, min(band + TILE_H, self.height)):
                start = y * stride
                for c in range(columns):
                    a = start + c * step
                    crc[c] = zlib.crc32(data[a:min(a + step, start + row_bytes)], crc[c])
            sums.extend(crc)
        return tuple(sums)


def watch(screen, args, env, seconds, keep=None, log=None):
    """Starts the program and captures the screen for `seconds`; answers the time from the start to the first
    capture from which the finished screen stays shown, or None when it never settles."""
    frames = []
    kept = []
    start = time.perf_counter()
    out = open(log, "w") if log else subprocess.DEVNULL
    process = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        while time.perf_counter() - start < seconds:
            t0 = time.perf_counter()
            pixbuf = screen.grab()
            t1 = time.perf_counter()
            sums = screen.tiles(pixbuf)
            if keep is not None and (not kept or kept[-1][1] != sums):
                kept.append(((t0 + t1) / 2 - start, sums, pixbuf))
            frames.append(((t0 + t1) / 2 - start, sums))
    finally:
        end_process(process)
    end = frames[-1][0]
    last = [f for f in frames if f[0] >= end - SETTLED_S]
    final = last[-1][1]
    moving = {i for f in last for i, s in enumerate(f[1]) if s != final[i]}
    same = lambda sums: all(s == final[i] for i, s in enumerate(sums) if i not in moving)  # noqa: E731
    shown = None
    for t, sums in reversed(frames):
        if not same(sums):
            break
        shown = t
    if keep is not None:
        os.makedirs(keep, exist_ok=True)
        for t, _, pixbuf in kept:
            pixbuf.savev(os.path.join(keep, f"{os.path.basename(args[0])}-{t * 1000:06.0f}ms.png"), "png", [], [])
    if shown is not None and shown > end - SETTLED_S:
        return None  # still changing at the end of the watch
    return shown


def snapshot_login(binary, stand_in, sandbox):
    wd = WebDriver(sandbox.env(**stand_in.environment))
    pid = None
    try:
        wd.start(binary)
        wait_until(lambda: wd.execute(LOGIN_SHOWN), 60, "the login screen")
        time.sleep(1.0)  # its status answer and images, as the finished screen shows them
        pid = launcher_pid()
        return wd.execute(SNAPSHOT)
    finally:
        quit_and_wait(wd, pid)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--watch", type=float, default=10.0)
    parser.add_argument("--frames", default=None)
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    sandbox = Sandbox()
    stand_in = StandIn(sandbox, ORIGIN, {"status": {"online": True, "ping": 12, "version": "1.21.1",
                                                    "players": {"online": 3, "max": 50}}})
    try:
        head, body, css = snapshot_login(opts.binary, stand_in, sandbox)
        folder = os.path.join(sandbox.root, "snapshot")
        write_snapshot(folder, os.path.join(os.path.dirname(opts.binary), "web", "dist"), "snapshot", (head, body, css))

        screen = Screen()
        ours, theirs = [], []
        with PageServer(folder) as server:
            url = server.url.replace("index.html", "snapshot.html")
            # Taking turns, so that drift of the machine weighs on both alike; the first pair warms the caches.
            for run in range(opts.runs + 1):
                keep = opts.frames if run == 1 else None
                data = tempfile.mkdtemp(prefix="ov-cold-", dir=sandbox.root)
                env = sandbox.env(XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(data, "cache"),
                                  XDG_CONFIG_HOME=still_config(os.path.join(data, "config")), **stand_in.environment)
                a = watch(screen, [opts.binary], env, opts.watch, keep, os.path.join(data, "launcher.out"))
                root, env = fresh_env(**LIKE_LAUNCHER_ENV)
                still_config(env["XDG_CONFIG_HOME"])
                b = watch(screen, [MINIBROWSER, *LIKE_LAUNCHER_ARGS, url], env, opts.watch, keep)
                shutil.rmtree(root, ignore_errors=True)
                if a is None or b is None:
                    raise SystemExit(f"run {run}: the screen was still changing after {opts.watch} s "
                                     f"(launcher {a}, MiniBrowser {b}); give a longer --watch")
                print(f"run {run}{' (warm-up)' if run == 0 else ''}: launcher {a * 1000:.0f} ms, "
                      f"MiniBrowser {b * 1000:.0f} ms, ratio {a / b:.2f}", flush=True)
                if run > 0:
                    ours.append(a)
                    theirs.append(b)
    finally:
        stand_in.stop()
        wm.terminate()
        sandbox.cleanup()

    ratios = sorted(a / b for a, b in zip(ours, theirs))
    o, t = statistics.median(ours), statistics.median(theirs)
    load = os.getloadavg()
    print(f"process start to the login screen painted: launcher {o * 1000:.0f} ms, MiniBrowser like-configured "
          f"{t * 1000:.0f} ms for its static copy (medians of {opts.runs}); ratio min {ratios[0]:.2f} median "
          f"{statistics.median(ratios):.2f} max {ratios[-1]:.2f} (target <= 1.0); "
          f"load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()

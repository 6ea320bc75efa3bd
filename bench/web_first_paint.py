#!/usr/bin/python3
"""The home screen's first paint and the switch to the modpack screen in the real window, beside the same DOM
shown as static HTML: MiniBrowser, set up like the launcher (no compositing, no page cache) and started afresh
for each run as the launcher is, loading a snapshot of the home DOM and its style sheet from the same stand-in
through the same tunnel, whose script fetches and parses the same manifest before it inserts its DOM (timed from
that script's start, as the launcher's page is loaded when its figure starts); and the modpack screen's DOM
inserted as static HTML in the same page, with the title bar and the side bar's entries set as the switch sets
them; both at rest, and each first in every other run.

    web_first_paint.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 7] [--files 2000]

The launcher signs in once at the HTTPS stand-in, which then serves a signed manifest of --files files; each run
starts the launcher again and reads the page's marks from the splash's end to the home screen painted with its
manifest, and from the page's readiness, as the static side counts from its script's start: that figure holds
the splash's hold of about 370 ms, which the page must show, and during which its manifest arrives. Needs a test build (stand-in routing, WebDriver automation). Without a display it starts itself again
under xvfb-run and a session bus of its own.
"""

import argparse
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from harness import Sandbox, StandIn, WebDriver, browse_sign_in, start_window_manager, wait_until  # noqa: E402
from page_test import launcher_pid, page_ready, quit_and_wait  # noqa: E402
from play_test import publish, sign_in_to, signed_in_api  # noqa: E402
from window_bench import (LIKE_LAUNCHER_ARGS, LIKE_LAUNCHER_ENV, MINIBROWSER, ORIGIN, SNAPSHOT,  # noqa: E402
                          ensure_display)

# The pause before each side of the switch, past the home screen's opening work.
REST_S = 1.5

# Set once the frame after the call has been painted: the same rule as the page's own marks.
AFTER_PAINT = "requestAnimationFrame(() => setTimeout(() => {BODY}, 0));"

# From the splash's end, the request's times, and from the page's readiness (its stores loaded, the splash about
# to show) to the paint and to the splash's end.
HOME_MARKS = """
const get = (n) => performance.getEntriesByName(n)[0];
const end = get('ov-splash-end'), painted = get('ov-home-manifest-painted'), ready = get('ov-frontend-ready');
if (!end || !painted || !ready) return null;
const asked = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/manifest?platform=')).pop();
return [painted.startTime - end.startTime, asked ? asked.startTime - end.startTime : -1,
        asked ? asked.responseEnd - end.startTime : -1, painted.startTime - ready.startTime,
        end.startTime - ready.startTime];
"""

# Answers once the screen shows its rows and that frame is painted; `start` runs first.
SWITCH = """
const done = arguments[arguments.length - 1];
const ready = () => document.querySelectorAll('[data-testid=modpack-screen] .files-table tbody tr').length >= arguments[0];
const t0 = performance.now();
const finish = () => { AFTER };
const observer = new MutationObserver(() => { if (ready()) { observer.disconnect(); finish(); } });
observer.observe(document.body, { childList: true, subtree: true });
START
if (ready()) { observer.disconnect(); finish(); }
""".replace("AFTER", AFTER_PAINT.replace("{BODY}", "done(performance.now() - t0)"))

TO_MODPACK = SWITCH.replace("START", "location.hash = '#/modpack';")
# The title bar and the side bar's entries as the switch left them, beside the screen's DOM.
STATIC_INSERT = SWITCH.replace("START", "const host = document.querySelector('[data-testid=home-screen]');"
                                        "window.__ovHome = host; window.__ovHomeBar = ["
                                        "document.querySelector('.titlebar .crumbs').textContent,"
                                        "[...document.querySelectorAll('.sidebar .nav-item')].map((e) => e.className)];"
                                        "const box = document.createElement('div'); box.innerHTML = arguments[1];"
                                        "host.replaceWith(box.firstElementChild);"
                                        "document.querySelector('.titlebar .crumbs').textContent = arguments[2];"
                                        "document.querySelectorAll('.sidebar .nav-item')"
                                        ".forEach((e, i) => { e.className = arguments[3][i]; });")
# Puts the home screen the static insert replaced back, with the title bar and side bar it had.
STATIC_REMOVE = ("document.querySelector('[data-testid=modpack-screen]').replaceWith(window.__ovHome);"
                 "document.querySelector('.titlebar .crumbs').textContent = window.__ovHomeBar[0];"
                 "document.querySelectorAll('.sidebar .nav-item').forEach((e, i) => { e.className = window.__ovHomeBar[1][i]; });")
SWITCHED = ("return [document.querySelector('[data-testid=modpack-screen]').outerHTML,"
            " document.querySelector('.titlebar .crumbs').textContent,"
            " [...document.querySelectorAll('.sidebar .nav-item')].map((e) => e.className)]")


# The static side's work before its DOM: the same request the home screen sends, and the parse of its answer.
STATIC_LOAD = """
performance.mark('snapshot-start');
fetch('/api/manifest?platform=linux-x64', {cache: 'no-store'}).then((r) => r.text()).then((text) => {
  const manifest = JSON.parse(text).data;
  if (!manifest || !Array.isArray(manifest.files)) throw new Error('no manifest');
  document.body.replaceChildren(document.getElementById('snapshot').content);
  MARK
}).catch((e) => { document.title = 'failed: ' + e; });
"""

# From the snapshot's script starting, as the launcher's figure starts with its page loaded.
STATIC_MARKS = """
const start = performance.getEntriesByName('snapshot-start')[0];
const m = performance.getEntriesByName('snapshot-painted')[0];
if (!start || !m) return null;
const asked = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/manifest')).pop();
return [m.startTime - start.startTime, asked ? asked.startTime - start.startTime : -1,
        asked ? asked.responseEnd - start.startTime : -1];
"""


def minibrowser_paint(wd, url):
    """Navigates MiniBrowser to the snapshot; answers the time from its script's start to its painted mark, and
    when it asked for the manifest and had its answer."""
    wd.navigate(url)
    return wait_until(lambda: wd.execute(STATIC_MARKS), 60, "the snapshot's paint mark")


def start_minibrowser(env, proxy_port):
    wd = WebDriver(env)
    args = ["--automation", *LIKE_LAUNCHER_ARGS, f"--proxy=http://127.0.0.1:{proxy_port}", "--ignore-tls-errors"]
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": MINIBROWSER, "args": args}}}}
    wd.session = wd._request("POST", "/session", caps, timeout=120)["sessionId"]
    return wd


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--files", type=int, default=2000)
    opts = parser.parse_args()

    ensure_display()

    wm = start_window_manager()
    sandbox = Sandbox()
    api = signed_in_api()
    stand_in = StandIn(sandbox, ORIGIN, api)
    try:
        files = {f"mods/mod{i:04d}-1.{i % 7}.{i % 11}.jar": b"m%d" % i for i in range(opts.files)}
        publish(stand_in, "1.0.0", files)
        browse_sign_in(sandbox, stand_in)
        env = sandbox.env(**stand_in.environment)
        wd = WebDriver(env)
        wd.start(opts.binary)
        sign_in_to(wd, "#/home")
        quit_and_wait(wd, launcher_pid())

        first, asked, answered, switch, snapshot, static, captured = [], [], [], [], None, [], None
        from_ready, hold = [], []
        for run in range(opts.runs + 1):  # the first run warms the caches
            wd, pid = WebDriver(env), None
            try:
                wd.start(opts.binary)
                page_ready(wd)
                home = wait_until(lambda: wd.execute(HOME_MARKS), 120, "the home screen painted with its manifest")
                if snapshot is None:
                    snapshot = wd.execute(SNAPSHOT)
                wd._request("POST", wd._s("/timeouts"), {"script": 120000})
                # Both sides at rest, and in turn first: the one that goes first meets the modpack DOM's styles,
                # fonts and images cold.
                time.sleep(REST_S)
                if run % 2 == 1:
                    inserted = wd.execute_async(STATIC_INSERT, 80, *captured)
                    wd.execute(STATIC_REMOVE, *captured[1:])
                    time.sleep(REST_S)
                    moved = wd.execute_async(TO_MODPACK, 80)
                    captured = wd.execute(SWITCHED)
                else:
                    moved = wd.execute_async(TO_MODPACK, 80)
                    captured = wd.execute(SWITCHED)
                    wd.execute("location.hash = '#/home'")
                    wait_until(lambda: wd.execute("return !!document.querySelector('[data-testid=home-screen]')"),
                               60, "the home screen again")
                    time.sleep(REST_S)
                    inserted = wd.execute_async(STATIC_INSERT, 80, *captured)
                if run > 0:
                    first.append(home[0])
                    asked.append(home[1])
                    answered.append(home[2])
                    from_ready.append(home[3])
                    hold.append(home[4])
                    switch.append(moved)
                    static.append(inserted)
                pid = launcher_pid()
            finally:
                quit_and_wait(wd, pid)

        head, body, css = snapshot
        # Served by the stand-in itself beside the built page's own files, so the images and fonts load as in the
        # window and the manifest is a request to the same origin, through the same tunnel as the launcher's.
        folder = stand_in.root
        shutil.copytree(opts.dist, folder, dirs_exist_ok=True)
        with open(os.path.join(folder, "snapshot.css"), "w", encoding="utf-8") as f:
            f.write(css)
        with open(os.path.join(folder, "snapshot.js"), "w", encoding="utf-8") as f:
            f.write(STATIC_LOAD.replace("MARK", AFTER_PAINT.replace("{BODY}", "performance.mark('snapshot-painted')")))
        with open(os.path.join(folder, "snapshot.html"), "w", encoding="utf-8") as f:
            f.write(f'<!doctype html><html lang="fr"><head>{head}<link rel="stylesheet" href="snapshot.css"></head>'
                    f'<body><template id="snapshot">{body}</template><script src="snapshot.js"></script></body></html>')
        types = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css",
                 ".png": "image/png", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".json": "application/json"}
        routes = []
        for base, _, names in os.walk(folder):
            for name in names:
                kind = types.get(os.path.splitext(name)[1])
                if kind:
                    path = "/" + os.path.relpath(os.path.join(base, name), folder)
                    routes.append({"path": path, "action": "file", "content_type": kind})
        stand_in.script(api, routes)
        theirs, their_asked, their_answered = [], [], []
        env = sandbox.env(**LIKE_LAUNCHER_ENV)
        # A browser of its own for each run, as each launcher run starts afresh: a web process kept across runs
        # would paint with the fonts, styles and images the runs before it resolved.
        for run in range(opts.runs + 1):
            mb = start_minibrowser(env, stand_in.proxy)
            try:
                t = minibrowser_paint(mb, f"https://api.ombrel-vale.test/snapshot.html?run={run}")
            finally:
                mb.quit()
            if run > 0:
                theirs.append(t[0])
                their_asked.append(t[1])
                their_answered.append(t[2])
    finally:
        stand_in.stop()
        wm.terminate()
        sandbox.cleanup()

    o, t = statistics.median(first), statistics.median(theirs)
    ratios = sorted(a / b for a, b in zip(first, theirs))
    load = os.getloadavg()
    print(f"home painted with its manifest ({opts.files} files): launcher {o:.0f} ms from the splash's end, "
          f"MiniBrowser like-configured {t:.0f} ms from its script's start for the static snapshot that fetches and "
          f"parses the same manifest first (medians of {opts.runs}); ratio min {ratios[0]:.2f} median "
          f"{statistics.median(ratios):.2f} max {ratios[-1]:.2f}; load {load[0]:.1f} {load[1]:.1f} "
          f"{load[2]:.1f} on {os.cpu_count()} cores")
    r, h = statistics.median(from_ready), statistics.median(hold)
    ready_ratios = sorted(a / b for a, b in zip(from_ready, theirs))
    print(f"  counted from the same moment on both sides: launcher {r:.0f} ms from the page's readiness, MiniBrowser "
          f"{t:.0f} ms from its script's start; ratio min {ready_ratios[0]:.2f} median "
          f"{statistics.median(ready_ratios):.2f} max {ready_ratios[-1]:.2f} (target <= 1.5)")
    print(f"  of which the splash's hold (it ends about 370 ms after it is first drawn, the manifest being fetched "
          f"behind it) {h:.0f} ms, {h / t:.2f} of the ratio; the figure from the splash's end above leaves it out")
    print(f"  manifest request: the launcher asked at {statistics.median(asked):.0f} ms and had its answer at "
          f"{statistics.median(answered):.0f} ms; MiniBrowser asked at {statistics.median(their_asked):.0f} ms and "
          f"had its answer at {statistics.median(their_answered):.0f} ms")
    s, i = statistics.median(switch), statistics.median(static)
    per_run = sorted(a / b for a, b in zip(switch, static))
    print(f"home to modpack screen: {s:.1f} ms, the same DOM inserted as static HTML {i:.1f} ms "
          f"(medians of {opts.runs}); ratio {s / i:.2f} (per run min {per_run[0]:.2f}, max {per_run[-1]:.2f}; "
          f"target <= 1.5)")


if __name__ == "__main__":
    main()

"""The home screen's first paint and the switch to the modpack screen in the real window, beside the same DOM
shown as static HTML: MiniBrowser painting a snapshot of the home DOM and its style sheet over loopback HTTP,
and the modpack screen's DOM inserted as static HTML in the same page.

    web_first_paint.py --binary BUILD/ombrel-vale-launcher --dist BUILD/web/dist [--runs 7] [--files 2000]

The launcher signs in once at the HTTPS stand-in, which then serves a signed manifest of --files files; each run
starts the launcher again and reads the page's marks from the splash's end to the home screen painted with its
manifest. Needs a test build (stand-in routing, WebDriver automation). Without a display it starts itself again
under xvfb-run and a session bus of its own.
"""

import argparse
import json
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "gui"))
sys.path.insert(0, HERE)
from harness import Sandbox, StandIn, WebDriver, browse_sign_in, start_window_manager, wait_until  # noqa: E402
from page_server import PageServer  # noqa: E402
from page_test import launcher_pid, page_ready, quit_and_wait  # noqa: E402
from play_test import publish, sign_in_to, signed_in_api  # noqa: E402
from window_bench import MINIBROWSER, ensure_display  # noqa: E402

with open(os.path.join(HERE, "..", "app_config", "settings.test.json"), encoding="utf-8") as _f:
    ORIGIN = json.load(_f)["web"]["uri_scheme"] + "://localhost"

# Set once the frame after the call has been painted: the same rule as the page's own marks.
AFTER_PAINT = "requestAnimationFrame(() => setTimeout(() => {BODY}, 0));"

HOME_MARKS = """
const get = (n) => performance.getEntriesByName(n)[0];
const end = get('ov-splash-end'), painted = get('ov-home-manifest-painted');
if (!end || !painted) return null;
const asked = performance.getEntriesByType('resource').filter((r) => r.name.includes('/api/manifest?platform=')).pop();
return [painted.startTime - end.startTime, asked ? asked.startTime - end.startTime : -1,
        asked ? asked.responseEnd - end.startTime : -1];
"""

# The home DOM without its scripts and links (the page's policy refuses the outside font service anyway), and
# the text of every style sheet the page applies.
SNAPSHOT = """
const clone = document.documentElement.cloneNode(true);
clone.querySelectorAll('script, link[rel=modulepreload]').forEach((n) => n.remove());
clone.querySelector('head').querySelectorAll('link, style').forEach((n) => n.remove());
const css = [...document.styleSheets].map((s) => { try { return [...s.cssRules].map((r) => r.cssText).join('\\n'); }
  catch { return ''; } }).join('\\n');
return [clone.querySelector('head').innerHTML, clone.querySelector('body').innerHTML, css];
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
STATIC_INSERT = SWITCH.replace("START", "const host = document.querySelector('[data-testid=home-screen]');"
                                        "const box = document.createElement('div'); box.innerHTML = arguments[1];"
                                        "host.replaceWith(box.firstElementChild);")


def minibrowser_paint(wd, url):
    """Navigates MiniBrowser to the snapshot and answers the time from navigation to its painted mark."""
    wd.navigate(url)
    return wait_until(lambda: wd.execute(
        "const m = performance.getEntriesByName('snapshot-painted')[0]; return m ? m.startTime : null;"), 60,
        "the snapshot's paint mark")


def start_minibrowser(env):
    wd = WebDriver(env)
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": MINIBROWSER,
                                                                           "args": ["--automation"]}}}}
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
    stand_in = StandIn(sandbox, ORIGIN, signed_in_api())
    try:
        files = {f"mods/mod{i:04d}-1.{i % 7}.{i % 11}.jar": b"m%d" % i for i in range(opts.files)}
        publish(stand_in, "1.0.0", files)
        browse_sign_in(sandbox, stand_in)
        env = sandbox.env(**stand_in.environment)
        wd = WebDriver(env)
        wd.start(opts.binary)
        sign_in_to(wd, "#/home")
        quit_and_wait(wd, launcher_pid())

        first, asked, answered, switch, snapshot, static = [], [], [], [], None, []
        for run in range(opts.runs + 1):  # the first run warms the caches
            wd, pid = WebDriver(env), None
            try:
                wd.start(opts.binary)
                page_ready(wd)
                home = wait_until(lambda: wd.execute(HOME_MARKS), 120, "the home screen painted with its manifest")
                if snapshot is None:
                    snapshot = wd.execute(SNAPSHOT)
                wd._request("POST", wd._s("/timeouts"), {"script": 120000})
                moved = wd.execute_async(TO_MODPACK, 80)
                screen = wd.execute("return document.querySelector('[data-testid=modpack-screen]').outerHTML")
                wd.execute("location.hash = '#/home'")
                wait_until(lambda: wd.execute("return !!document.querySelector('[data-testid=home-screen]')"), 60,
                           "the home screen again")
                inserted = wd.execute_async(STATIC_INSERT, 80, screen)
                if run > 0:
                    first.append(home[0])
                    asked.append(home[1])
                    answered.append(home[2])
                    switch.append(moved)
                    static.append(inserted)
                pid = launcher_pid()
            finally:
                quit_and_wait(wd, pid)

        head, body, css = snapshot
        # Beside the built page's own files, so the images and fonts of the snapshot load as in the window.
        folder = os.path.join(sandbox.root, "snapshot")
        shutil.copytree(opts.dist, folder)
        with open(os.path.join(folder, "snapshot.css"), "w", encoding="utf-8") as f:
            f.write(css)
        mark = AFTER_PAINT.replace("{BODY}", "performance.mark('snapshot-painted')")
        with open(os.path.join(folder, "snapshot.html"), "w", encoding="utf-8") as f:
            f.write(f'<!doctype html><html lang="fr"><head>{head}<link rel="stylesheet" href="snapshot.css"></head>'
                    f"<body>{body}<script>{mark}</script></body></html>")
        theirs = []
        with PageServer(folder) as server:
            mb = start_minibrowser(sandbox.env())
            try:
                for run in range(opts.runs + 1):
                    t = minibrowser_paint(mb, server.url.replace("index.html", f"snapshot.html?run={run}"))
                    if run > 0:
                        theirs.append(t)
            finally:
                mb.quit()
    finally:
        stand_in.stop()
        wm.terminate()
        sandbox.cleanup()

    o, t = statistics.median(first), statistics.median(theirs)
    print(f"home painted with its manifest ({opts.files} files): launcher {o:.0f} ms from the splash's end, "
          f"MiniBrowser {t:.0f} ms for the static snapshot (medians of {opts.runs}); ratio {o / t:.2f} (target <= 1.5); "
          f"the page asked for the manifest at {statistics.median(asked):.0f} ms and had its answer at "
          f"{statistics.median(answered):.0f} ms")
    s, i = statistics.median(switch), statistics.median(static)
    print(f"home to modpack screen: {s:.1f} ms, the same DOM inserted as static HTML {i:.1f} ms "
          f"(medians of {opts.runs}); ratio {s / i:.2f} (target <= 2)")


if __name__ == "__main__":
    main()

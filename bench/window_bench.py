"""What the real-window benchmarks share: a display and session bus of their own, fresh data folders, WebKitGTK's
MiniBrowser as the outside tool beside the launcher (set up like the launcher's view where a benchmark asks), the
snapshot of a screen as static HTML, and the process tree of each program."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app_config", "settings.test.json"),
          encoding="utf-8") as _f:
    ORIGIN = json.load(_f)["web"]["uri_scheme"] + "://localhost"
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app_config", "window.json"),
          encoding="utf-8") as _f:
    _window = json.load(_f)
    LAUNCHER_WINDOW = (_window["width"], _window["height"])

# The launcher's view draws on the CPU and keeps no back-forward cache: MiniBrowser is set up the same way.
LIKE_LAUNCHER_ENV = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}
LIKE_LAUNCHER_ARGS = ["--enable-page-cache=false"]

# The shown DOM without its scripts and links (the page's policy refuses the outside font service anyway), and
# the text of every style sheet the page applies.
SNAPSHOT = """
const clone = document.documentElement.cloneNode(true);
clone.querySelectorAll('script, link[rel=modulepreload]').forEach((n) => n.remove());
clone.querySelector('head').querySelectorAll('link, style').forEach((n) => n.remove());
const css = [...document.styleSheets].map((s) => { try { return [...s.cssRules].map((r) => r.cssText).join('\\n'); }
  catch { return ''; } }).join('\\n');
return [clone.querySelector('head').innerHTML, clone.querySelector('body').innerHTML, css];
"""


def ensure_display():
    """Without a display, starts this script again under xvfb-run and a session bus of its own."""
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "dbus-run-session", "--",
                               "/usr/bin/python3"] + sys.argv)


def fresh_env(**extra):
    """A temporary root holding the XDG data, cache and config folders, and the environment naming them."""
    root = tempfile.mkdtemp(prefix="ov-bench-")
    env = dict(os.environ)
    env.update(XDG_DATA_HOME=os.path.join(root, "data"), XDG_CACHE_HOME=os.path.join(root, "cache"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), NO_COLOR="1", **extra)
    return root, env


def write_snapshot(folder, dist, name, snapshot):
    """The screen's DOM and style sheets (a SNAPSHOT answer) as NAME.html and NAME.css beside the built page's own
    files, so its images and fonts load."""
    if not os.path.exists(folder):
        shutil.copytree(dist, folder)
    head, body, css = snapshot
    with open(os.path.join(folder, f"{name}.css"), "w", encoding="utf-8") as f:
        f.write(css)
    with open(os.path.join(folder, f"{name}.html"), "w", encoding="utf-8") as f:
        f.write(f'<!doctype html><html lang="fr"><head>{head}<link rel="stylesheet" href="{name}.css"></head>'
                f"<body>{body}</body></html>")


def end_process(process, stop=None):
    """Asks the program to end (`stop`, or SIGTERM) and waits for it, killing it after 30 s."""
    (stop or (lambda p: p.terminate()))(process)
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def children_of():
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                # The name in parentheses may hold spaces; the parent follows the state after the last ')'.
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        out.setdefault(ppid, []).append(int(name))
    return out


def tree(pid):
    children = children_of()
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def visible_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True,
                         timeout=10).stdout.split()
    return out[0] if out else None


# The page's own background (the launcher's window shows it too): the first row of it below MiniBrowser's tool bar
# is the top of the page's view.
PAGE_BACKGROUND = (0x0a, 0x08, 0x05)


def window_box(wid):
    info = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True, timeout=10).stdout
    field = lambda name: int(info.split(name + ":", 1)[1].split()[0])  # noqa: E731
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


def tool_bar_height(wid):
    """The rows above a MiniBrowser window's page view, read from the screen down the window's middle to the
    first pixel of the page's background; None while the page has not painted."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    x, y, w, h = window_box(wid)
    Gdk.init([])
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x + w // 2, y, 1, h)
    data, stride = pixbuf.get_pixels(), pixbuf.get_rowstride()
    return next((row for row in range(h) if tuple(data[row * stride:row * stride + 3]) == PAGE_BACKGROUND), None)


def fit_view(wid, wait_until):
    """Resizes a MiniBrowser window so that its page's view has the size of the launcher's window (MiniBrowser
    opens at 1024 x 768 with its tool bar): a smaller view paints and keeps smaller surfaces."""
    bar = wait_until(lambda: tool_bar_height(wid), 30, "the page painted in MiniBrowser")
    width, height = LAUNCHER_WINDOW
    subprocess.run(["xdotool", "windowsize", str(wid), str(width), str(height + bar)], check=True, timeout=10)
    wait_until(lambda: window_box(wid)[2:] == (width, height + bar), 30, f"MiniBrowser's view at {width} x {height}")

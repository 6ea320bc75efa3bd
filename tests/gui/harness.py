"""Helpers for the GUI tests: the window manager, the launcher process, X window state, WebKitWebDriver."""

import argparse
import base64
import contextlib
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

TITLE = "Ombrel Vale Launcher"
WM_INSTANCE = "ombrel-vale-launcher"
IDENTIFIER = "fr.falkrest.ombrel-vale"
OBJECT_PATH = "/fr/falkrest/ombrel_vale"


class Failure(AssertionError):
    pass


# The exit code of a scenario that this machine cannot run; CTest reads it as a skip (SKIP_RETURN_CODE).
SKIP_CODE = 77


class Skipped(Exception):
    """The scenario cannot run here (a mount refused, a tool missing): nothing was shown either way."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def run(args, timeout=30, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)


def start_window_manager():
    """Starts openbox and waits until it manages the screen; one that exits before it does is started again."""
    def start():
        return subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    wm = [start()]

    def managing():
        out = run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout
        if "window id" in out:
            return True
        if wm[0].poll() is not None:
            wm[0] = start()
        return False

    # A loaded machine running many displays at once has been seen to take over a minute.
    wait_until(managing, 180, "openbox to manage the screen")
    return wm[0]


TRAY_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "tray_host.py")


@contextlib.contextmanager
def tray_host():
    """A panel's watcher with a host registered on the session bus: closing the window hides it to the tray."""
    host = subprocess.Popen(["/usr/bin/python3", TRAY_HOST], stdout=subprocess.DEVNULL)

    def owned():
        out = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                   "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                   "org.kde.StatusNotifierWatcher"]).stdout
        return "true" in out

    try:
        wait_until(owned, 20, "the stand-in tray host on the session bus")
        yield host
    finally:
        host.terminate()
        host.wait(10)


class Sandbox:
    """A data, cache and runtime home of its own, and a PATH with a recording xdg-open in front."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ov-gui-")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")
        self.bin = os.path.join(self.root, "bin")
        self.opened = os.path.join(self.root, "opened.txt")
        for d in (self.data, self.cache, self.bin):
            os.makedirs(d)
        opener = os.path.join(self.bin, "xdg-open")
        with open(opener, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened}"\n')
        os.chmod(opener, 0o755)

    def env(self, **extra):
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = self.data
        env["XDG_CACHE_HOME"] = self.cache
        env["PATH"] = self.bin + ":" + env.get("PATH", "/usr/bin:/bin")
        env["NO_COLOR"] = "1"
        env.update(extra)
        return env

    @property
    def app_dir(self):
        return os.path.join(self.data, IDENTIFIER)

    def log_text(self):
        try:
            with open(os.path.join(self.app_dir, "logs", "launcher.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "https_stand_in.py")
TEST_HOSTS = ["cdn.ombrel-vale.test", "api.ombrel-vale.test", "community.ombrel-vale.test", "ombrel-vale.test"]


class StandIn:
    """The HTTPS stand-in with its CONNECT tunnel, answering the launcher API as `api` scripts it."""

    def __init__(self, sandbox, page_origin, api, routes=()):
        self.dir = os.path.join(sandbox.root, "stand-in")
        self.root = os.path.join(self.dir, "root")
        os.makedirs(self.root)
        self.certs = os.path.join(self.dir, "certs")
        self.control = os.path.join(self.dir, "control.json")
        self.log = os.path.join(self.dir, "requests.jsonl")
        self.script(api, routes)
        out_path = os.path.join(self.dir, "stand-in.out")
        # The stand-in writes through a file of its own; reading it back never moves the offset it writes at.
        with open(out_path, "w") as out:
            self.process = subprocess.Popen(
                ["/usr/bin/python3", "-u", STAND_IN, "--cert-dir", self.certs, "--names", ",".join(TEST_HOSTS),
                 "--root", self.root, "--control", self.control, "--log", self.log, "--page-origin", page_origin,
                 "--proxy-port", "0"], stdout=out, stderr=subprocess.STDOUT)

        def output():
            with open(out_path) as f:
                return f.read()

        def ports():
            words = dict(line.split()[:2] for line in output().splitlines() if line.startswith(("PORT", "PROXY")))
            return words if {"PORT", "PROXY"} <= set(words) else None

        try:
            found = wait_until(ports, 60, "the stand-in to listen")
        except Failure as e:
            raise Failure(f"{e} (exit {self.process.poll()}): {output()[-1500:]}") from None
        self.port, self.proxy = int(found["PORT"]), int(found["PROXY"])

    def script(self, api, routes=()):
        tmp = self.control + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"routes": list(routes), "launcher_api": api}, f)
        os.replace(tmp, self.control)

    @property
    def environment(self):
        """What a test build reads to route the core and the web view through this stand-in."""
        return {"OV_TEST_STAND_IN": f"{self.port}:{self.proxy}:{self.certs}"}

    def requests(self, method=None, path_prefix=""):
        try:
            with open(self.log, encoding="utf-8") as f:
                entries = [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []
        return [e for e in entries
                if (method is None or e["method"] == method) and e.get("path", "").startswith(path_prefix)]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def browse_sign_in(sandbox, stand_in):
    """The xdg-open stub also plays the player's browser: it requests the sign-in address from the stand-in."""
    opener = os.path.join(sandbox.bin, "xdg-open")
    with open(opener, "w") as f:
        f.write(f"""#!/bin/sh
printf "%s\\n" "$1" >> "{sandbox.opened}"
case "$1" in
  https://api.ombrel-vale.test/auth/microsoft\\?*)
    curl -s -o /dev/null --cacert "{stand_in.certs}/ca.pem" \\
      --connect-to "api.ombrel-vale.test:443:127.0.0.1:{stand_in.port}" "$1" ;;
esac
""")
    os.chmod(opener, 0o755)


def start_launcher(binary, sandbox):
    """Its output goes to files of the sandbox: a pipe nobody reads could block it."""
    out = open(os.path.join(sandbox.root, "launcher.out"), "w")
    return subprocess.Popen([binary], env=sandbox.env(), stdout=out, stderr=subprocess.STDOUT)


# ---- X window state, as the window manager sees it ----

def main_window_ids():
    out = run(["xdotool", "search", "--classname", f"^{WM_INSTANCE}$"], timeout=10).stdout
    ids = []
    for wid in (int(x) for x in out.split()):
        if run(["xdotool", "getwindowname", str(wid)], timeout=10).stdout.strip() == TITLE:
            ids.append(wid)
    return ids


def main_window():
    ids = main_window_ids()
    return ids[0] if ids else None


def map_state(wid):
    out = run(["xwininfo", "-id", str(wid)]).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def viewable(wid):
    return map_state(wid) == "IsViewable"


def wm_state(wid):
    """'Normal', 'Iconic', 'Withdrawn' or None."""
    out = run(["xprop", "-id", str(wid), "WM_STATE"]).stdout
    for line in out.splitlines():
        if "window state:" in line:
            return line.split(":", 1)[1].strip()
    return None


def net_wm_state(wid):
    return run(["xprop", "-id", str(wid), "_NET_WM_STATE"]).stdout


def geometry(wid):
    out = run(["xdotool", "getwindowgeometry", "--shell", str(wid)]).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def frame_extents(wid):
    return run(["xprop", "-id", str(wid), "_NET_FRAME_EXTENTS"]).stdout.strip()


def active_window():
    out = run(["xdotool", "getactivewindow"]).stdout.strip()
    return int(out) if out else None


def screen_size():
    out = run(["xdotool", "getdisplaygeometry"]).stdout.split()
    return int(out[0]), int(out[1])


# ---- test hooks of a test build, over the session bus ----

def activate_action(name, *params):
    """Activates one of the application's actions (org.gtk.Actions) with a GVariant parameter list."""
    args = "[" + ", ".join(params) + "]"
    return run(["gdbus", "call", "--session", "--dest", IDENTIFIER, "--object-path", OBJECT_PATH,
                "--method", "org.gtk.Actions.Activate", name, args, "{}"], timeout=20)


def gvariant_string(text):
    return "<" + json.dumps(text) + ">"


# ---- WebKitWebDriver ----

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """A minimal W3C WebDriver client over WebKitWebDriver, which starts the launcher itself."""

    def __init__(self, env):
        self.port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        wait_until(self._ready, 20, "WebKitWebDriver to listen")

    def _ready(self):
        try:
            self._request("GET", "/status")
            return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def _request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            detail = json.loads(e.read() or b"{}").get("value", {})
            raise Failure(f"WebDriver {method} {path}: {detail.get('error')}: {detail.get('message')}")

    def start(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}}
        value = self._request("POST", "/session", caps, timeout=120)
        self.session = value["sessionId"]
        return value

    def _s(self, path):
        return f"/session/{self.session}{path}"

    def execute(self, script, *args):
        return self._request("POST", self._s("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self._request("POST", self._s("/execute/async"), {"script": script, "args": list(args)})

    def navigate(self, url):
        return self._request("POST", self._s("/url"), {"url": url})

    def set_timeouts(self, page_load_ms):
        return self._request("POST", self._s("/timeouts"), {"pageLoad": page_load_ms})

    def url(self):
        return self._request("GET", self._s("/url"))

    def handles(self):
        return self._request("GET", self._s("/window/handles"))

    # WebKit answers a screenshot after its next paint, and an idle page paints nothing: one pixel that is
    # almost transparent changes while the screenshot is taken, and goes after.
    NUDGE = ("let n = document.getElementById('ov-shot-nudge');"
             "if (arguments[0]) { n = document.createElement('div'); n.id = 'ov-shot-nudge';"
             "  n.style.cssText = 'position:fixed;right:0;bottom:0;width:1px;height:1px;z-index:2147483647;'"
             "    + 'pointer-events:none'; document.documentElement.appendChild(n);"
             "  n.animate([{background: 'rgba(0,0,0,0.004)'}, {background: 'rgba(0,0,0,0.008)'}],"
             "            {duration: 200, iterations: Infinity}); }"
             "else if (n) { n.remove(); }")

    def screenshot(self, path):
        self.execute(self.NUDGE, True)
        try:
            png = base64.b64decode(self._request("GET", self._s("/screenshot")))
        finally:
            self.execute(self.NUDGE, False)
        with open(path, "wb") as f:
            f.write(png)

    def invoke(self, key, args=None):
        """Invokes through the page's doorway; answers ("ok", value) or ("error", text, type of the reason)."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__OV_IPC__.invoke(arguments[0], arguments[1])"
            ".then(v => done(['ok', v]), e => done(['error', e, typeof e]));",
            key, {} if args is None else args)

    def quit(self):
        if self.session:
            try:
                self._request("DELETE", self._s(""), timeout=30)
            except Exception:
                pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


# ---- Screenshots of the real window ----

# The window's own size and its minimum.
WINDOW_SIZES = ((1280, 800), (1100, 700))
LANGUAGES = ("fr", "en")
# Waits two frames, so what a change of size or language renders has been painted.
TWO_FRAMES = ("const done = arguments[arguments.length - 1];"
              "requestAnimationFrame(() => requestAnimationFrame(() => done(1)));")


def resize_window(wd, width, height):
    """Gives the page a viewport of width x height, the window's frame (if any) added around it."""
    wid = main_window()
    check(wid is not None, "no main window to resize")
    inner = wd.execute("return [innerWidth, innerHeight]")
    outer = geometry(wid)
    dx, dy = outer["WIDTH"] - inner[0], outer["HEIGHT"] - inner[1]
    run(["xdotool", "windowsize", str(wid), str(width + dx), str(height + dy)], timeout=10)
    wait_until(lambda: wd.execute("return [innerWidth, innerHeight]") == [width, height], 20,
               f"the page at {width} x {height}")
    wd.execute_async(TWO_FRAMES)


def set_language(wd, lang):
    """Switches the page's language through its settings, as the settings screen does."""
    out = wd.execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.__OV_TEST__.stores.settings.getState().patchGeneral({language: arguments[0]})"
        ".then(() => done(1), e => done(String(e && e.message || e)));", lang)
    check(out == 1, f"language {lang}: {out}")
    wait_until(lambda: wd.execute("return localStorage.getItem('i18nextLng')") == lang, 20, f"the page in {lang}")
    wd.execute_async(TWO_FRAMES)


def screen_shot(path, x, y, width, height):
    """What the X server shows in a region of the screen, as PNG: windows of any process, dialogs included."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    Gdk.init([])
    pixbuf = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)
    check(pixbuf is not None, f"no picture of the screen at {x},{y} {width} x {height}")
    pixbuf.savev(path, "png", [], [])


def window_shots(wd, opts, name):
    """The current screen at the window's size and at its minimum, in French and English; named
    <screen>-<lang>-<width>x<height>.png. The page is left in French at its first size."""
    os.makedirs(opts.artifacts, exist_ok=True)
    start = wd.execute("return localStorage.getItem('i18nextLng') === 'en' ? 'en' : 'fr'")
    try:
        for width, height in WINDOW_SIZES:
            resize_window(wd, width, height)
            for lang in LANGUAGES:
                set_language(wd, lang)
                wd.screenshot(os.path.join(opts.artifacts, f"{name}-{lang}-{width}x{height}.png"))
    finally:
        set_language(wd, start)
        resize_window(wd, *WINDOW_SIZES[0])


def run_scenarios(scenarios):
    """Runs the scenario named on the command line; answers the process's exit code."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("scenario", choices=sorted(scenarios))
    opts = parser.parse_args()

    wm = start_window_manager()
    sandbox = Sandbox()
    try:
        scenarios[opts.scenario](opts, sandbox)
    except Failure as e:
        print(f"FAILED {opts.scenario}: {e}")
        print("---- launcher.log ----")
        print(sandbox.log_text())
        return 1
    except Skipped as e:
        print(f"SKIPPED {opts.scenario}: {e}")
        return SKIP_CODE
    finally:
        wm.terminate()
        sandbox.cleanup()
    print(f"PASSED {opts.scenario}")
    return 0

"""GUI tests of the real launcher under Xvfb and a session bus: run one scenario per process.

    gui_test.py --binary PATH --origin ombrel://localhost --artifacts DIR SCENARIO
"""

import datetime
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (WINDOW_SIZES, Failure, StandIn, WebDriver, activate_action, active_window, check,  # noqa: E402
                     frame_extents, geometry, gvariant_string, main_window, net_wm_state, run, run_scenarios,
                     screen_shot, screen_size, start_launcher, tray_host, viewable, wait_until, window_shots,
                     wm_state)

ALREADY_OPEN = "Ombrel Vale Launcher est déjà ouvert sur cette machine."


def second_start(binary, sandbox, nested_bus=False):
    args = ["dbus-run-session", "--", binary] if nested_bus else [binary]
    return subprocess.run(args, env=sandbox.env(), capture_output=True, text=True, timeout=60)


def quit_through_tray(process, sandbox):
    result = activate_action("test-tray-menu", gvariant_string("quit"))
    check(result.returncode == 0, f"tray hook failed: {result.stderr}")
    code = process.wait(30)
    check(code == 0, f"'Quitter' ended the launcher with {code}")
    # The presence was already cleared when the exit was asked for.
    exits = [line for line in sandbox.log_text().splitlines() if "exit requested with code 0" in line]
    check(len(exits) == 1 and "presence Cleared" in exits[0], f"presence at the exit: {exits}")


def wait_for_main(timeout=30):
    return wait_until(main_window, timeout, 'the window "main" to exist')


def scenario_window_lifecycle(opts, sandbox):
    # The page asks for the window as soon as it runs, so it may show before the shell's fallback delay.
    launcher = start_launcher(opts.binary, sandbox)
    wid = wait_until(lambda: (w := main_window()) and viewable(w) and w, 30, 'the window "main" to show')

    # Centred, 1280 x 800, without a frame of the window manager.
    screen_w, screen_h = screen_size()
    g = geometry(wid)
    check((g["WIDTH"], g["HEIGHT"]) == (1280, 800), f"size {g}")
    check((g["X"], g["Y"]) == ((screen_w - 1280) // 2, (screen_h - 800) // 2), f"not centred: {g}")
    check(frame_extents(wid).endswith("= 0, 0, 0, 0"), f"decorated: {frame_extents(wid)}")

    # Never below 1100 x 700.
    run(["xdotool", "windowsize", str(wid), "600", "400"])
    wait_until(lambda: geometry(wid)["WIDTH"] != 1280, 10, "the resize request to be handled")
    g = geometry(wid)
    check(g["WIDTH"] >= 1100 and g["HEIGHT"] >= 700, f"shrunk below the minimum: {g}")

    # Resizable from its right edge, without a frame.
    g = geometry(wid)
    x, y = g["X"] + g["WIDTH"] - 2, g["Y"] + g["HEIGHT"] // 2
    run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.2", "mousedown", "1"])
    # The drag follows the pointer only once the press has been handled, which a busy machine delays: the
    # pointer keeps moving further out until the window follows.
    step = [0]

    def widened():
        step[0] += 1
        run(["xdotool", "mousemove", str(x + 150 + 2 * (step[0] % 20)), str(y)])
        return geometry(wid)["WIDTH"] >= g["WIDTH"] + 100

    try:
        wait_until(widened, 30, "the edge drag to widen the window")
    finally:
        run(["xdotool", "mouseup", "1"])

    # Closing hides to a shown tray; the process stays.
    with tray_host():
        run(["wmctrl", "-i", "-c", hex(wid)])
        wait_until(lambda: not viewable(wid), 10, "the close to hide the window")
    check(launcher.poll() is None, "closing ended the process")

    # A second start in the same session hands over and exits 0; the window comes back focused.
    second = second_start(opts.binary, sandbox)
    check(second.returncode == 0, f"second start ended with {second.returncode}: {second.stderr}")
    wait_until(lambda: viewable(wid) and active_window() == wid, 10, "the hidden window to come back focused")

    # Also from minimised.
    run(["xdotool", "windowminimize", str(wid)])
    wait_until(lambda: wm_state(wid) == "Iconic", 10, "the window to be minimised")
    second = second_start(opts.binary, sandbox)
    check(second.returncode == 0, f"second start ended with {second.returncode}")
    wait_until(lambda: wm_state(wid) == "Normal" and viewable(wid) and active_window() == wid, 10,
               "the minimised window to come back focused")

    quit_through_tray(launcher, sandbox)
    check(os.path.exists(os.path.join(sandbox.app_dir, "launcher-instance.lock")), "the lock file was removed")


def visible_windows_of(pid):
    return [w for w in (int(x) for x in run(["xdotool", "search", "--pid", str(pid)]).stdout.split()) if viewable(w)]


def child_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children = f.read().split()
            for child in children:
                with open(f"/proc/{child}/comm") as f:
                    names.append(f.read().strip())
        except OSError:
            pass
    return names


def scenario_second_session_refused(opts, sandbox):
    launcher = start_launcher(opts.binary, sandbox)
    lock = os.path.join(sandbox.app_dir, "launcher-instance.lock")

    def locked_by_first():
        try:
            with open(lock) as f:
                return json.loads(f.read()).get("pid") == launcher.pid
        except (OSError, ValueError):
            return False

    wait_until(locked_by_first, 30, "the first copy to hold the lock")
    first = wait_until(lambda: (w := main_window()) and viewable(w) and w, 30, "the first copy's window to show")

    # Only the refused copy is routed to the stand-in: whatever its log holds, that copy asked for.
    stand_in = StandIn(sandbox, opts.origin, {})
    try:
        err = os.path.join(sandbox.root, "other.err")
        with open(err, "w") as f:
            other = subprocess.Popen(["dbus-run-session", "--", opts.binary],
                                     env=sandbox.env(**stand_in.environment), stdout=subprocess.DEVNULL, stderr=f)

        # Its message shows in a dialog, which it waits on before it ends.
        def dialog():
            ids = run(["xdotool", "search", "--onlyvisible", "--name", "^Ombrel Vale Launcher$"]).stdout.split()
            return [int(w) for w in ids if run(["xdotool", "getwindowpid", w]).stdout.strip() != str(launcher.pid)]

        wid = wait_until(dialog, 30, "the dialog of the refused copy")[0]
        refused = int(run(["xdotool", "getwindowpid", str(wid)]).stdout)

        # The dialog is all the refused copy shows: no window of its own, no web view, so no page runs.
        check(visible_windows_of(refused) == [wid], f"the refused copy shows {visible_windows_of(refused)}")
        kind = run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"]).stdout
        check("_NET_WM_WINDOW_TYPE_DIALOG" in kind, f"the refused copy's window is {kind}")
        web = [name for name in child_names(refused) if name.startswith("WebKit")]
        check(not web, f"the refused copy started {web}")
        # The log line follows the dialog's mapping; under load it can reach the file after the window shows.
        shown = wait_until(
            lambda: [line for line in sandbox.log_text().splitlines() if "start failure dialog:" in line], 30,
            "the dialog's texts in the log")
        check(len(shown) == 1 and shown[0].endswith(
            f"start failure dialog: {ALREADY_OPEN} | Il a été ouvert dans une autre session et ne peut pas être "
            "affiché ici. Fermez-le, puis relancez le launcher. | Fermer"), f"dialog texts: {shown}")

        # Over the first copy's window at its own size and at its minimum; the dialog is French only.
        os.makedirs(opts.artifacts, exist_ok=True)
        screen_w, screen_h = screen_size()
        for width, height in WINDOW_SIZES:
            x, y = (screen_w - width) // 2, (screen_h - height) // 2
            run(["xdotool", "windowsize", str(first), str(width), str(height)])
            run(["xdotool", "windowmove", str(first), str(x), str(y)])
            wanted = {"X": x, "Y": y, "WIDTH": width, "HEIGHT": height}
            wait_until(lambda: geometry(first) == wanted, 10, f"the first copy's window at {wanted}")
            screen_shot(os.path.join(opts.artifacts, f"second-copy-refused-fr-{width}x{height}.png"),
                        x, y, width, height)

        check(other.poll() is None, "the refused copy ended before its dialog was closed")
        run(["wmctrl", "-i", "-c", hex(wid)])
        code = other.wait(30)
        check(code == 101, f"second copy on another bus ended with {code}")
        with open(err, encoding="utf-8") as f:
            stderr = f.read()
        check(ALREADY_OPEN in stderr, f"standard error: {stderr!r}")
        check(stand_in.requests() == [], f"the refused copy made requests: {stand_in.requests()}")
    finally:
        stand_in.stop()
    check(locked_by_first(), "the lock file no longer names the first copy")
    check(launcher.poll() is None, "the first copy ended")
    quit_through_tray(launcher, sandbox)


class Recorder(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):  # noqa: N802
        Recorder.requests.append(self.path)
        body = b"<html><body>foreign</body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def scenario_page_and_bridge(opts, sandbox):
    wd = WebDriver(sandbox.env())
    try:
        wd.start(opts.binary)
        page = opts.origin + "/index.html"
        # The page's router keeps its route in the fragment.
        check(wd.url().split("#")[0] == page, f"loaded {wd.url()}")
        wait_until(lambda: wd.execute("return document.readyState") == "complete", 30, "the page to load")

        # Served from the asset table with exact types and the policy as a header; anything else is 404.
        served = wd.execute_async(
            "const done = arguments[0];"
            "Promise.all(['/index.html', '/missing.js'].map(p => fetch(p).then(r => ["
            "  r.status, r.headers.get('content-type'), r.headers.get('content-security-policy')])))"
            ".then(done, e => done(String(e)));")
        (index_status, index_type, policy), (missing_status, _, _) = served
        check(index_status == 200 and index_type == "text/html", f"index: {served[0]}")
        check(missing_status == 404, f"missing path answered {missing_status}")
        names = [d.strip().split(" ")[0] for d in policy.split(";")]
        check(names == ["default-src", "script-src", "connect-src", "img-src", "style-src", "font-src",
                        "object-src", "base-uri", "frame-ancestors"], f"policy: {policy}")

        # The policy holds: no inline script, no eval.
        inline = wd.execute_async(
            "const done = arguments[0];"
            "document.addEventListener('securitypolicyviolation', e => done(['blocked', e.violatedDirective,"
            "  window.__inline_ran === undefined]), {once: true});"
            "const s = document.createElement('script'); s.textContent = 'window.__inline_ran = 1';"
            "document.head.appendChild(s);")
        check(inline[0] == "blocked" and inline[1].startswith("script-src") and inline[2], f"inline: {inline}")
        check(wd.execute("try { eval('1'); return 'ran'; } catch (e) { return e.name; }") == "EvalError",
              "eval ran under the policy")

        # Commands through the bridge: an inline one, a task one answered from another thread.
        check(wd.invoke("is_auth_gated_build") == ["ok", True], "is_auth_gated_build")
        # The answer reaches the page with the record's members in the record's order.
        paths = wd.execute_async(
            "const done = arguments[0];"
            "window.__OV_IPC__.invoke('app_paths', {})"
            ".then(v => done(Object.entries(v)), e => done(['error', String(e)]));")
        app_dir = sandbox.app_dir
        check(paths == [["appDataDir", app_dir], ["cacheDir", app_dir + "/cache"],
                        ["modpacksDir", app_dir + "/modpacks"], ["profilesDir", app_dir + "/profiles"],
                        ["logsDir", app_dir + "/logs"], ["javaDir", app_dir + "/java"]], f"app_paths: {paths}")
        check(wd.invoke("app:version") == ["ok", "2.0.31"], "application version")
        for key, args in (("window:set_title", {"title": "x"}), ("shell:execute", {"program": "sh"}),
                          ("no_such_command", {})):
            check(wd.invoke(key, args) == ["error", f"Command {key} not allowed by ACL", "string"], key)

        # Events from the core, from another thread.
        wd.execute_async("const done = arguments[0]; window.__got = [];"
                         "window.__OV_IPC__.listen('download_progress', e => window.__got.push(e)).then(() => done(1));")
        payload = {"path": "mods/a.jar", "downloaded": 5}
        hook = activate_action("test-emit", f"<({json.dumps('download_progress')}, {json.dumps(json.dumps(payload))})>")
        check(hook.returncode == 0, f"emit hook: {hook.stderr}")
        got = wait_until(lambda: wd.execute("return window.__got"), 10, "the core's event to reach the page")
        check(got[0]["event"] == "download_progress" and got[0]["payload"] == payload, f"event: {got}")
        # Members in the order they were emitted in, not sorted.
        order = wd.execute("return Object.keys(window.__got[0].payload)")
        check(order == ["path", "downloaded"], f"event member order: {order}")

        # The page's own events, and unlistening.
        wd.execute_async(
            "const done = arguments[0]; window.__mine = [];"
            "window.__OV_IPC__.listen('frontend-ready', e => window.__mine.push(e.payload))"
            ".then(u => { window.__unlisten = u; return window.__OV_IPC__.emit('frontend-ready', {n: 1}); })"
            ".then(() => done(true));")
        wait_until(lambda: wd.execute("return window.__mine.length") == 1, 10, "the page's event")
        wd.execute_async(
            "const done = arguments[0]; window.__unlisten()"
            ".then(() => window.__OV_IPC__.emit('frontend-ready', {n: 2}))"
            ".then(() => done(true));")
        check(wd.execute("return window.__mine") == [{"n": 1}], "an unlistened callback was called")
        # A malformed target is answered, not fatal.
        for target in ({"label": 5}, {"label": None}, [1]):
            check(wd.invoke("event:emit_to", {"target": target, "event": "x"}) == ["ok", None], f"emit_to {target}")
        check(wd.invoke("app:version")[0] == "ok", "the launcher stopped answering after a malformed emit_to")

        # Opening URLs: only through the open scope.
        refused = wd.invoke("shell:open", {"path": "https://evil.example/"})
        check(refused[0] == "error" and refused[2] == "string", f"open outside the scope: {refused}")
        check(wd.invoke("shell:open", {"path": "mailto:joueur@example.org"}) == ["ok", None], "open mailto")
        opened = wait_until(lambda: os.path.exists(sandbox.opened) and open(sandbox.opened).read(), 10, "xdg-open")
        check(opened.splitlines() == ["mailto:joueur@example.org"], f"opened: {opened!r}")

        # No foreign page: navigation and new windows are refused before any request leaves.
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        foreign = f"http://127.0.0.1:{server.server_address[1]}/"
        wd.set_timeouts(page_load_ms=5000)
        try:
            wd.navigate(foreign)
        except Failure:
            pass
        wd.execute(f"window.location.href = {json.dumps(foreign)};")
        check(wd.execute("return window.open(arguments[0])", foreign) is None, "window.open opened something")
        check(wd.invoke("app:version")[0] == "ok", "the page stopped answering")
        check(wd.url().split("#")[0] == page, f"navigated to {wd.url()}")
        check(len(wd.handles()) == 1, "a second window exists")
        check(Recorder.requests == [], f"the foreign server was reached: {Recorder.requests}")
        server.shutdown()

        # The window actions the page is granted.
        wid = wait_until(lambda: (w := main_window()) and viewable(w) and w, 30, 'the window "main" to show')
        wd.invoke("window:minimize")
        wait_until(lambda: wm_state(wid) == "Iconic", 10, "minimize")
        check(wd.invoke("window:is_minimized") == ["ok", True], "is_minimized")
        wd.invoke("window:unminimize")
        wait_until(lambda: wm_state(wid) == "Normal", 10, "unminimize")
        wd.invoke("window:toggle_maximize")
        wait_until(lambda: "MAXIMIZED_HORZ" in net_wm_state(wid), 10, "maximize")
        wd.invoke("window:toggle_maximize")
        wait_until(lambda: "MAXIMIZED_HORZ" not in net_wm_state(wid), 10, "unmaximize")
        wd.invoke("window:hide")
        wait_until(lambda: not viewable(wid), 10, "hide")
        check(wd.invoke("window:is_visible") == ["ok", False], "is_visible after hide")
        wd.invoke("window:show")
        wait_until(lambda: viewable(wid), 10, "show")
        wd.invoke("window:set_focus")
        wait_until(lambda: active_window() == wid, 10, "set_focus")
        with tray_host():
            wd.invoke("window:close")
            wait_until(lambda: not viewable(wid), 10, "close to hide")
        wd.invoke("window:show")
        wait_until(lambda: viewable(wid), 10, "show after close")

        # Dragging an element that carries the drag-region attribute moves the window.
        wd.execute("const d = document.createElement('div'); d.setAttribute('data-ov-drag-region', '');"
                   "d.style.cssText = 'position:fixed;left:300px;top:200px;width:200px;height:60px;z-index:99999';"
                   "document.body.appendChild(d);")
        before = geometry(wid)
        x, y = before["X"] + 400, before["Y"] + 230
        run(["xdotool", "mousemove", str(x), str(y), "sleep", "0.3", "mousedown", "1", "sleep", "0.5",
             "mousemove", str(x + 60), str(y + 40), "sleep", "0.2", "mousemove", str(x + 120), str(y + 80),
             "sleep", "0.3", "mouseup", "1"])
        wait_until(lambda: geometry(wid)["X"] >= before["X"] + 60, 10, "the drag region to move the window")

        window_shots(wd, opts, "main-window")
    finally:
        wd.quit()


def scenario_close_without_tray(opts, sandbox):
    launcher = start_launcher(opts.binary, sandbox)
    wid = wait_until(lambda: (w := main_window()) and viewable(w) and w, 30, 'the window "main" to show')

    # A game runs (a process named java that the session lock names): closing minimises, the launcher stays.
    java = os.path.join(sandbox.bin, "java")
    shutil.copy("/bin/sleep", java)
    game = subprocess.Popen([java, "300"])
    try:
        started = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        with open(os.path.join(sandbox.app_dir, "minecraft-session.json"), "w") as f:
            json.dump({"pid": game.pid, "logPath": "", "startedAt": started}, f)
        run(["wmctrl", "-i", "-c", hex(wid)])
        wait_until(lambda: wm_state(wid) == "Iconic", 10, "the close to minimise the window")
        check(launcher.poll() is None, "closing ended the launcher while the game runs")
        check("window closed without a tray while work runs: minimised" in sandbox.log_text(), "no minimise record")
    finally:
        game.terminate()
        game.wait(10)

    # The game has ended: the window comes back, and closing it now ends the launcher as "Quitter" does.
    second = second_start(opts.binary, sandbox)
    check(second.returncode == 0, f"second start ended with {second.returncode}: {second.stderr}")
    wait_until(lambda: wm_state(wid) == "Normal" and viewable(wid), 10, "the window to come back")
    run(["wmctrl", "-i", "-c", hex(wid)])
    code = launcher.wait(30)
    check(code == 0, f"closing with nothing running ended the launcher with {code}")
    exits = [line for line in sandbox.log_text().splitlines() if "exit requested with code 0" in line]
    check(len(exits) == 1 and "presence Cleared" in exits[0], f"presence at the exit: {exits}")


UNCONFIGURED = ("Ce build n’est pas configuré pour un serveur : l’adresse de l’API du launcher "
                "(https://api.ombrel-vale.invalid), la clé publique des manifests et la clé publique des mises à jour "
                "sont des valeurs d’exemple. Renseignez les hôtes et les clés de l’éditeur dans "
                "app_config/settings.production.json, puis recompilez le launcher.")


def scenario_unconfigured_build(opts, sandbox):
    # The production profile's placeholders in place of the test build's own server settings.
    wd = WebDriver(sandbox.env(OV_TEST_PRODUCTION_SERVER_SETTINGS="1"))
    try:
        wd.start(opts.binary)
        shown = lambda: wd.execute(  # noqa: E731
            "const n = document.querySelector('[data-testid=unconfigured-build]'); return n ? n.textContent : null")
        text = wait_until(shown, 60, "the sign-in screen's notice")
        check(text == UNCONFIGURED, f"notice: {text!r}")
        tag = wd.execute("return document.querySelector('.login-server-tag').textContent")
        check(tag == "Build non configuré", f"server tag: {tag!r}")
        signin = wd.execute("const b = [...document.querySelectorAll('button')]"
                            ".find(x => x.textContent.includes('Se connecter avec Microsoft')); return b && b.disabled")
        check(signin is True, f"the sign-in button is not disabled: {signin}")
        window_shots(wd, opts, "unconfigured-build")
        # The support screen's connectivity test asks nothing of a server the build does not have, and says why.
        wd.execute("[...document.querySelectorAll('a')].find(a => a.textContent.includes('Envoyer un rapport de support'))"
                   ".click()")
        rows = lambda: wd.execute(  # noqa: E731
            "return [...document.querySelectorAll('.connectivity-row')].map(r => [r.dataset.status, r.textContent])")
        wait_until(lambda: len(rows() or []) == 4, 60, "the support screen's checks")
        names = ["Services Ombrel", "Manifest modpack", "Statut serveur MC", "Flux de news"]
        check(rows() == [["error", f"{n} Build non configuré—"] for n in names], f"checks: {rows()}")
        summary = wd.execute("return document.querySelector('.connectivity-summary').textContent")
        check(summary == UNCONFIGURED, f"summary: {summary!r}")
        wd.execute("document.querySelector('.connectivity-summary').scrollIntoView({block: 'center'})")
        window_shots(wd, opts, "unconfigured-support")
        log = sandbox.log_text()
        check("this build is not configured for a server: network.launcher_api_base is a placeholder "
              "(https://api.ombrel-vale.invalid), keys.manifest_public_key_hex is a placeholder" in log
              and "fill in app_config/settings.production.json" in log, "no start-up record of the placeholders")
    finally:
        wd.quit()


SCENARIOS = {
    "window_lifecycle": scenario_window_lifecycle,
    "second_session_refused": scenario_second_session_refused,
    "page_and_bridge": scenario_page_and_bridge,
    "unconfigured_build": scenario_unconfigured_build,
    "close_without_tray": scenario_close_without_tray,
}



if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))

"""The page's state in the real window: stores kept through the real local store and vault, events from the core."""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Failure, StandIn, WebDriver, activate_action, browse_sign_in, check, main_window, run,  # noqa: E402
                     run_scenarios, tray_host, viewable, wait_until, window_shots, wm_state)

STORE_FILE = "ombrel-vale-launcher.json"
ACCESS = "AT-gui-7f3c-secret-access"
SESSION = "ST-gui-91ab-secret-session"
PAGE_KEYS = {"settings", "profiles", "auth", "ov_accounts"}


def store_document(sandbox):
    try:
        with open(os.path.join(sandbox.app_dir, STORE_FILE), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def files_holding(roots, needle):
    found = []
    for root in roots:
        for folder, _, names in os.walk(root):
            for name in names:
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
                except OSError:
                    pass
    return found


def page_ready(wd):
    wait_until(lambda: wd.execute("return window.__OV_TEST__ !== undefined"), 90, "the page's test hooks")


def reload_page(wd, url):
    """Loads the page again and waits for the new document's hooks: under load the navigation can answer while
    the old document, hooks and all, is still the one shown."""
    wd.execute("window.__ovLeaving = true")
    wd.navigate(url)
    wait_until(lambda: wd.execute("return !window.__ovLeaving && window.__OV_TEST__ !== undefined"), 90,
               "the reloaded page's test hooks")


def run_async(wd, body):
    """Runs an async function body in the page; answers ['ok', value] or ['error', text]."""
    return wd.execute_async(
        "const done = arguments[0];"
        f"(async () => {{ {body} }})().then(v => done(['ok', v]), e => done(['error', String(e && e.message || e)]));")


HYDRATE = ("const s = window.__OV_TEST__.stores;"
           "await Promise.all([s.settings.getState().hydrate(), s.profile.getState().hydrate(),"
           " s.account.getState().hydrate()]);")


def scenario_page_storage(opts, sandbox):
    wd = WebDriver(sandbox.env())
    try:
        wd.start(opts.binary)
        page_ready(wd)

        out = run_async(wd, HYDRATE + "return s.account.getState().state.mode;")
        check(out == ["ok", "none"], f"hydration: {out}")
        check(not PAGE_KEYS & set(store_document(sandbox)), f"hydration wrote {store_document(sandbox)}")

        state = {"mode": "microsoft", "username": "Aube", "uuid": "0f0e0d0c-1111-2222-3333-444455556666",
                 "accessToken": ACCESS, "sessionToken": SESSION, "expiresAt": "2030-01-01T00:00:00.000Z",
                 "userType": "msa", "encrypted": False}
        out = run_async(wd, f"await window.__OV_TEST__.stores.account.getState().setMicrosoft({json.dumps(state)});"
                            "return window.__OV_TEST__.stores.account.getState().vaultDegraded;")
        check(out == ["ok", False], f"setMicrosoft: {out}")
        doc = store_document(sandbox)
        check({"auth", "ov_accounts"} <= set(doc), f"stored keys: {sorted(doc)}")
        check(doc["auth"]["encrypted"] is True and doc["ov_accounts"][0]["state"]["encrypted"] is True,
              f"stored states: {doc}")
        webview = [os.path.join(sandbox.app_dir, "webview"), sandbox.cache, sandbox.app_dir]
        for secret in (ACCESS, SESSION):
            leaks = files_holding(webview, secret.encode())
            check(not leaks, f"{secret} in clear in {leaks}")

        # A reload reads the encrypted records back into the clear state.
        reload_page(wd, opts.origin + "/index.html")
        out = run_async(wd, HYDRATE + "const a = s.account.getState(); return [a.state.accessToken,"
                            " a.state.sessionToken, a.accounts.length, a.vaultDegraded];")
        check(out == ["ok", [ACCESS, SESSION, 1, False]], f"after reload: {out}")

        # A tampered blob cannot be decrypted: the account stays listed and needs a new sign-in.
        out = run_async(wd, """
            const st = window.__OV_TEST__.storage;
            const flip = (blob) => { const b = JSON.parse(blob); for (const k of Object.keys(b)) {
              if (typeof b[k] === 'string' && b[k].length > 20) { const m = b[k].length >> 1;
                b[k] = b[k].slice(0, m) + (b[k][m] === 'A' ? 'B' : 'A') + b[k].slice(m + 1); } }
              return JSON.stringify(b); };
            const auth = await st.readStored('auth', null);
            auth.accessToken = flip(auth.accessToken);
            const list = await st.readStored('ov_accounts', []);
            list[0].state.accessToken = auth.accessToken;
            await st.writeStored('ov_accounts', list);
            await st.writeStored('auth', auth);
            return true;""")
        check(out == ["ok", True], f"tamper: {out}")
        reload_page(wd, opts.origin + "/index.html")
        out = run_async(wd, HYDRATE + "const a = s.account.getState(); return [a.state.mode,"
                            " a.accounts.map(x => [x.vaultLocked, x.requiresReauth]), a.vaultDegraded];")
        check(out == ["ok", ["none", [[True, True]], True]], f"tampered: {out}")

        # listenEvent gets the core's payload alone, and nothing after its unsubscribe.
        out = run_async(wd, "window.__got = []; window.__off = await window.__OV_TEST__.bridge.listenEvent("
                            "'launcher_error', p => window.__got.push(p)); return true;")
        check(out == ["ok", True], f"listen: {out}")
        emit = lambda n: activate_action(  # noqa: E731
            "test-emit", f"<({json.dumps('launcher_error')}, {json.dumps(json.dumps({'message': n}))})>")
        check(emit("un").returncode == 0, "emit hook")
        wait_until(lambda: wd.execute("return window.__got.length") == 1, 10, "the event to reach the page")
        wd.execute("window.__off();")
        # A listener that stays shows when the next event has reached the page: the hook emits from a thread of
        # its own, so only its arrival, never the hook's return, says the event was delivered.
        out = run_async(wd, "window.__after = []; await window.__OV_TEST__.bridge.listenEvent('launcher_error',"
                            " p => window.__after.push(p)); return true;")
        check(out == ["ok", True], f"listen: {out}")
        check(emit("deux").returncode == 0, "emit hook")
        wait_until(lambda: wd.execute("return window.__after.length") >= 1, 10, "the second event")
        check(wd.execute("return window.__after") == [{"message": "deux"}],
              f"events after: {wd.execute('return window.__after')}")
        check(wd.execute("return window.__got") == [{"message": "un"}], f"events: {wd.execute('return window.__got')}")

        window_shots(wd, opts, "page-storage")
    finally:
        wd.quit()


SIGNED_ACCESS = "AT-signin-4c1d-secret-access"
SIGNED_SESSION = "ST-signin-8e2b-secret-session"
RENEWED_ACCESS = "AT-renewed-5a7e-secret-access"
# An answer of the API that any HTTP cache would keep for an hour.
CACHEABLE_ANSWER = "cacheable-9b2f-secret-answer"
CACHEABLE_ROUTE = {"path": "/api/cacheable", "action": "respond", "body": CACHEABLE_ANSWER,
                   "headers": {"Cache-Control": "public, max-age=3600", "Content-Type": "text/plain"}}
PLAYER_UUID = "0f0e0d0c-1111-2222-3333-444455556666"


def body_text(wd):
    return wd.execute("return document.body ? document.body.textContent : ''") or ""


def click_button(wd, text, timeout=30):
    """Clicks the first button holding `text`, once it is there."""
    wait_until(lambda: wd.execute("const b = [...document.querySelectorAll('button')]"
                                  ".find(x => x.textContent.includes(arguments[0]));"
                                  "if (b) b.click(); return !!b;", text),
               timeout, f"a button '{text}'")


def hash_is(wd, prefix):
    return (wd.execute("return location.hash") or "").startswith(prefix)


def inactive_flag(wd):
    return wd.execute("return document.documentElement.dataset.launcherInactive")


def launcher_pid():
    wid = main_window()
    out = run(["xdotool", "getwindowpid", str(wid)]).stdout.strip() if wid else ""
    return int(out) if out.isdigit() else None


def quit_and_wait(wd, pid):
    """Ends the WebDriver session and waits for its launcher to exit, so the next start is a first instance."""
    wd.quit()
    if pid is None:
        return

    def gone():
        try:
            os.kill(pid, 0)
            return False
        except ProcessLookupError:
            return True

    try:
        wait_until(gone, 30, "the launcher to exit with its session")
    except Failure:
        os.kill(pid, signal.SIGTERM)
        wait_until(gone, 30, "the launcher to end")


def scenario_page_session(opts, sandbox):
    api = {
        "status": {"online": True, "ping": 17, "players": {"online": 4, "max": 60}},
        # Under the 6-hour margin, so the next start renews it once.
        "sign_in": {"session": {"username": "Aube", "uuid": PLAYER_UUID, "accessToken": SIGNED_ACCESS,
                                "sessionToken": SIGNED_SESSION, "expires_in": 3 * 3600, "xuid": "2535",
                                "clientId": "client-1", "email": "aube@example.test"}},
        # A renewal answer without a session token keeps the one the page holds.
        "refresh": [{"session": {"username": "Aube", "uuid": PLAYER_UUID.replace("-", "").upper(),
                                 "accessToken": RENEWED_ACCESS, "expires_in": 24 * 3600}}],
        "expect_token": SIGNED_SESSION,
    }
    stand_in = StandIn(sandbox, opts.origin, api, [CACHEABLE_ROUTE])
    browse_sign_in(sandbox, stand_in)
    pid = None
    env = sandbox.env(**stand_in.environment)
    os.makedirs(opts.artifacts, exist_ok=True)
    try:
        # First start on an empty data folder: the login screen with the stand-in's status, through the tunnel.
        wd = WebDriver(env)
        try:
            wd.start(opts.binary)
            page_ready(wd)
            wait_until(lambda: hash_is(wd, "#/login") and "Serveur en ligne · 17 ms" in body_text(wd), 60,
                       "the login screen with the stand-in's status")
            wid = wait_until(lambda: (w := main_window()) and viewable(w) and w, 30, 'the window "main"')
            window_shots(wd, opts, "session-login")
            out = run_async(wd, "return (await fetch('https://api.ombrel-vale.test/api/cacheable')).text();")
            check(out == ["ok", CACHEABLE_ANSWER], f"cacheable answer: {out}")

            click_button(wd, "Se connecter avec Microsoft")
            wait_until(lambda: stand_in.requests("GET", "/auth/microsoft?flowId="), 30, "the stub browser's sign-in")
            wait_until(lambda: "Connecté en tant que Aube." in body_text(wd), 60, "the sign-in toast")
            wait_until(lambda: hash_is(wd, "#/wizard"), 30, "the wizard after the first sign-in")
            with open(sandbox.opened, encoding="utf-8") as f:
                opened = f.read().split()
            check(len(opened) == 1 and opened[0].startswith("https://api.ombrel-vale.test/auth/microsoft?flowId="),
                  f"browser opened {opened}")

            doc = store_document(sandbox)
            check(doc.get("auth", {}).get("encrypted") is True, f"stored auth: {doc.get('auth')}")
            for secret in (SIGNED_ACCESS, SIGNED_SESSION):
                leaks = files_holding([sandbox.data, sandbox.cache], secret.encode())
                check(not leaks, f"{secret} in clear in {leaks}")
            check(SIGNED_ACCESS not in "".join(opened), "a token reached a URL")
            out = run_async(wd, "await window.__OV_TEST__.stores.settings.getState().markSetupCompleted(); return 1;")
            check(out == ["ok", 1], f"setup: {out}")
            pid = launcher_pid()
        finally:
            quit_and_wait(wd, pid)

        # Every call of the page came from its own origin; no renewal yet.
        page_calls = [r for r in stand_in.requests() if r["path"].startswith("/api/")]
        check(page_calls and all(r["origin"] == opts.origin for r in page_calls),
              f"origins {sorted({r['origin'] for r in page_calls}, key=str)}")
        check(not stand_in.requests("POST", "/api/auth/refresh"), "renewed before the restart")
        # The web view keeps no HTTP disk cache: once the launcher has ended, no file holds that answer.
        leaks = files_holding([sandbox.data, sandbox.cache], CACHEABLE_ANSWER.encode())
        check(not leaks, f"a cacheable answer in clear in {leaks}")

        # After a restart the session is restored and, being under 6 hours, renewed exactly once.
        wd = WebDriver(env)
        try:
            wd.start(opts.binary)
            page_ready(wd)
            wait_until(lambda: hash_is(wd, "#/home"), 60, "the home route for the restored account")
            wait_until(lambda: stand_in.requests("POST", "/api/auth/refresh"), 30, "the renewal")
            wait_until(lambda: run_async(wd, "return window.__OV_TEST__.stores.account.getState().state.accessToken;")
                       == ["ok", RENEWED_ACCESS], 30, "the renewed token in the account")
            refreshes = stand_in.requests("POST", "/api/auth/refresh")
            check(len(refreshes) == 1 and json.loads(refreshes[0]["body"]) == {"sessionToken": SIGNED_SESSION},
                  f"renewals {[r['body'] for r in refreshes]}")
            out = run_async(wd, "const a = window.__OV_TEST__.stores.account.getState().state;"
                                "return [a.sessionToken, Date.parse(a.expiresAt) - Date.now() > 20 * 3600e3];")
            check(out == ["ok", [SIGNED_SESSION, True]], f"renewed state: {out}")
            leaks = files_holding([sandbox.data, sandbox.cache], RENEWED_ACCESS.encode())
            check(not leaks, f"renewed token in clear in {leaks}")
            wid = wait_until(lambda: (w := main_window()) and viewable(w) and w, 30, 'the window "main"')

            # A game that ended badly opens the exit dialog; its button opens the log's folder.
            logs = os.path.join(sandbox.app_dir, "game", "logs")
            os.makedirs(logs)
            exited = {"pid": 4242, "exitCode": 1, "success": False, "durationSecs": 754,
                      "logPath": os.path.join(logs, "minecraft-20260115-100000.log"), "crashReportPath": None,
                      "logExcerpt": None, "hint": None}
            emit = activate_action("test-emit", f"<({json.dumps('minecraft_exited')}, {json.dumps(json.dumps(exited))})>")
            check(emit.returncode == 0, f"emit hook: {emit.stderr}")
            wait_until(lambda: "12 min 34 s" in body_text(wd), 20, "the exit dialog")
            window_shots(wd, opts, "session-exit-dialog")
            click_button(wd, "Ouvrir les journaux")

            def opened_logs():
                with open(sandbox.opened, encoding="utf-8") as f:
                    return logs in f.read().split()

            wait_until(opened_logs, 20, "the logs folder in the stub")

            # Closed to the tray, then minimised: the page reads itself inactive both times.
            with tray_host():
                run(["wmctrl", "-i", "-c", hex(wid)])
                wait_until(lambda: not viewable(wid), 10, "the close to hide the window")
            wait_until(lambda: inactive_flag(wd) == "true", 20, "inactive once closed to the tray")
            check(wd.invoke("window:show", {"label": "main"})[0] == "ok", "show")
            wait_until(lambda: viewable(wid) and inactive_flag(wd) == "false", 20, "active once shown again")
            run(["xdotool", "windowminimize", str(wid)])
            wait_until(lambda: wm_state(wid) == "Iconic", 10, "the window to be minimised")
            wait_until(lambda: inactive_flag(wd) == "true", 20, "inactive once minimised")
            check(wd.invoke("window:unminimize", {"label": "main"})[0] == "ok", "unminimize")
            wait_until(lambda: inactive_flag(wd) == "false", 20, "active once restored")

            # "Se déconnecter" ends the session at the launcher API.
            wd.execute("document.querySelector('.user-info').click()")
            wait_until(lambda: "Se déconnecter" in body_text(wd), 10, "the account menu")
            click_button(wd, "Se déconnecter")
            wait_until(lambda: stand_in.requests("POST", "/api/auth/logout"), 20, "the logout request")
            logout = stand_in.requests("POST", "/api/auth/logout")
            check(len(logout) == 1 and json.loads(logout[0]["body"]) == {"sessionToken": SIGNED_SESSION},
                  f"logout {[r['body'] for r in logout]}")
            wait_until(lambda: hash_is(wd, "#/login"), 20, "the login screen after signing out")
        finally:
            wd.quit()
    finally:
        stand_in.stop()


UPLOAD_FAILED = "L’envoi au support a échoué : Erreur serveur (404). L’archive reste sur cet ordinateur, à transmettre au staff : "
ARCHIVE_SENT = "Archive envoyée au support puis supprimée de cet ordinateur."


def report_path(wd):
    return wd.execute("const c = document.querySelector('.report-path'); return c ? c.textContent : null")


def scenario_page_support(opts, sandbox):
    # No manifest is published, so its check fails; the checks after it still run. The first upload is refused.
    api = {"health": {"checks": {"api": "ok", "harrowLink": "degraded"}}}
    logs = {"path": "/api/support/logs", "method": "POST"}
    routes = [{**logs, "action": "respond", "status": 404, "body": "Not Found", "times": 1},
              {**logs, "action": "multipart", "status": 200,
               "body": json.dumps({"success": True, "data": {"code": "OV-GUI1"}})}]
    stand_in = StandIn(sandbox, opts.origin, api, routes=routes)
    wd = WebDriver(sandbox.env(**stand_in.environment))
    try:
        wd.start(opts.binary)
        page_ready(wd)
        wait_until(lambda: hash_is(wd, "#/login"), 60, "the login screen")
        wd.execute("location.hash = '#/support'")
        wait_until(lambda: "Un ou plusieurs services sont indisponibles" in body_text(wd), 60, "the connectivity summary")
        rows = wd.execute("return [...document.querySelectorAll('.connectivity-row')].map(r => r.dataset.status)")
        check(rows == ["ok", "error", "ok", "ok"], f"checks {rows}")
        check("Maintenance ou service partiel détecté." in body_text(wd), "the degraded health detail")
        paths = [r["path"].split("?")[0] for r in stand_in.requests() if r.get("origin") == opts.origin]
        for path in ("/health", "/api/manifest", "/api/status", "/api/news"):
            check(path in paths, f"{path} not asked: {paths}")
        check(f"supprimez uniquement les fichiers .device.key et .device.key.tmp dans {sandbox.app_dir}, puis" in body_text(wd),
              "the vault answer does not name the data folder")

        # A refused upload: the archive stays, and the player is told where it is.
        click_button(wd, "Générer un rapport de support")
        first = wait_until(lambda: report_path(wd), 120, "the first report")
        click_button(wd, "Envoyer au support Ombrel")
        wait_until(lambda: UPLOAD_FAILED + first in body_text(wd), 60, "the failed upload's message")
        check(os.path.isfile(first), f"the archive of a failed upload is gone: {first}")
        wd.execute("document.querySelector('.report-box').scrollIntoView({block: 'center'})")
        window_shots(wd, opts, "support-upload-failed")
        # Sent: the sent line replaces its path; a report made after it shows its own path again.
        click_button(wd, "Envoyer au support Ombrel")
        wait_until(lambda: ARCHIVE_SENT in body_text(wd) and "OV-GUI1" in body_text(wd), 60, "the sent report")
        check(not os.path.exists(first), f"the sent archive is still there: {first}")
        click_button(wd, "Générer un rapport de support")
        second = wait_until(lambda: (report_path(wd) or None), 120, "the report after the upload")
        check(os.path.isfile(second), f"the new report is not on disk: {second}")
        check(ARCHIVE_SENT not in body_text(wd), "the new report reads as sent")
        wd.execute("document.querySelector('.report-box').scrollIntoView({block: 'center'})")
        window_shots(wd, opts, "support-report-after-upload")
        # The page reached only the launcher's own hosts: no font service or other outside host at start.
        outside = [r["path"] for r in stand_in.requests("CONNECT") if not r["admitted"]]
        check(not outside, f"the web view connected to {outside}")
    finally:
        wd.quit()
        stand_in.stop()


SCENARIOS = {"page_storage": scenario_page_storage, "page_session": scenario_page_session,
             "page_support": scenario_page_support}



if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))

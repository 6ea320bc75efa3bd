"""The page's state in the real window: stores kept through the real local store and vault, events from the core."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WebDriver, activate_action, check, run_scenarios, wait_until  # noqa: E402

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
        wd.navigate(opts.origin + "/index.html")
        page_ready(wd)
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
        wd.navigate(opts.origin + "/index.html")
        page_ready(wd)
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
        check(emit("deux").returncode == 0, "emit hook")
        # A later event that is still listened to shows the second one was delivered and dropped.
        run_async(wd, "window.__after = []; await window.__OV_TEST__.bridge.listenEvent('launcher_error',"
                      " p => window.__after.push(p)); return true;")
        check(emit("trois").returncode == 0, "emit hook")
        wait_until(lambda: wd.execute("return window.__after.length") == 1, 10, "the last event")
        check(wd.execute("return window.__got") == [{"message": "un"}], f"events: {wd.execute('return window.__got')}")

        os.makedirs(opts.artifacts, exist_ok=True)
        wd.screenshot(os.path.join(opts.artifacts, "page-storage.png"))
    finally:
        wd.quit()


SCENARIOS = {"page_storage": scenario_page_storage}



if __name__ == "__main__":
    sys.exit(run_scenarios(SCENARIOS))
